#pragma once

// The pixel loupe of the capture overlay: a card beside the pointer with the
// magnified pixels around the sampled one, a swatch, the colour in the chosen
// notation, the coordinates, the colour's source and two hint lines. Drawn in
// the overlay's paint pass; it keeps no state. Card positions are in units of
// a 172 x 252 card, scaled as a whole to fit the view.

#include "imaging/color_format.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace tessaron {

struct CaptureLoupeInput {
    QColor color;
    QImage crop; // square, odd side, centred on the sampled pixel
    ColorFormat format = ColorFormat::hex;
    bool locked = false;
    QString coordinates;
    QPointF anchor; // the sampled pixel in the view: the pointer, or the locked pixel
    QRectF bounds;  // the view
    QString source;
    QString hint;
    QString mode;
    QList<QRectF> avoiding; // kept clear: the toolbar's frame
};

// Draws the card and returns where it went; an empty rectangle when nothing
// was drawn (unusable bounds, a crop that is not square with an odd side).
QRectF drawCaptureLoupe(QPainter &context, const CaptureLoupeInput &input);

// Where the card goes: inside the bounds, clear of the rectangles to avoid
// and of the pointer, as near the pointer as that allows.
QRectF loupeFrame(const QList<QRectF> &avoiding, const QRectF &bounds, const QPointF &anchor);

// The magnifier's square inside the card for a crop of `side` pixels when one
// card unit is `deviceScale` device pixels: whole device pixels per crop pixel
// where they fit.
QRectF loupeMagnifierRect(int side, double deviceScale);

void drawCheckerboard(const QRectF &rect, QPainter &context, double cell);
void drawMagnifiedPixels(const QImage &crop, QPainter &context, const QRectF &square);
void drawLockGlyph(QPainter &context, const QRectF &rect);

} // namespace tessaron
