#pragma once

// Soft shadows of rounded rectangles, blurred off-screen (QPainter has none).
// Sizes of the blur and the offset are device pixels, whatever the painter's
// scale.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace tessaron::CompositionShadow {

// Draws the shadow a rounded rectangle (in the painter's coordinates) casts.
void draw(QPainter &painter, const QRectF &rect, double radius, const QColor &color, const QPointF &offset,
          double blur);

// An alpha mask blurred with a Gaussian of sigma blur / 2, borders replicated.
QImage blurred(const QImage &mask, double blur);

} // namespace tessaron::CompositionShadow
