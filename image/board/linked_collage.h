#pragma once

// A collage of column and row tracks whose dividers the user drags; every
// cell edge on a divider moves together.

#include "image/board/composition_layout.h"

#include <vector>

namespace tessaron::LinkedCollage {

struct Cell {
    int row = 0, column = 0, rows = 1, columns = 1;
    friend bool operator==(const Cell &, const Cell &) = default;
};

struct Divider {
    bool vertical = false; // between two columns
    int index = 0;         // between track index and index + 1
    std::vector<QRectF> segments;
    friend bool operator==(const Divider &, const Divider &) = default;
};

struct Result {
    ImageLayout layout;
    std::vector<double> columns; // widths in points
    std::vector<double> rows;    // heights in points
    std::vector<Divider> dividers;
};

struct Cells {
    std::vector<Cell> cells;
    int columns = 1, rows = 1;
};

Cells defaultCells(const ImageDocument &document);
std::vector<double> trackSizes(const std::vector<double> &weights, int count, double length, double gap);
std::vector<ImagePlacement> placements(const std::vector<ImagePiece> &pieces, const std::vector<QRectF> &frames);
Result solve(const ImageDocument &document);
CollageTracks moveDivider(const ImageDocument &document, bool vertical, int index, double distance);

} // namespace tessaron::LinkedCollage
