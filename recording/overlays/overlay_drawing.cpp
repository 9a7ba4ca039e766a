#include "recording/overlays/overlay_drawing.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/doodle_sticker.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/overlays/video_sticker_template.h"
#include "recording/project/recording_error.h"
#include "appearance/bundled_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace tessaron {

namespace {

constexpr int maxSide = 4096;

int bitmapSide(double side) {
    if (!std::isfinite(side)) throw RecordingError::invalidEdit();
    const double c = std::ceil(side);
    if (c > maxSide) throw RecordingError::invalidEdit();
    return std::max(1, int(c));
}

// Lays `text` out in `box` (word wrap), centred vertically when it fits and
// from the top otherwise, clipped to the box.
void drawText(QPainter &p, const QString &text, const QFont &font, const QRectF &box, Qt::Alignment alignment,
              const QColor &color) {
    if (box.width() <= 0 || box.height() <= 0) return;
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    const double leading = QFontMetricsF(font).leading();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, height));
        height += line.height() + leading;
    }
    layout.endLayout();
    const double top = box.top() + std::max((box.height() - height) / 2, 0.0);
    p.save();
    p.setClipRect(box);
    p.setPen(color);
    layout.draw(&p, QPointF(box.left(), top));
    p.restore();
}

QImage newBitmap(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw RecordingError::invalidEdit();
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QRectF overlayFrameRect(const VideoOverlay &o, const QSizeF &size) {
    return {o.x * size.width(), o.y * size.height(), o.width * size.width(), o.height * size.height()};
}

QRectF pixelRect(const VideoOverlay &o, const QSizeF &size) {
    if (o.kind == VideoOverlayKind::spotlight) return {0, 0, size.width(), size.height()};
    return overlayFrameRect(o, size);
}

QColor overlayColor(VideoOverlayColor color) {
    switch (color) {
    case VideoOverlayColor::white:
        return QColor(255, 255, 255);
    case VideoOverlayColor::ink:
        return QColor::fromRgbF(0.09f, 0.12f, 0.15f);
    case VideoOverlayColor::coral:
        return QColor::fromRgbF(0.98f, 0.27f, 0.27f);
    case VideoOverlayColor::gold:
        return QColor::fromRgbF(1.0f, 0.77f, 0.18f);
    case VideoOverlayColor::teal:
        return QColor::fromRgbF(0.13f, 0.76f, 0.69f);
    case VideoOverlayColor::blue:
        return QColor::fromRgbF(0.22f, 0.54f, 1.0f);
    }
    return Qt::white;
}

QString displayTitle(const VideoOverlay &o) {
    switch (o.kind) {
    case VideoOverlayKind::text: {
        if (o.text.isEmpty()) return L10n::video(VideoUIKey::shared_capture_tool_text);
        return o.text.left(20);
    }
    case VideoOverlayKind::image:
        return L10n::video(VideoUIKey::image_title);
    case VideoOverlayKind::sticker:
        if (auto doodle = DoodleStickers::fromRawValue(o.sticker)) return DoodleStickers::title(*doodle);
        if (auto sticker = videoStickerTemplateFromRawValue(o.sticker)) return title(*sticker);
        return L10n::video(VideoUIKey::sticker_title);
    case VideoOverlayKind::arrow:
        return L10n::video(VideoUIKey::shared_capture_tool_arrow);
    case VideoOverlayKind::rectangle:
        return L10n::video(VideoUIKey::shared_capture_tool_rectangle);
    case VideoOverlayKind::number:
        return L10n::video(VideoUIKey::annotation_stepPrefix) + o.text;
    case VideoOverlayKind::spotlight:
        return L10n::video(VideoUIKey::annotation_spotlightTitle);
    case VideoOverlayKind::redaction:
        return L10n::video(VideoUIKey::annotation_redactionTitle);
    }
    return {};
}

QFont overlayFont(const QString &name, double pixelSize, bool bold) {
    BundledFonts::registerAll();
    QFont font;
    // Names other platforms' editors store map onto the shipped faces; the
    // stored name itself is never rewritten.
    static const std::pair<const char *, const char *> mapped[] = {
        {"PingFangSC-Regular", "Noto Sans CJK SC"},
        {"SongtiSC-Regular", "Noto Serif CJK SC"},
    };
    bool known = false;
    if (name == QLatin1String("Menlo-Regular")) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        known = true;
    } else {
        for (const auto &[stored, family] : mapped)
            if (name == QLatin1String(stored)) {
                font = QFont(QString::fromLatin1(family));
                known = true;
            }
    }
    if (!known && name != QLatin1String("system") && QFontDatabase::hasFamily(name)) font = QFont(name);
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    if (bold) font.setBold(true);
    return font;
}

QImage missingImagePlaceholder(const VideoOverlay &o, const QSizeF &size) {
    const QRectF r = pixelRect(o, size);
    QImage image = newBitmap(bitmapSide(r.width()), bitmapSide(r.height()));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(o.opacity, 0.0, 1.0));
    const QRectF bounds(0, 0, image.width(), image.height());
    p.fillRect(bounds, QColor(128, 128, 128, 160));
    const double lw = std::max(1.0, 0.006 * size.height());
    p.setPen(QPen(QColor(255, 255, 255, 220), lw));
    const QRectF inner = bounds.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
    p.drawRect(inner);
    p.drawLine(inner.topLeft(), inner.bottomRight());
    p.drawLine(inner.topRight(), inner.bottomLeft());
    return image;
}

QImage rasterizeOverlay(const VideoOverlay &o, const QImage *asset, const QSizeF &size) {
    const QRectF r = pixelRect(o, size);
    const int w = bitmapSide(r.width()), h = bitmapSide(r.height());
    const double H = size.height();
    if (o.kind == VideoOverlayKind::image && (!asset || asset->isNull()))
        throw RecordingError::unavailable(L10n::video(VideoUIKey::error_missingImage));
    std::optional<DoodleSticker> doodle;
    std::optional<VideoStickerTemplate> sticker;
    if (o.kind == VideoOverlayKind::sticker) {
        doodle = DoodleStickers::fromRawValue(o.sticker);
        if (!doodle) sticker = videoStickerTemplateFromRawValue(o.sticker);
        if (!doodle && !sticker) throw RecordingError::invalidEdit();
    }
    QImage image = newBitmap(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(std::clamp(o.opacity, 0.0, 1.0));
    const QColor c = overlayColor(o.color);
    const double lw = std::max(o.lineWidth * H, 1.0);
    QPen pen(c, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(c);
    const QRectF bounds(0, 0, w, h);

    switch (o.kind) {
    case VideoOverlayKind::image: {
        const double s = std::min(w / double(asset->width()), h / double(asset->height()));
        const QSizeF drawn(asset->width() * s, asset->height() * s);
        p.drawImage(QRectF(QPointF((w - drawn.width()) / 2, (h - drawn.height()) / 2), drawn), *asset);
        break;
    }
    case VideoOverlayKind::sticker: {
        const QRectF box = bounds.adjusted(2, 2, -2, -2);
        if (doodle)
            DoodleStickers::draw(p, *doodle, box, c);
        else
            drawVideoStickerTemplate(p, *sticker, box, c);
        break;
    }
    case VideoOverlayKind::arrow: {
        const double m = std::max(lw, 0.12 * std::min(w, h));
        const QPointF tail(m, h - m), tip(w - m, m);
        const double a = std::atan2(tip.y() - tail.y(), tip.x() - tail.x());
        const double shaft = std::hypot(tip.x() - tail.x(), tip.y() - tail.y());
        const double head = std::min(std::max(4 * lw, 0.32 * std::min(w, h)), 0.35 * shaft);
        QPainterPath path(tail);
        path.lineTo(tip);
        path.moveTo(tip.x() - head * std::cos(a - 0.55), tip.y() - head * std::sin(a - 0.55));
        path.lineTo(tip);
        path.moveTo(tip.x() - head * std::cos(a + 0.55), tip.y() - head * std::sin(a + 0.55));
        path.lineTo(tip);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        break;
    }
    case VideoOverlayKind::rectangle:
        p.setBrush(Qt::NoBrush);
        p.drawRect(bounds.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2));
        break;
    case VideoOverlayKind::spotlight: {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(bounds);
        const double radius = 0.012 * std::min(size.width(), size.height());
        path.addRoundedRect(overlayFrameRect(o, size), radius, radius);
        p.setPen(Qt::NoPen);
        p.fillPath(path, Qt::black);
        break;
    }
    case VideoOverlayKind::redaction:
        p.setOpacity(1);
        p.fillRect(bounds, c);
        break;
    case VideoOverlayKind::number: {
        p.setPen(Qt::NoPen);
        p.drawEllipse(bounds.adjusted(1, 1, -1, -1));
        const bool dark = o.color == VideoOverlayColor::white || o.color == VideoOverlayColor::gold;
        const QColor digits = dark ? overlayColor(VideoOverlayColor::ink) : QColor(Qt::white);
        drawText(p, o.text, overlayFont(o.font, 0.57 * h, o.bold), bounds, Qt::AlignHCenter, digits);
        break;
    }
    case VideoOverlayKind::text: {
        if (o.background) {
            const double radius = std::min(0.15 * h, 12.0);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 191));
            p.drawRoundedRect(bounds, radius, radius);
        }
        const double fontSize = std::max(o.fontSize * H, 1.0);
        const double inset = std::min(0.35 * fontSize, 0.08 * w);
        drawText(p, o.text, overlayFont(o.font, fontSize, o.bold), bounds.adjusted(inset, inset, -inset, -inset),
                 Qt::AlignLeft, c);
        break;
    }
    }
    p.end();
    return image;
}

} // namespace tessaron
