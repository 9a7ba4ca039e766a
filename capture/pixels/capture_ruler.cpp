#include "capture/pixels/capture_ruler.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

QPointF CaptureRuler::imagePoint(const QPointF &p) const {
    const double x = image_.width() * (p.x() - frame_.left()) / frame_.width();
    const double y = image_.height() * (p.y() - frame_.top()) / frame_.height();
    auto clamp = [](double v, double max) { return std::isfinite(v) ? std::clamp(v, 0.0, max) : 0.0; };
    return {clamp(x, image_.width()), clamp(y, image_.height())};
}

std::optional<PixelRulerReading> CaptureRuler::automaticReading(const QPointF &p) const {
    if (!frame_.contains(p)) return std::nullopt;
    return PixelRulerReading::automaticReading(image_, mode_, kTolerance, imagePoint(p));
}

void CaptureRuler::begin(PixelRulerMode mode, const QPointF &p) {
    if (mode == PixelRulerMode::area) return;
    mode_ = mode;
    locked_ = false;
    dragStart_.reset();
    lastDragPoint_.reset();
    reading_ = automaticReading(p);
}

void CaptureRuler::press(const QPointF &p) {
    if (!frame_.contains(p)) return;
    locked_ = false;
    reading_ = automaticReading(p);
    dragStart_ = p;
    dragged_ = false;
    lastDragPoint_ = p;
}

void CaptureRuler::drag(const QPointF &p, bool constrain) {
    if (!dragStart_) return;
    if (!dragged_ && std::hypot(p.x() - dragStart_->x(), p.y() - dragStart_->y()) < kDragThreshold) return;
    dragged_ = true;
    lastDragPoint_ = p;
    const QPointF s = imagePoint(*dragStart_), e = imagePoint(p);
    const QSizeF limit(image_.width(), image_.height());
    PixelRulerReading r;
    r.mode = mode_;
    if (mode_ == PixelRulerMode::free) {
        const QPointF a = clampedPixelPoint(s, limit), b = clampedPixelPoint(e, limit);
        r.start = a;
        if (!constrain)
            r.end = b;
        else
            r.end = std::abs(b.x() - a.x()) >= std::abs(b.y() - a.y()) ? QPointF(b.x(), a.y()) : QPointF(a.x(), b.y());
    } else {
        const QRectF rect = pixelAlignedRect(s, e, limit);
        if (mode_ == PixelRulerMode::vertical) {
            r.start = QPointF(std::floor(s.x()), rect.top());
            r.end = QPointF(std::floor(s.x()), rect.bottom());
        } else {
            r.start = QPointF(rect.left(), std::floor(s.y()));
            r.end = QPointF(rect.right(), std::floor(s.y()));
        }
    }
    reading_ = r;
}

std::optional<PixelRulerReading> CaptureRuler::finish(const QPointF &p, bool constrain) {
    if (!dragStart_) return std::nullopt;
    if (dragged_)
        drag(p, constrain);
    else if (!locked_)
        reading_ = automaticReading(p);
    locked_ = reading_.has_value();
    dragStart_.reset();
    lastDragPoint_.reset();
    if (reading_ && reading_->roundedLength() >= 1) return reading_;
    return std::nullopt;
}

void CaptureRuler::hover(const QPointF &p) {
    if (!locked_) reading_ = automaticReading(p);
}

} // namespace tessaron
