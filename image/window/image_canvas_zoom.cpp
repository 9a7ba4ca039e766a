#include "image/window/image_canvas_zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaron::ImageCanvasZoom {

namespace {
constexpr std::array<double, 15> ladder = {0.02, 0.05, 0.1, 0.25, 0.33, 0.5, 0.67, 1.0,
                                           1.5,  2.0,  3.0, 4.0,  5.0,  6.0, 8.0};
}

double clamped(double zoom) {
    if (!std::isfinite(zoom) || zoom <= 0) return 1.0;
    return std::clamp(zoom, minimum, maximum);
}

double fitScale(const QSizeF &viewport, const QSizeF &picture) {
    if (!(picture.width() > 0) || !(picture.height() > 0)) return 1.0;
    double scale = std::min((viewport.width() - 24) / picture.width(), (viewport.height() - 24) / picture.height());
    if (!std::isfinite(scale)) scale = minimum;
    return std::min(std::max(scale, minimum), 1.0);
}

double stepped(double zoom, bool zoomIn) {
    const double z = clamped(zoom);
    if (zoomIn) {
        for (double step : ladder)
            if (step > z + tolerance) return step;
        return maximum;
    }
    for (auto it = ladder.rbegin(); it != ladder.rend(); ++it)
        if (*it < z - tolerance) return *it;
    return minimum;
}

double wheeled(double zoom, int angleDelta) {
    return clamped(clamped(zoom) * std::pow(1.25, angleDelta / 120.0));
}

QString label(double zoom) {
    const double percent = std::isfinite(zoom) ? zoom * 100 + 1e-9 : 100;
    return QString::number(qint64(std::floor(percent))) + QLatin1Char('%');
}

} // namespace tessaron::ImageCanvasZoom
