// Drawing a watermark over a canvas: one mark at the style's centre, or a
// grid of marks over the whole canvas.

#include "watermark/brand_stamp.h"
#include "watermark/watermark_style.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace tessaron {

namespace {

constexpr int kMeasureSize = 100;

QFont measureFont() {
    return watermarkFont(kMeasureSize, QFont::Medium);
}

bool hasSomethingToShow(const WatermarkStyle &style) {
    switch (style.content) {
    case WatermarkContent::text:
        return !style.text.trimmed().isEmpty();
    case WatermarkContent::logo:
        return style.logo && !WatermarkStyle::logoImage(*style.logo).isNull();
    case WatermarkContent::stamp:
        return true;
    }
    return false;
}

} // namespace

QSizeF WatermarkStyle::markSize(const QSizeF &canvasSize) const {
    const double W = canvasSize.width(), H = canvasSize.height();
    double a = 0;
    const QImage image = content == Content::logo && logo ? logoImage(*logo) : QImage();
    if (!image.isNull()) {
        a = double(image.width()) / double(image.height());
    } else if (content == Content::stamp) {
        a = BrandStamps::aspectRatio(stampOrRound());
    } else {
        const QString shown = text.isEmpty() ? L10n::image(ImageUIKey::shared_capture_action_watermark) : text;
        const QFontMetricsF metrics(measureFont());
        const double width = metrics.horizontalAdvance(shown), height = metrics.height();
        a = height >= 1 ? width / height : width;
        a = std::max(a, 0.2);
    }
    const double g = std::min(W, H);
    const double w = std::min({0.95 * W, scale * g, 0.95 * H * a});
    const double h = w / a;
    return {std::max(w, 1.0), std::max(h, 1.0)};
}

void WatermarkStyle::drawMark(QPainter &painter, const QPointF &centre, const QSizeF &size) const {
    const double w = size.width(), h = size.height();
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    const QRectF mark(-w / 2, -h / 2, w, h);
    const QImage image = content == Content::logo && logo ? logoImage(*logo) : QImage();
    if (!image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(mark, image);
    } else if (content == Content::stamp) {
        BrandStamps::draw(stampOrRound(), painter, mark);
    } else {
        // The text is sized so that its width equals the mark's width.
        const QFont font = measureFont();
        const QFontMetricsF metrics(font);
        const double m = metrics.horizontalAdvance(text);
        const double s = w / std::max(m, 1.0);
        painter.scale(s, s);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(light ? Qt::white : Qt::black);
        painter.drawText(QPointF(-m / 2, -metrics.height() / 2 + metrics.ascent()), text);
    }
    painter.restore();
}

std::vector<QPointF> watermarkTileCentres(const WatermarkStyle &style, const QSizeF &canvasSize, const QSizeF &markSize,
                                          const QRectF &visible) {
    const double W = canvasSize.width(), H = canvasSize.height();
    const double w = markSize.width(), h = markSize.height();
    const double theta = style.angle * std::numbers::pi / 180.0;
    const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
    const double bw = w * c + h * s, bh = w * s + h * c;
    const double unit = std::sqrt(W * H / 900.0);
    double stepX = bw + style.spacing * w, stepY = bh + (1 + style.spacing) * h;
    if (!(stepX > unit)) stepX = unit;
    if (!(stepY > unit)) stepY = unit;
    if (!(stepX > 0) || !(stepY > 0)) return {};
    const double phaseX = std::fmod(style.center.x() * W, stepX) - stepX;
    const double phaseY = std::fmod(style.center.y() * H, stepY) - stepY;
    const QRectF r = visible & QRectF(0, 0, W, H);
    if (r.isNull() || r.isEmpty()) return {};
    const double pad = std::max(w, h) * 0.05 + 4;
    const long long firstColumn = std::max(0LL, (long long)std::floor((r.left() - bw / 2 - pad - phaseX) / stepX));
    const long long lastColumn = std::min((long long)std::ceil((r.right() + bw / 2 + pad - phaseX) / stepX),
                                          (long long)std::floor((W + stepX - phaseX) / stepX));
    const long long firstRow = std::max(0LL, (long long)std::floor((r.top() - bh / 2 - pad - phaseY) / stepY));
    const long long lastRow = std::min((long long)std::ceil((r.bottom() + bh / 2 + pad - phaseY) / stepY),
                                       (long long)std::floor((H + stepY - phaseY) / stepY));
    std::vector<QPointF> centres;
    if (lastColumn < firstColumn || lastRow < firstRow) return centres;
    centres.reserve(size_t((lastColumn - firstColumn + 1) * (lastRow - firstRow + 1)));
    for (long long row = firstRow; row <= lastRow; ++row)
        for (long long column = firstColumn; column <= lastColumn; ++column)
            centres.emplace_back(double(column) * stepX + phaseX, double(row) * stepY + phaseY);
    return centres;
}

void WatermarkStyle::draw(const std::optional<WatermarkStyle> &style, QPainter &painter, const QSizeF &canvasSize) {
    if (!style || !style->enabled || !style->isValid() || !hasSomethingToShow(*style)) return;
    const double W = canvasSize.width(), H = canvasSize.height();
    if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H)) return;
    painter.save();
    const QRectF canvas(0, 0, W, H);
    painter.setClipRect(canvas, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    painter.setOpacity(style->opacity);
    const QSizeF size = style->markSize(canvasSize);
    if (!style->tiled) {
        style->drawMark(painter, QPointF(style->center.x() * W, style->center.y() * H), size);
    } else {
        for (const QPointF &centre : watermarkTileCentres(*style, canvasSize, size, painter.clipBoundingRect()))
            style->drawMark(painter, centre, size);
    }
    painter.restore();
}

} // namespace tessaron
