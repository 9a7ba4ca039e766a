#pragma once

// The poster's title block: the styled eyebrow, headline and subtitle of a
// large-title style, or one plain title.

#include "image/document/image_document.h"

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

namespace tessaron::PosterTextDrawing {

// Draws the three texts for a style, clipped to the rectangle.
void draw(QPainter &painter, const PosterText &text, PosterStyle style, const QColor &color, const QRectF &rect);
void drawTitle(QPainter &painter, const QString &title, const QColor &color, const QRectF &rect);

// The font size a text is drawn at in a block: counting down by one from
// `start` until it fits the block's height or reaches max(start / 2, 8).
double fittedSize(const QString &text, const QFont &font, double start, double kern, Qt::Alignment alignment,
                  const QRectF &block);

} // namespace tessaron::PosterTextDrawing
