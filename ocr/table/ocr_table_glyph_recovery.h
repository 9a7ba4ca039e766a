#pragma once

#include "ocr/engines/ocr_line.h"

#include <QImage>
#include <QRectF>

#include <array>
#include <optional>

namespace tessaron {

// Restores lone digits that the recogniser missed or read as a letter in a
// table's cells, by matching the cell's ink against the digits this very
// image shows in confidently read cells.
struct OcrTableGlyphRecovery {
    struct Glyph {
        QRectF rect;                    // the ink box in image pixels
        std::array<double, 768> pixels; // 32 rows of 24 columns, 0 no ink .. 1 full ink
    };

    static OcrLines recover(const QImage &image, const OcrTableLayout &layout, const OcrLines &lines);
    // `grey` holds one byte per pixel, rows of `image.width()` bytes from the top.
    static std::optional<Glyph> glyph(const QImage &image, const unsigned char *grey, const QRectF &rect);
};

// The image as contiguous 8-bit grey rows (drawn over white), or empty.
std::vector<unsigned char> ocrGreyPixels(const QImage &image);

} // namespace tessaron
