#pragma once

#include "ocr/engines/ocr_line.h"

#include <QRectF>

#include <utility>
#include <vector>

namespace tessaron {

// The grid of overlapping tiles the child-process engines read one by one.
struct TesseractTiles {
    struct Tile {
        QRectF rect;  // cut out and read: owned grown by the margins, clipped
        QRectF owned; // the part this tile answers for
    };
    static std::vector<Tile> plan(long long width, long long height, long long preferredWidth);
};

// Full-width horizontal strips for the platform recogniser.
struct OcrTiles {
    struct Tile {
        QRectF rect;
        std::pair<double, double> ownedY; // lower included, upper excluded
    };
    static std::vector<Tile> strips(long long width, long long height);
};

// Reading order: minY ascending, then minX; stable.
void sortLinesByPosition(OcrLines &lines);

// Removes the duplicates overlapping tiles produce; returns reading order.
OcrLines mergeTileLines(const OcrLines &lines);

// True when every pixel of the image drawn over opaque white equals the first.
bool isBlankImage(const QImage &image);

} // namespace tessaron
