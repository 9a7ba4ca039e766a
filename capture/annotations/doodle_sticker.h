#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QPainterPath;

namespace tessaron {

// The 25 hand-drawn line stickers, in grid order. Raw values (the case names)
// are stored by image documents and video projects.
enum class DoodleSticker {
    smile,
    heart,
    star,
    check,
    checklist,
    idea,
    flag,
    bubble,
    plane,
    coffee,
    bookmark,
    arrow,
    curvedArrow,
    loopArrow,
    sparkle,
    pin,
    warning,
    question,
    clock,
    calendar,
    paperclip,
    link,
    target,
    thumbsUp,
    lightning
};

namespace DoodleStickers {
const std::vector<DoodleSticker> &allCases();
QString rawValue(DoodleSticker sticker);
std::optional<DoodleSticker> fromRawValue(const QString &raw); // exact, case-sensitive
QString title(DoodleSticker sticker);
// A new path in the 100 x 100 design square (y down); open sub-paths only.
QPainterPath path(DoodleSticker sticker);
// Strokes the sticker into `rect` (stretched when not square) with a line
// 2.8 design units wide, round caps and joins; the painter is restored.
void draw(QPainter &painter, DoodleSticker sticker, const QRectF &rect, const QColor &color);
} // namespace DoodleStickers

} // namespace tessaron
