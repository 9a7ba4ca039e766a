#pragma once

// The pointer maths of the image board, free of widgets: the board transform,
// on-screen rectangles of pieces, hit order, alignment snapping, proportional
// resizing and the swap badge.

#include "image/board/composition_layout.h"
#include "imaging/image_board_viewport.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <utility>
#include <vector>

namespace tessaron::BoardGeometry {

inline constexpr double handleRadius = 10;
inline constexpr double dragThreshold = 2;
inline constexpr double snapDistance = 6; // view points
inline constexpr double smallestSide = 12;
inline constexpr double largestFactor = 20;
inline constexpr double dividerGrab = 6;

struct Transform {
    QPointF origin;
    double scale = 1;
    QPointF toView(const QPointF &p) const { return origin + p * scale; }
    QRectF toView(const QRectF &r) const { return QRectF(toView(r.topLeft()), r.size() * scale); }
    QPointF toCanvas(const QPointF &p) const { return (p - origin) / scale; }
};

Transform transform(const ImageBoardViewport &viewport, const QSizeF &canvasSize, const QSizeF &viewSize);

// The piece's rectangle on the canvas: its frame, or the fitted image for a
// piece that fills and fits its frame.
std::optional<QRectF> canvasRect(const ImageDocument &document, const ImageLayout &layout, const QUuid &id);

// Index of the topmost piece (last drawn first) or the first piece containing p.
std::optional<size_t> topmost(const std::vector<QRectF> &rects, const QPointF &p);
std::optional<size_t> first(const std::vector<QRectF> &rects, const QPointF &p);

// The resize handle within reach: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
std::optional<int> cornerAt(const QRectF &bounds, const QPointF &p);

// (offset, target) of the nearest edge within snapDistance / scale; earlier
// targets, then earlier edges, win ties.
std::optional<std::pair<double, double>> snap(const std::vector<double> &edges, const std::vector<double> &targets,
                                              double scale);

// A proportional resize about the corner opposite `corner`, by (dx, dy) canvas points.
QRectF resized(const QRectF &start, int corner, double dx, double dy);

// The swap badge of a piece, none when too little of it is visible.
std::optional<QRectF> swapBadgeRect(double titleWidth, const QRectF &pieceRect, const QRectF &bounds);

} // namespace tessaron::BoardGeometry
