#pragma once

#include "ui/color_format.h"

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace tessaron {

// The pixel inspector's panel: the loupe neighbourhood enlarged without
// smoothing, the centre pixel framed, and below it a swatch with the colour
// in the chosen text format. `panel` is the whole panel; the text row is 22
// points high.
void drawLoupePanel(QPainter &painter, const QRectF &panel, const QImage &neighbourhood, const QColor &color,
                    ColorFormat format);

} // namespace tessaron
