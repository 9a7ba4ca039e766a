#pragma once

#include "capture/annotations/arrow_style.h"

#include <QPainterPath>
#include <QPointF>

#include <optional>

class QPainter;

namespace tessaron {

// The geometry of one arrow from tail to tip, used for drawing, bounds, hit
// tests and the style menu pictures.
struct AnnotationArrow {
    QPainterPath shaft;               // empty for body styles
    QPainterPath head;                // empty for body styles
    std::optional<QPainterPath> body; // triangle and taperedOutline
    bool filled = false;              // the head is filled
    bool bodyFilled = false;          // the body is filled
    bool closedHead = false;          // hollow: a closed, stroked head
    QPointF origin;
    std::optional<double> outlineStrokeWidth; // replaces the pen width (hollow, taperedOutline)

    AnnotationArrow(ArrowStyle style, const QPointF &from, const QPointF &to, double lineWidth);

    // Strokes and fills with the painter's pen and brush colour; the caller
    // sets colour, width and caps. The painter's state is restored.
    void draw(QPainter &painter) const;
    bool contains(const QPointF &point, double tolerance) const;
    // The body's bounding box, else that of shaft and head (null when empty).
    QRectF boundingRect() const;
};

} // namespace tessaron
