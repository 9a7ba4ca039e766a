#include "image/board/composition_shadow.h"

#include "core/on_demand_libraries.h"

#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaron::CompositionShadow {

namespace {

// The same Gaussian in plain code, where OpenCV cannot be loaded: a shadow
// is drawn either way.
void gaussianInPlace(QImage &plane, double sigma, int kernel) {
    const int half = kernel / 2;
    std::vector<float> weights(static_cast<size_t>(kernel));
    float sum = 0;
    for (int i = 0; i < kernel; ++i)
        sum += weights[size_t(i)] = float(std::exp(-0.5 * std::pow((i - half) / sigma, 2)));
    for (float &w : weights) w /= sum;
    const int W = plane.width(), H = plane.height();
    std::vector<float> line;
    auto pass = [&](int count, int length, auto &&at) {
        line.resize(size_t(length));
        for (int n = 0; n < count; ++n) {
            for (int i = 0; i < length; ++i) line[size_t(i)] = at(n, i);
            for (int i = 0; i < length; ++i) {
                float value = 0;
                for (int k = -half; k <= half; ++k)
                    value += weights[size_t(k + half)] * line[size_t(std::clamp(i + k, 0, length - 1))];
                at(n, i) = uchar(std::clamp(int(std::lround(value)), 0, 255));
            }
        }
    };
    pass(H, W, [&](int y, int x) -> uchar & { return plane.scanLine(y)[x]; });
    pass(W, H, [&](int x, int y) -> uchar & { return plane.scanLine(y)[x]; });
}

} // namespace

QImage blurred(const QImage &mask, double blur) {
    QImage out = mask.convertToFormat(QImage::Format_Alpha8);
    if (blur <= 0 || out.isNull()) return out;
    if (OnDemand::vision()) {
        const double sigma = blur / 2;
        gaussianInPlace(out, sigma, 2 * int(std::ceil(3 * sigma)) + 1);
        return out;
    }
    cv::Mat plane(out.height(), out.width(), CV_8UC1, out.bits(), size_t(out.bytesPerLine()));
    const double sigma = blur / 2;
    const int kernel = 2 * int(std::ceil(3 * sigma)) + 1;
    cv::GaussianBlur(plane, plane, cv::Size(kernel, kernel), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

void draw(QPainter &painter, const QRectF &rect, double radius, const QColor &color, const QPointF &offset,
          double blur) {
    const QTransform t = painter.transform();
    const QRectF device = t.mapRect(rect);
    if (device.isEmpty()) return;
    const double scale = std::sqrt(std::abs(t.determinant()));
    const double r = std::min({radius * scale, device.width() / 2, device.height() / 2});
    const int spread = int(std::ceil(1.5 * blur)) + 1;
    // A small rounded rectangle, blurred, then stretched along its straight
    // middles: the same as blurring the whole one, at a fraction of the work.
    const int corner = int(std::ceil(r)) + spread;
    if (device.width() < 2 * corner + 2 || device.height() < 2 * corner + 2) {
        // Too small to slice: blur the whole shape.
        const QRectF target = device.translated(offset).adjusted(-spread, -spread, spread, spread);
        QImage mask(int(std::ceil(target.width())), int(std::ceil(target.height())), QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter m(&mask);
            m.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(QPointF(spread, spread), device.size()), r, r);
            m.fillPath(path, Qt::black);
        }
        QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter c(&tinted);
            c.drawImage(0, 0, blurred(mask, blur));
            c.setCompositionMode(QPainter::CompositionMode_SourceIn);
            c.fillRect(tinted.rect(), color);
        }
        painter.save();
        painter.resetTransform();
        painter.drawImage(target.topLeft(), tinted);
        painter.restore();
        return;
    }
    const int side = 2 * corner + 2 * spread + 1;
    QImage mask(side, side, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(spread, spread, side - 2 * spread, side - 2 * spread), r, r);
        m.fillPath(path, Qt::black);
    }
    const QImage alpha = blurred(mask, blur);
    QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter c(&tinted);
        c.drawImage(0, 0, alpha);
        c.setCompositionMode(QPainter::CompositionMode_SourceIn);
        c.fillRect(tinted.rect(), color);
    }
    const QRectF target = device.translated(offset).adjusted(-spread, -spread, spread, spread);
    // Source slices: corners `edge` wide, one middle row and column.
    const int edge = corner + spread;
    const double left = target.left(), top = target.top(), right = target.right(), bottom = target.bottom();
    const double xs[] = {left, left + edge, right - edge, right};
    const double ys[] = {top, top + edge, bottom - edge, bottom};
    const int sx[] = {0, edge, edge + 1, side};
    const int sy[] = {0, edge, edge + 1, side};
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const QRectF to(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1]));
            const QRect from(QPoint(sx[column], sy[row]), QPoint(sx[column + 1] - 1, sy[row + 1] - 1));
            if (to.width() <= 0 || to.height() <= 0) continue;
            painter.drawImage(to, tinted, from);
        }
    painter.restore();
}

} // namespace tessaron::CompositionShadow
