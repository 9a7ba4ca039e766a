#include "capture/pixels/capture_pixel_source.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaron {

bool CapturePixelSource::frameUsable() const {
    const double v[] = {frame.x(), frame.y(), frame.width(), frame.height(), frame.right(), frame.bottom()};
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return frame.width() > 0 && frame.height() > 0;
}

std::optional<CapturePixelSample> CapturePixelSource::sample(const QPointF &p) const {
    if (!frameUsable() || image.isNull() || !std::isfinite(p.x()) || !std::isfinite(p.y())) return std::nullopt;
    if (p.x() < frame.left() || p.x() >= frame.right() || p.y() < frame.top() || p.y() >= frame.bottom())
        return std::nullopt;
    const int column = std::min(static_cast<int>(std::floor(image.width() * (p.x() - frame.left()) / frame.width())),
                                image.width() - 1);
    const int row = std::min(static_cast<int>(std::floor((p.y() - frame.top()) / frame.height() * image.height())),
                             image.height() - 1);
    return sampleAtPixel(column, row);
}

std::optional<QPoint> CapturePixelSource::pixel(double x, double y) const {
    if (image.isNull() || !std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= image.width() ||
        y >= image.height())
        return std::nullopt;
    return QPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

std::optional<CapturePixelSample> CapturePixelSource::sampleAtPixel(double x, double y) const {
    if (!frameUsable()) return std::nullopt;
    const auto px = pixel(x, y);
    if (!px) return std::nullopt;
    QImage one = image.copy(QRect(*px, QSize(1, 1)));
    if (one.isNull()) return std::nullopt;
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        one.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    one.convertTo(QImage::Format_RGBA32FPx4_Premultiplied);
    const float *f = reinterpret_cast<const float *>(one.constScanLine(0));
    double alpha = std::isfinite(f[3]) ? std::clamp(double(f[3]), 0.0, 1.0) : 0.0;
    CapturePixelSample s;
    s.pixel = *px;
    s.point = QPointF(frame.left() + frame.width() * (px->x() + 0.5) / image.width(),
                      frame.top() + frame.height() * (px->y() + 0.5) / image.height());
    if (alpha == 0) {
        s.color = QColor::fromRgbF(0, 0, 0, 0);
        return s;
    }
    auto straight = [&](float c) {
        const double v = c / alpha;
        return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    };
    s.color = QColor::fromRgbF(straight(f[0]), straight(f[1]), straight(f[2]), alpha);
    return s;
}

std::optional<QImage> CapturePixelSource::neighbourhood(int n, const QPoint &around) const {
    if (n < 1 || n > 255 || n % 2 == 0) return std::nullopt;
    if (!pixel(around.x(), around.y())) return std::nullopt;
    const int half = n / 2;
    const int left = std::max(around.x() - half, 0), right = std::min(around.x() + half + 1, image.width());
    const int top = std::max(around.y() - half, 0), bottom = std::min(around.y() + half + 1, image.height());
    QImage window = image.copy(QRect(left, top, right - left, bottom - top));
    if (window.isNull()) return std::nullopt;
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        window.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    window.convertTo(QImage::Format_RGBA8888_Premultiplied);
    QImage out(n, n, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return std::nullopt;
    out.fill(Qt::transparent);
    out.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const int dx = left - (around.x() - half), dy = top - (around.y() - half);
    for (int row = 0; row < window.height(); ++row)
        std::memcpy(out.scanLine(dy + row) + 4 * dx, window.constScanLine(row), 4 * window.width());
    return out;
}

} // namespace tessaron
