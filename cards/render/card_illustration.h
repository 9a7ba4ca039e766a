#pragma once

// The line drawings a card can carry, stroked in one colour into a box of
// about 64 by 60 points whose top-left corner is `topLeft` (y downwards).

#include "cards/document/capture_card_types.h"

#include <QColor>
#include <QPointF>

class QPainter;

namespace tessaron {

// `automatic` and `none` draw nothing.
void drawCardIllustration(QPainter &painter, CaptureCardIllustration illustration, const QColor &color,
                          QPointF topLeft);

} // namespace tessaron
