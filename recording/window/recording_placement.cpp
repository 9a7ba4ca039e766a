#include "recording/window/recording_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaron {

namespace {
double overlapArea(const QRectF &a, const QRectF &b) {
    const double w = std::min(a.x() + a.width(), b.x() + b.width()) - std::max(a.x(), b.x());
    const double h = std::min(a.y() + a.height(), b.y() + b.height()) - std::max(a.y(), b.y());
    if (w <= 0 || h <= 0) return 0;
    return w * h;
}
bool insideOf(const QRectF &outer, const QRectF &r) {
    return r.x() >= outer.x() && r.y() >= outer.y() && r.x() + r.width() <= outer.x() + outer.width() &&
           r.y() + r.height() <= outer.y() + outer.height();
}
double maxX(const QRectF &r) {
    return r.x() + r.width();
}
double maxY(const QRectF &r) {
    return r.y() + r.height();
}
} // namespace

QRectF bestScreenFrame(const std::optional<QRectF> &capture, const std::vector<QRectF> &screens,
                       const QRectF &fallback) {
    if (!capture || screens.empty()) return fallback;
    QRectF best = fallback;
    double bestArea = 0;
    for (const auto &frame : screens) {
        const double area = overlapArea(frame, *capture);
        if (area > bestArea) {
            best = frame;
            bestArea = area;
        }
    }
    return best;
}

QRectF controlsPanelFrame(const QSizeF &size, const std::optional<QRectF> &anchor, const QRectF &screenFrame) {
    const QRectF a = screenFrame.adjusted(8, 8, -8, -8);
    const double w = std::min(a.width(), size.width());
    const double h = std::min(a.height(), size.height());
    const QRectF r = anchor.value_or(screenFrame);
    const double xAligned = std::min(maxX(a) - w, std::max(a.x(), r.x()));
    const double yTop = std::min(maxY(a) - h, std::max(a.y(), maxY(r) - h));
    const QRectF preferred[] = {
        {xAligned, r.y() - 10 - h, w, h},
        {xAligned, maxY(r) + 10, w, h},
        {maxX(r) + 10, yTop, w, h},
        {r.x() - 10 - w, yTop, w, h},
    };
    for (const auto &candidate : preferred)
        if (insideOf(a, candidate) && overlapArea(candidate, r) == 0) return candidate;
    const QRectF fallbacks[] = {
        {xAligned, a.y(), w, h},    {xAligned, maxY(a) - h, w, h},
        {maxX(a) - w, yTop, w, h},  {a.x(), yTop, w, h},
        {a.x(), a.y(), w, h},       {maxX(a) - w, a.y(), w, h},
        {a.x(), maxY(a) - h, w, h}, {maxX(a) - w, maxY(a) - h, w, h},
    };
    QRectF best = fallbacks[0];
    double bestOverlap = overlapArea(best, r);
    for (const auto &candidate : fallbacks) {
        const double overlap = overlapArea(candidate, r);
        if (overlap < bestOverlap) {
            best = candidate;
            bestOverlap = overlap;
        }
    }
    return best;
}

QPointF dockOrigin(const QRectF &r, const QRectF &v) {
    double x = maxX(r) + 12;
    double y = maxY(r) - 64;
    x = std::max(x, v.x() + 8);
    y = std::max(y, v.y() + 8);
    x = std::min(x, maxX(v) - 60);
    y = std::min(y, maxY(v) - 60);
    return {x, y};
}

namespace {
// Kept clear around the area: the scope border and a little air.
constexpr double clearance = 4;

bool clearOf(const QRectF &window, const QRectF &screen, const QRectF &area) {
    return insideOf(screen.adjusted(8, 8, -8, -8), window) &&
           overlapArea(window, area.adjusted(-clearance, -clearance, clearance, clearance)) == 0;
}
double clamp(double v, double low, double high) {
    return high < low ? low : std::min(std::max(v, low), high);
}
} // namespace

std::optional<DockPlacement> dockPlacementOutside(const QRectF &r, const std::vector<QRectF> &screens) {
    constexpr double side = 52, wide = 300;
    const auto fits = [&](const QPointF &origin, bool right, const QRectF &v) {
        const QRectF collapsed(origin, QSizeF(side, side));
        const QRectF expanded(right ? origin.x() : origin.x() + side - wide, origin.y(), wide, side);
        return clearOf(collapsed, v, r) && clearOf(expanded, v, r);
    };
    for (const QRectF &v : screens) {
        if (!isUsableRect(v)) continue;
        // As the dock is usually placed first, then beside, below, above the area.
        const QPointF usual = dockOrigin(r, v);
        const double rightX = maxX(r) + 12, leftX = r.x() - 12 - side;
        const double y = clamp(maxY(r) - 64, v.y() + 8, maxY(v) - 8 - side);
        const double x = clamp(r.x(), v.x() + 8, maxX(v) - 8 - side);
        const QPointF candidates[] = {usual,
                                      {rightX, y},
                                      {leftX, y},
                                      {x, r.y() - 12 - side},
                                      {x, maxY(r) + 12},
                                      {v.x() + 8, v.y() + 8},
                                      {maxX(v) - 8 - side, v.y() + 8},
                                      {v.x() + 8, maxY(v) - 8 - side},
                                      {maxX(v) - 8 - side, maxY(v) - 8 - side}};
        for (const QPointF &origin : candidates) {
            // Growing right is the usual way; left keeps the right edge where it is.
            if (fits(origin, true, v)) return DockPlacement{origin, true};
            if (fits(origin, false, v)) return DockPlacement{origin, false};
        }
    }
    return std::nullopt;
}

std::optional<QRectF> countdownFrameOutside(const QRectF &r, const std::vector<QRectF> &screens,
                                            const std::vector<QRectF> &besides) {
    constexpr double width = 272, height = 310;
    if (!besides.empty()) {
        // First a place clear of the other windows too, else one clear of the area only.
        std::vector<QRectF> free;
        for (const QRectF &v : screens) {
            if (!isUsableRect(v)) continue;
            const QRectF inner = v.adjusted(8, 8, -8, -8);
            for (double y = inner.y(); y + height <= maxY(inner); y += 16)
                for (double x = inner.x(); x + width <= maxX(inner); x += 16) {
                    const QRectF frame(x, y, width, height);
                    bool clear = clearOf(frame, v, r);
                    for (const QRectF &other : besides) clear = clear && overlapArea(frame, other) == 0;
                    if (clear) free.push_back(frame);
                }
            if (free.empty()) continue;
            // The free place nearest the area.
            return *std::min_element(free.begin(), free.end(), [&](const QRectF &a, const QRectF &b) {
                const QPointF da = a.center() - r.center(), db = b.center() - r.center();
                return QPointF::dotProduct(da, da) < QPointF::dotProduct(db, db);
            });
        }
    }
    for (const QRectF &v : screens) {
        if (!isUsableRect(v)) continue;
        const double y = clamp(r.center().y() - height / 2, v.y() + 8, maxY(v) - 8 - height);
        const double x = clamp(r.center().x() - width / 2, v.x() + 8, maxX(v) - 8 - width);
        const QPointF candidates[] = {{maxX(r) + 12, y},
                                      {r.x() - 12 - width, y},
                                      {x, r.y() - 12 - height},
                                      {x, maxY(r) + 12},
                                      {v.center().x() - width / 2, v.center().y() - height / 2},
                                      {v.x() + 8, v.y() + 8},
                                      {maxX(v) - 8 - width, maxY(v) - 8 - height}};
        for (const QPointF &origin : candidates) {
            const QRectF frame(origin, QSizeF(width, height));
            if (clearOf(frame, v, r)) return frame;
        }
    }
    return std::nullopt;
}

bool isUsableRect(const QRectF &r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height()) &&
           r.width() > 0 && r.height() > 0 && std::isfinite(maxX(r)) && std::isfinite(maxY(r));
}

QRectF countdownScreenFrame(const std::optional<QRectF> &anchor, const std::vector<QRectF> &frames,
                            const std::vector<QRectF> &visibleFrames, const QPointF &mouse) {
    if (anchor && isUsableRect(*anchor) && !frames.empty()) {
        size_t best = 0;
        double bestArea = overlapArea(frames[0], *anchor);
        for (size_t i = 1; i < frames.size(); ++i) {
            const double area = overlapArea(frames[i], *anchor);
            if (area > bestArea) {
                best = i;
                bestArea = area;
            }
        }
        if (bestArea > 0) return visibleFrames[best];
    }
    for (size_t i = 0; i < frames.size(); ++i)
        if (mouse.x() >= frames[i].x() && mouse.x() < maxX(frames[i]) && mouse.y() >= frames[i].y() &&
            mouse.y() < maxY(frames[i]))
            return visibleFrames[i];
    if (!visibleFrames.empty()) return visibleFrames.front();
    return {0, 0, 1024, 768};
}

QRectF countdownPanelFrame(const std::optional<QRectF> &anchor, const QRectF &visibleFrame) {
    const QRectF v = isUsableRect(visibleFrame) ? visibleFrame : QRectF(0, 0, 1024, 768);
    const double inset = std::min({0.125 * v.width(), 16.0, 0.125 * v.height()});
    const QRectF a = v.adjusted(inset, inset, -inset, -inset);
    const double s = std::min({a.width() / 272, 1.0, a.height() / 310});
    const double width = 272 * s, height = 310 * s;
    const QRectF r = (anchor && isUsableRect(*anchor)) ? *anchor : v;
    double x = r.center().x() - width / 2;
    x = std::min(std::max(x, a.x()), maxX(a) - width);
    double y = r.center().y() - height / 2;
    y = std::min(std::max(y, a.y()), maxY(a) - height);
    return {x, y, width, height};
}

bool displayGeometryChanged(std::optional<unsigned> display, const RecordingDisplays &from,
                            const RecordingDisplays &to) {
    if (!display || from.empty()) return false;
    const auto before = from.find(*display);
    if (before == from.end()) return false;
    const auto now = to.find(*display);
    if (now == to.end()) return true;
    return !(before->second == now->second);
}

double dockPulse(double t, bool animating) {
    if (!animating) return 0.5;
    return (std::sin(t * std::numbers::pi / 1.4) + 1) * 0.5;
}

RecordingCountdownPhase countdownPhase(double t, bool reduceMotion) {
    if (reduceMotion) return {1, 1};
    if (!std::isfinite(t)) return {1, 0};
    if (t < 0) return {1.24, 1};
    if (t < 1) {
        const double p = std::min(t / 0.65, 1.0);
        return {1 + 0.24 * std::pow(1 - p, 3), 1 - t};
    }
    return {1, 0};
}

} // namespace tessaron
