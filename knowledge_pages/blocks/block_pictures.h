#pragma once

// Diagrams and formulas as pictures inside laid-out text (the note editor's
// preview and the reading pane): a framed placeholder while a picture is on
// its way, pictures narrowed to the text's width, and inline formulas sized
// to the text and set on its baseline.

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QString>

namespace tessaron {

// A framed line of text, shown until a block's picture is there or when it has none.
QImage blockPlaceholder(const QString &text, const QPalette &palette, qreal ratio);

// A picture no wider than `width` logical pixels.
QImage fittedPicture(QImage image, int width);

// A formula's rendered picture as it sits in text of `font`: a display
// formula only fitted to the width; an inline one scaled to the text's size
// and padded so that its own baseline lies on the line's.
QImage formulaInText(const QImage &picture, bool display, const QFont &font, int width);

} // namespace tessaron
