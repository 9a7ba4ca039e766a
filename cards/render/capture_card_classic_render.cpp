// The classic card page: paper, style mark, word mark, counter, title,
// section label, blocks, footer and page dots, drawn in points onto a
// bitmap of twice the page size (or smaller, for thumbnails).

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/card_fonts.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessaron {

namespace {

constexpr double kPageWidth = 540, kPageHeight = 720;

[[noreturn]] void fail() {
    throw CaptureCardError(CaptureCardError::image);
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
}

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, color);
}

void strokeRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color, double width) {
    p.save();
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect, radius, radius);
    p.restore();
}

void line(QPainter &p, QPointF from, QPointF to, const QColor &color, double width) {
    p.save();
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(from, to);
    p.restore();
}

// Text wrapped at words inside a rectangle; lines below it are left out.
void drawText(QPainter &p, const QString &text, const QFont &font, const QColor &color, const QRectF &rect) {
    CardTextAttributes a;
    a.font = font;
    a.color = color;
    CardTextMeasure(CardStyledText(text, a), rect.width()).draw(p, rect);
}

void drawElided(QPainter &p, const QString &text, const QFont &font, const QColor &color, const QRectF &rect) {
    const QFontMetricsF metrics(font);
    drawText(p, metrics.elidedText(text, Qt::ElideRight, rect.width()), font, color, rect);
}

} // namespace

QImage CaptureCardLayout::makeBitmap(double width, double height, std::optional<double> maxPixelSize) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0 || width * height > 12'000'000)
        fail();
    if (maxPixelSize && (!std::isfinite(*maxPixelSize) || *maxPixelSize < 1)) fail();
    const double scale = maxPixelSize ? std::min(*maxPixelSize / std::max(width, height), 1.0) : 1.0;
    const int pixelWidth = std::max(1, int(width * scale)), pixelHeight = std::max(1, int(height * scale));
    QImage image(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) fail();
    image.setColorSpace(QColorSpace::SRgb);
    image.fill(Qt::transparent);
    return image;
}

QImage CaptureCardLayout::decodeImage(const QByteArray &png, std::optional<double> maxPixelSize) {
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > 100'000'000) fail();
    if (maxPixelSize) {
        if (!std::isfinite(*maxPixelSize) || *maxPixelSize < 1) fail();
        const double limit = std::min(*maxPixelSize, 48000.0);
        const double longer = std::max(size.width(), size.height());
        if (longer > limit) reader.setScaledSize((QSizeF(size) * (limit / longer)).toSize().expandedTo(QSize(1, 1)));
    }
    const QImage image = reader.read();
    if (image.isNull()) fail();
    return image;
}

QImage CaptureCardLayout::renderClassicPage(int index, std::optional<double> maxPixelSize) const {
    if (index < 0 || index >= int(pages.size())) fail();
    QImage image = makeBitmap(1080, 1440, maxPixelSize);
    const CaptureCardPage &page = pages[std::size_t(index)];
    const CaptureCardStyle style = document.style;
    const QColor ink = cardfonts::ink(style), accent = cardfonts::accent(style), paper = cardfonts::paper(style);

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.scale(image.width() / kPageWidth, image.height() / kPageHeight);

    p.fillRect(QRectF(0, 0, kPageWidth, kPageHeight), paper);
    switch (style) {
    case CaptureCardStyle::graphite:
        p.fillRect(QRectF(0, 0, 8, 720), accent);
        strokeRounded(p, QRectF(424, -32, 140, 118), 24, withOpacity(accent, 0.12), 1.5);
        break;
    case CaptureCardStyle::linen:
        fillRounded(p, QRectF(34, 32, 29, 29), 7, accent);
        break;
    case CaptureCardStyle::jade:
        fillRounded(p, QRectF(34, 0, 60, 5), 2, accent);
        fillRounded(p, QRectF(102, 0, 24, 5), 2, QColor(182, 212, 202));
        break;
    }
    const double emblemX = style == CaptureCardStyle::linen ? 42 : 36;
    const QColor emblem = style == CaptureCardStyle::linen ? QColor(Qt::white) : accent;
    strokeRounded(p, QRectF(emblemX, 39, 12, 12), 3, emblem, 1.5);
    strokeRounded(p, QRectF(emblemX + 4, 43, 12, 12), 3, emblem, 1.5);
    drawText(p, QStringLiteral("Tessaron"), cardfonts::system(13, QFont::DemiBold), ink,
             QRectF(style == CaptureCardStyle::linen ? 73 : 62, 37, 120, 19));
    drawText(p,
             QStringLiteral("%1 / %2")
                 .arg(index + 1, 2, 10, QLatin1Char('0'))
                 .arg(int(pages.size()), 2, 10, QLatin1Char('0')),
             cardfonts::monospacedDigits(11, QFont::Medium), accent, QRectF(433, 40, 74, 18));

    if (index == 0) {
        drawText(p, title, cardfonts::title(style, titleSize), ink, QRectF(36, 85, 462, titleHeight + 5));
    } else {
        QString oneLine = title;
        for (QChar &c : oneLine)
            if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85)) c = u' ';
        drawElided(p, oneLine, cardfonts::title(style, 23), ink, QRectF(36, 83, 462, 34));
    }

    const QString label = L10n::capture(document.mode == CaptureCardMode::image ? CaptureUIKey::card_imageMode
                                                                                : CaptureUIKey::card_sourceExcerpt);
    drawText(p, label, cardfonts::system(10, QFont::Medium), accent, QRectF(37, page.bodyTop - 25, 180, 16));
    line(p, QPointF(185, page.bodyTop - 16), QPointF(504, page.bodyTop - 16), withOpacity(accent, 0.18), 1);

    if (document.mode == CaptureCardMode::image) {
        if (!document.sourcePNG) fail();
        const QImage source = decodeImage(*document.sourcePNG, maxPixelSize);
        const QRectF panel(34, page.bodyTop, 472, 642 - page.bodyTop);
        fillRounded(p, panel, 18, style == CaptureCardStyle::graphite ? QColor(52, 56, 59) : QColor(Qt::white));
        const QRectF inset = panel.adjusted(16, 16, -16, -16);
        const double s = std::min(inset.width() / source.width(), inset.height() / source.height());
        const QSizeF drawn(source.width() * s, source.height() * s);
        const QRectF target(inset.center().x() - drawn.width() / 2, inset.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        p.drawImage(target, source);
    }

    for (const CaptureCardBlock &block : page.blocks) {
        if (block.kind != CardContentKind::heading) {
            const QRectF frame = block.frame;
            if (block.highlighted) {
                const QColor box = style == CaptureCardStyle::jade       ? QColor(46, 117, 112)
                                   : style == CaptureCardStyle::graphite ? QColor(54, 63, 64)
                                                                         : QColor(229, 239, 235);
                fillRounded(p, frame, style == CaptureCardStyle::linen ? 3 : 16, box);
                if (style == CaptureCardStyle::graphite)
                    drawText(p, QStringLiteral("\u201C"), cardfonts::system(36, QFont::Bold), accent,
                             QRectF(44, frame.top() + 7, 32, 40));
                if (style == CaptureCardStyle::linen) p.fillRect(QRectF(34, frame.top(), 3, frame.height()), accent);
            } else {
                if (style == CaptureCardStyle::linen) {
                    line(p, QPointF(86, frame.bottom() + 5), QPointF(502, frame.bottom() + 5),
                         withOpacity(accent, 0.16), 1);
                } else {
                    fillRounded(p, frame, 14,
                                style == CaptureCardStyle::graphite ? QColor(52, 56, 59) : QColor(Qt::white));
                    if (style == CaptureCardStyle::jade)
                        fillRounded(p, QRectF(47, frame.top() + 17, 26, 26), 8, QColor(229, 240, 234));
                }
                drawText(p,
                         block.continued ? QStringLiteral("\u21B3")
                                         : QStringLiteral("%1").arg(block.number, 2, 10, QLatin1Char('0')),
                         cardfonts::monospacedDigits(10, QFont::DemiBold), accent,
                         QRectF(51, frame.top() + 22, 29, 17));
            }
        }
        CardTextMeasure(*block.text, block.textFrame.width()).draw(p, block.textFrame);
    }

    line(p, QPointF(36, 665), QPointF(504, 665), withOpacity(accent, 0.22), 1);
    QString footer = document.footer;
    for (QChar &c : footer)
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85)) c = u' ';
    if (footer.isEmpty()) footer = QStringLiteral("CAPTURE \u00B7 CONNECT \u00B7 CREATE");
    double footerSize = 9;
    while (footerSize > 7.5) {
        CardTextAttributes a;
        a.font = cardfonts::system(footerSize);
        if (measuredHeight(CardStyledText(footer, a), 380) <= 27) break;
        footerSize -= 0.5;
    }
    drawText(p, footer, cardfonts::system(footerSize), accent, QRectF(36, 677, 380, 28));

    const int n = std::min(int(pages.size()), 12);
    for (int k = 0; k < n; ++k)
        fillRounded(p, QRectF(500 - 5.0 * (n - k), 684, 3, 7), 1,
                    k == std::min(index, 11) ? accent : withOpacity(accent, 0.22));
    p.end();
    return image;
}

} // namespace tessaron
