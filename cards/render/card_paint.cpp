#include "cards/render/card_paint.h"

#include "appearance/symbol_icon.h"

#include <QImage>
#include <QPainterPath>

#include <cmath>

namespace tessaron::cardpaint {

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, color);
}

void strokeRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color, double width) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.strokePath(path, QPen(color, width));
}

void drawText(QPainter &p, const CardStyledText &text, const QRectF &box) {
    if (text.isEmpty() || box.width() <= 0) return;
    CardTextMeasure(text, box.width()).draw(p, box);
}

void drawSymbol(QPainter &p, const QString &name, const QColor &color, const QRectF &rect) {
    if (!hasSymbol(name) || rect.isEmpty()) return;
    const double scale = std::hypot(p.worldTransform().m11(), p.worldTransform().m12());
    const int pixels = std::max(1, int(std::ceil(std::max(rect.width(), rect.height()) * scale)));
    const QPixmap pixmap = symbolPixmap(name, pixels, color);
    if (pixmap.isNull()) return;
    // Keep the symbol's proportions inside the box, centred.
    const QSizeF size = QSizeF(pixmap.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    p.restore();
}

namespace {

// Three box blurs in each direction come close to a Gaussian.
void boxBlurAlpha(QImage &image, int radius) {
    if (radius < 1) return;
    const int w = image.width(), h = image.height();
    std::vector<int> line(std::size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < w; ++x) line[std::size_t(x)] = row[x];
            int sum = 0;
            for (int k = -radius; k <= radius; ++k) sum += line[std::size_t(std::clamp(k, 0, w - 1))];
            for (int x = 0; x < w; ++x) {
                row[x] = uchar(sum / (2 * radius + 1));
                sum += line[std::size_t(std::clamp(x + radius + 1, 0, w - 1))] -
                       line[std::size_t(std::clamp(x - radius, 0, w - 1))];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[std::size_t(y)] = image.scanLine(y)[x];
            int sum = 0;
            for (int k = -radius; k <= radius; ++k) sum += line[std::size_t(std::clamp(k, 0, h - 1))];
            for (int y = 0; y < h; ++y) {
                image.scanLine(y)[x] = uchar(sum / (2 * radius + 1));
                sum += line[std::size_t(std::clamp(y + radius + 1, 0, h - 1))] -
                       line[std::size_t(std::clamp(y - radius, 0, h - 1))];
            }
        }
    }
}

} // namespace

void dropShadow(QPainter &p, const QRectF &rect, double radius, const QColor &color, double blur, QPointF offset) {
    // The mask is drawn at a quarter of the device scale: a blurred edge
    // needs no more detail, and the blur stays cheap on large pages.
    const double deviceScale = std::hypot(p.worldTransform().m11(), p.worldTransform().m12());
    const double maskScale = std::max(deviceScale / 4, 0.05);
    const double margin = blur * 2;
    const QRectF area = rect.adjusted(-margin, -margin, margin, margin).translated(offset);
    const int w = std::max(1, int(std::ceil(area.width() * maskScale)));
    const int h = std::max(1, int(std::ceil(area.height() * maskScale)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.scale(maskScale, maskScale);
        m.translate(-area.topLeft() + offset);
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        m.fillPath(path, Qt::black);
    }
    // Three box passes of radius r spread about like a Gaussian of sigma r.
    boxBlurAlpha(mask, std::max(1, int(std::lround(blur * maskScale / 2))));
    QImage tinted(w, h, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    {
        QPainter t(&tinted);
        t.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        t.drawImage(0, 0, mask);
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(area, tinted);
    p.restore();
}

} // namespace tessaron::cardpaint
