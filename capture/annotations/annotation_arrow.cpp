#include "capture/annotations/annotation_arrow.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace tessaron {

AnnotationArrow::AnnotationArrow(ArrowStyle style, const QPointF &s, const QPointF &e, double w) : origin(s) {
    filled = style == ArrowStyle::filled;
    bodyFilled = style == ArrowStyle::triangle;
    closedHead = style == ArrowStyle::hollow;
    const QPointF d = e - s;
    const double L = std::hypot(d.x(), d.y());
    if (!std::isfinite(w) || !std::isfinite(L) || L <= 0.001) return;
    const double w1 = std::max(w, 0.5);
    if (style == ArrowStyle::hollow || style == ArrowStyle::taperedOutline)
        outlineStrokeWidth = std::min(std::max(L / 14, 0.5), w1);

    if (style == ArrowStyle::triangle || style == ArrowStyle::taperedOutline) {
        const double hl = std::min(std::max(8 * w1, 18.0), 0.48 * L);
        const double hw = std::min(std::max(4 * w1, 8.0), 0.28 * L);
        const double sw = std::min(std::max(1.6 * w1, 2.0), 0.45 * hw);
        const QPointF u = d / L;
        const QPointF n(-u.y(), u.x());
        const QPointF b = s + (L - hl) * u;
        const double tail = style == ArrowStyle::triangle ? sw : 0;
        QPainterPath p;
        p.moveTo(s + n * tail);
        p.lineTo(b + n * sw);
        p.lineTo(b + n * hw);
        p.lineTo(e);
        p.lineTo(b - n * hw);
        p.lineTo(b - n * sw);
        if (style == ArrowStyle::triangle) p.lineTo(s - n * sw);
        p.closeSubpath();
        body = p;
        return;
    }

    const double bend = style == ArrowStyle::curveRight ? 0.42 : style == ArrowStyle::curveLeft ? -0.42 : 0;
    const QPointF c((s.x() + e.x()) / 2 - d.y() * bend, (s.y() + e.y()) / 2 + d.x() * bend);
    const QPointF t = e - c;
    const double tl = std::max(std::hypot(t.x(), t.y()), 0.001);
    const double hl = std::min(std::max(5.5 * w, 12.0), 0.45 * L);
    const QPointF h = t / tl * hl;
    const QPointF b = e - h;
    shaft.moveTo(s);
    if (bend != 0)
        shaft.quadTo(c, e);
    else if (style == ArrowStyle::hollow)
        shaft.lineTo(b);
    else if (style == ArrowStyle::filled)
        shaft.lineTo(b + 0.25 * h);
    else
        shaft.lineTo(e);
    head.moveTo(b.x() - 0.45 * h.y(), b.y() + 0.45 * h.x());
    head.lineTo(e);
    head.lineTo(b.x() + 0.45 * h.y(), b.y() - 0.45 * h.x());
    if (style == ArrowStyle::filled || style == ArrowStyle::hollow) head.closeSubpath();
}

void AnnotationArrow::draw(QPainter &painter) const {
    painter.save();
    QPen pen = painter.pen();
    if (outlineStrokeWidth) pen.setWidthF(*outlineStrokeWidth);
    const QBrush fill(pen.color());
    if (!body) {
        painter.setPen(pen);
        painter.strokePath(shaft, pen);
        if (filled) {
            QPainterPath h = head;
            h.setFillRule(Qt::WindingFill);
            painter.fillPath(h, fill);
        } else {
            painter.strokePath(head, pen);
        }
    } else {
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(2);
        if (bodyFilled)
            painter.fillPath(*body, fill);
        else
            painter.strokePath(*body, pen);
    }
    painter.restore();
}

bool AnnotationArrow::contains(const QPointF &point, double tolerance) const {
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(2 * tolerance, 0.5));
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(2);
    if (body) return body->contains(point) || stroker.createStroke(*body).contains(point);
    if (!shaft.isEmpty() && stroker.createStroke(shaft).contains(point)) return true;
    if (!head.isEmpty() && stroker.createStroke(head).contains(point)) return true;
    return (filled || closedHead) && head.contains(point);
}

QRectF AnnotationArrow::boundingRect() const {
    if (body) return body->boundingRect();
    QRectF r;
    if (!shaft.isEmpty()) r = shaft.boundingRect();
    if (!head.isEmpty()) r = r.isNull() ? head.boundingRect() : r.united(head.boundingRect());
    return r;
}

} // namespace tessaron
