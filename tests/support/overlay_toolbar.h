#pragma once

// Where the capture overlay's toolbar stands under a selection, found in a
// picture of the screen. Inline, as some display tests build their helpers
// from source.

#include <QImage>
#include <QRect>

#include <algorithm>
#include <optional>

namespace tessaron::testing {

// The toolbar's top under `selection`, once drawn: the first row below the
// selection's handles that is light and wide, over the dimmed screen.
inline std::optional<QRect> toolbarBelow(const QImage &shot, const QRect &selection) {
    const auto light = [](QRgb c) { return qGray(c) > 200; };
    const int x = selection.center().x();
    for (int top = selection.bottom() + 6; top < std::min(shot.height() - 1, selection.bottom() + 60); ++top) {
        int left = x, right = x;
        // Below the rounded corners.
        const int row = top + 6;
        if (row >= shot.height() || !light(shot.pixel(x, row))) continue;
        while (left > 0 && light(shot.pixel(left - 1, row))) --left;
        while (right + 1 < shot.width() && light(shot.pixel(right + 1, row))) ++right;
        if (right - left >= 200) return QRect(QPoint(left, top), QPoint(right, row));
    }
    return std::nullopt;
}

} // namespace tessaron::testing
