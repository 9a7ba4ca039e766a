#pragma once

// Panels, cards and dialogs in a frozen screen image that a hover can offer
// as selections.

#include <QImage>
#include <QRectF>

#include <vector>

namespace tessaron {

// Rectangles of `image` in a width x height space (top-left origin), the
// smallest first; empty when there are none or anything fails. Thread-safe.
std::vector<QRectF> detectRectangles(const QImage &image, double width, double height);

// The steps after the proposals, exposed for tests. `grey` is an 8-bit
// image of the result space. Keeps proposals at least 100 x 70 and below 85 %
// of the area, moves each edge onto the strongest brightness edge within 12
// lines, drops nested near-duplicates and sorts by area.
std::vector<QRectF> refineRectangles(const QImage &grey, const std::vector<QRectF> &proposals);
QRectF refineEdges(const QImage &grey, const QRectF &rect);
std::vector<QRectF> dropNestedDuplicates(const std::vector<QRectF> &candidates);

} // namespace tessaron
