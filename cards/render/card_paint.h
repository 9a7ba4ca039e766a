#pragma once

// Small drawing helpers shared by the card designs; the painter works in
// page points with y downwards.

#include "cards/layout/card_styled_text.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace tessaron::cardpaint {

QColor withOpacity(QColor color, double opacity);
void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color);
void strokeRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color, double width);
// Whole lines of the text that fit in the box.
void drawText(QPainter &p, const CardStyledText &text, const QRectF &box);
// A symbol of the bundled set, tinted, fitted into `rect`; nothing when the
// set lacks it.
void drawSymbol(QPainter &p, const QString &name, const QColor &color, const QRectF &rect);
// A soft shadow under a rounded rectangle: an off-screen mask, blurred.
void dropShadow(QPainter &p, const QRectF &rect, double radius, const QColor &color, double blur, QPointF offset);

} // namespace tessaron::cardpaint
