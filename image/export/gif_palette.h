#pragma once

// Reduces a true-colour image to an indexed one of at most 256 colours by
// median cut over a 15-bit histogram. Deterministic: the same image and
// colour count always give the same palette and indices. Transparent areas
// count as composited onto black. Used per frame by the GIF export.

#include <QImage>

#include <atomic>
#include <vector>

namespace tessaron::GIFPalette {

struct Color {
    int key = 0; // (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3)
    int r = 0, g = 0, b = 0;
    qint64 count = 0;
};

struct Box {
    std::vector<Color> values;
    int axis = 0; // 0 red, 1 green, 2 blue
    qint64 score = 0;
};

Box measureBox(std::vector<Color> values);

// An Indexed8 image of the same size; throws ImageExportError(encode) for a
// null image and ImageExportCancelled when `cancelled` becomes true.
QImage quantize(const QImage &image, int colors, const std::atomic<bool> *cancelled = nullptr);

} // namespace tessaron::GIFPalette
