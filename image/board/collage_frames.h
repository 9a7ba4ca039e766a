#pragma once

// The frame generators of template collages and posters, in content
// coordinates (origin at the box's top-left, y downward), one frame per
// piece in piece order.

#include "image/document/image_document.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>
#include <vector>

namespace tessaron::CollageFrames {

struct Grid {
    std::vector<QRectF> frames;
    double rowHeight = 0;
};
Grid gridFrames(int count, int columns, const QRectF &rect, double spacing);

std::vector<QRectF> templateFrames(int count, CollageTemplate templ, const QSizeF &size, double gap);

struct Poster {
    std::vector<QRectF> frames;
    QRectF title;
};
Poster posterFrames(int count, PosterStyle style, const QSizeF &size, double gap);

std::vector<QRectF> packedFrames(const std::vector<QSizeF> &sizes, CollageTemplate templ, double width, double gap);

std::vector<QRectF> justifiedRows(const std::vector<std::vector<int>> &rows, const std::vector<double> &aspects,
                                  double width, double gap);
std::vector<std::vector<int>> chunked(const std::vector<int> &indices, int size);

} // namespace tessaron::CollageFrames

// Frames that keep each image's proportions and fill a fixed box.
namespace tessaron::RatioCollage {

inline constexpr int candidateLimit = 48;
inline constexpr int longestRow = 5;

std::vector<QRectF> frames(const std::vector<QSizeF> &sizes, CollageTemplate templ, const QSizeF &size, double gap);
std::vector<QRectF> rows(const std::vector<int> &counts, const std::vector<double> &aspects, double width, double gap);
std::vector<QRectF> fit(const std::vector<QRectF> &frames, const QSizeF &box);
double score(const std::vector<QRectF> &frames, const QSizeF &box);

// The row counts of the candidates that reach the last piece, in the order
// they are scored (exposed for tests of the search's bounds).
std::vector<std::vector<int>> candidates(const std::vector<QSizeF> &sizes, const QSizeF &size, double gap);

} // namespace tessaron::RatioCollage
