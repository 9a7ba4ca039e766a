#pragma once

// The overlay's selection geometry, free of any window: grips, moves and
// clips inside the allowed area, the toolbar's place, the size label and the
// pointer attractions of a new selection.

#include "appearance/shared_view_styles.h"

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace tessaron::overlay {

// The loupe's square sides in pixels; the index starts at 1 (11 pixels).
inline constexpr int kMagnifierSides[] = {7, 11, 17, 23};
inline constexpr int kMagnifierCount = 4;
// One wheel notch: up grows the loupe's square, down shrinks it, clamped.
int stepMagnifier(int index, double verticalDelta);

// The point of a grip on a rectangle (y axis down).
QPointF handlePoint(const QRectF &selection, SelectionEdge edge);
// The grip under a point: corners within 12 points on both axes first, then
// the sides within 10 points; none elsewhere.
std::optional<SelectionEdge> selectionEdge(const QRectF &selection, const QPointF &point);

// A moved selection pushed back inside the allowed area, its size kept.
QRectF constrainMoved(const QRectF &rect, const QRectF &allowed);
// A selection clipped to the allowed area, at least 2 x 2 points.
QRectF clipSelection(const QRectF &rect, const QRectF &allowed);

// The toolbar's frame: centred below the selection, above it when there is
// no room below (never closer than 4 points to the top), 4 points from the
// left and right edges at least. The side is chosen for `tallest`, the
// tallest the toolbar has been for this selection (its height when 0): the
// toolbar does not jump between the sides as option rows come and go.
QRectF toolbarFrame(const QRectF &selection, const QSizeF &toolbar, const QSizeF &bounds, double tallest = 0);

// The label above a hovered window: "Window" or "Panel", the owner, the
// size. An owner that only repeats the kind (a detected panel, or the panel
// prefix a panel inside a window carries) is not said twice.
QString hoverLabel(const QString &owner, const QSize &size);

// The rectangle of a pick-phase drag. Shift forces a square; with Option
// (and no Shift) each side within 8 points of the window under the pointer
// moves onto it.
QRectF createRect(const QPointF &start, const QPointF &pointer, bool shift, bool option,
                  const std::optional<QRectF> &window);

// "W × H pt  ·  PW × PH px" for a selection shown at `scale` pixels per point.
QString sizeLabel(const QRectF &selection, double scale, const QString &prefix = {});

// The block nearest to a point, when nearer than `limit` points; the earlier
// block wins a tie.
std::optional<QRectF> nearestBlock(const std::vector<QRectF> &blocks, const QPointF &point, double limit = 24);

// The first region containing the point whose area is below `maximumArea`.
std::optional<QRectF> regionAt(const std::vector<QRectF> &regions, const QPointF &point,
                               std::optional<QRectF> inside = std::nullopt);

} // namespace tessaron::overlay
