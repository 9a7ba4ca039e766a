#include "image/watermark/watermark_canvas.h"

#include "appearance/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace tessaron {

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;
constexpr double kStalk = 26;
constexpr double kHandleReach = 12;
constexpr double kMoveSlack = 8;

double distance(const QPointF &a, const QPointF &b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

double clampUnit(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

WatermarkCanvas::WatermarkCanvas(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(1, 1);
}

void WatermarkCanvas::setImage(const QImage &image) {
    image_ = image;
    update();
}

void WatermarkCanvas::setCanvasSize(const QSizeF &size) {
    canvasSize_ = size;
    update();
}

void WatermarkCanvas::setStyle(const WatermarkStyle &style) {
    if (style == style_) return;
    style_ = style;
    update();
}

WatermarkCanvas::Layout WatermarkCanvas::canvasLayout() const {
    const double vw = width(), vh = height();
    const double cw = canvasSize_.width(), ch = canvasSize_.height();
    double s = std::min(std::max(1.0, vw - 72) / cw, std::max(1.0, vh - 84) / ch);
    if (!(s >= 0.001)) s = 0.001;
    return {s, (vw - cw * s) / 2, (vh - ch * s) / 2};
}

QPointF WatermarkCanvas::markCentre() const {
    const Layout l = canvasLayout();
    return {l.ox + l.scale * canvasSize_.width() * style_.center.x(),
            l.oy + l.scale * canvasSize_.height() * style_.center.y()};
}

QPointF WatermarkCanvas::viewPoint(const QPointF &local) const {
    const Layout l = canvasLayout();
    const double t = style_.angle * kRadians;
    const QPointF c = markCentre();
    return c + l.scale * QPointF(local.x() * std::cos(t) - local.y() * std::sin(t),
                                 local.x() * std::sin(t) + local.y() * std::cos(t));
}

QPointF WatermarkCanvas::rotationHandle() const {
    const QSizeF m = style_.markSize(canvasSize_);
    return viewPoint({0, -m.height() / 2 - kStalk / canvasLayout().scale});
}

QPointF WatermarkCanvas::scaleHandle() const {
    const QSizeF m = style_.markSize(canvasSize_);
    return viewPoint({m.width() / 2, m.height() / 2});
}

void WatermarkCanvas::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (image_.isNull()) return;
    const Layout l = canvasLayout();
    const QRectF target(l.ox, l.oy, canvasSize_.width() * l.scale, canvasSize_.height() * l.scale);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(target, Qt::white);
    p.drawImage(target, image_);
    p.save();
    p.translate(l.ox, l.oy);
    p.scale(l.scale, l.scale);
    WatermarkStyle::draw(style_, p, canvasSize_);
    p.restore();
    if (!style_.enabled) return;

    const QSizeF m = style_.markSize(canvasSize_);
    const double w = m.width(), h = m.height();
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(accent, 1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF outline[4] = {viewPoint({-w / 2, -h / 2}), viewPoint({w / 2, -h / 2}), viewPoint({w / 2, h / 2}),
                                viewPoint({-w / 2, h / 2})};
    p.drawPolygon(outline, 4);
    const QPointF rotation = rotationHandle(), scale = scaleHandle();
    p.drawLine(viewPoint({0, -h / 2}), rotation);
    p.setBrush(Qt::white);
    for (const QPointF &handle : {rotation, scale}) p.drawEllipse(handle, 5.0, 5.0);
}

void WatermarkCanvas::mousePressEvent(QMouseEvent *event) {
    if (!style_.enabled || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    start_ = event->position();
    original_ = style_;
    gesture_.reset();
    if (distance(start_, rotationHandle()) <= kHandleReach) {
        gesture_ = Gesture::rotate;
    } else if (distance(start_, scaleHandle()) <= kHandleReach) {
        gesture_ = Gesture::scale;
    } else {
        const Layout l = canvasLayout();
        const QPointF d = (start_ - markCentre()) / l.scale;
        const double t = -style_.angle * kRadians;
        const QPointF local(d.x() * std::cos(t) - d.y() * std::sin(t), d.x() * std::sin(t) + d.y() * std::cos(t));
        const QSizeF m = style_.markSize(canvasSize_);
        const double slack = kMoveSlack / l.scale;
        if (std::abs(local.x()) <= m.width() / 2 + slack && std::abs(local.y()) <= m.height() / 2 + slack)
            gesture_ = Gesture::move;
    }
}

void WatermarkCanvas::mouseMoveEvent(QMouseEvent *event) {
    if (!gesture_) return QWidget::mouseMoveEvent(event);
    const QPointF p = event->position();
    const QPointF c = markCentre();
    const Layout l = canvasLayout();
    switch (*gesture_) {
    case Gesture::move: {
        const QPointF d = p - start_;
        style_.center = {clampUnit(original_.center.x() + d.x() / (l.scale * canvasSize_.width())),
                         clampUnit(original_.center.y() + d.y() / (l.scale * canvasSize_.height()))};
        break;
    }
    case Gesture::rotate: {
        const double delta =
            (std::atan2(p.y() - c.y(), p.x() - c.x()) - std::atan2(start_.y() - c.y(), start_.x() - c.x())) / kRadians;
        double angle = std::fmod(original_.angle + delta + 540, 360) - 180;
        const double k = std::round(angle / 45) * 45;
        if (std::abs(angle - k) <= 3) angle = k;
        style_.angle = angle;
        break;
    }
    case Gesture::scale: {
        const double ratio = distance(p, c) / std::max(distance(start_, c), 1.0);
        style_.scale = std::clamp(original_.scale * ratio, 0.05, 1.4);
        break;
    }
    }
    report();
}

void WatermarkCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (!gesture_) return QWidget::mouseReleaseEvent(event);
    gesture_.reset();
}

void WatermarkCanvas::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && gesture_) {
        style_ = original_;
        gesture_.reset();
        report();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WatermarkCanvas::report() {
    if (changed) changed(style_);
    update();
}

} // namespace tessaron
