#pragma once

#include "capture/annotations/paint_item.h"

#include <QRectF>
#include <QTransform>

namespace tessaron {

// One drag on a resize handle of a text, number, sticker, magnifier or
// spotlight item. Captured at mouse-down and applied unchanged for every drag
// position, so the result depends only on the current point.
struct TextResizeGesture {
    TextResizeHandle handle = TextResizeHandle::bottomRight;
    QRectF rect; // the item's contentRect at the start
    double fontSize = 18;
    double width = 300;
    QTransform stickerTransform;

    static TextResizeGesture begin(const PaintItem &item, TextResizeHandle handle);

    // Scales fonts, widths and sticker sizes, or moves region corners, so
    // that the item stays inside `bounds` (canvas points).
    void apply(PaintItem &item, const QPointF &point, const QRectF &bounds) const;
};

} // namespace tessaron
