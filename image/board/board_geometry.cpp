#include "image/board/board_geometry.h"

#include <algorithm>
#include <cmath>

namespace tessaron::BoardGeometry {

Transform transform(const ImageBoardViewport &viewport, const QSizeF &canvasSize, const QSizeF &viewSize) {
    const ImageBoardViewport::Placement p = viewport.effectiveScale(canvasSize, viewSize);
    return {p.origin, p.scale};
}

std::optional<QRectF> canvasRect(const ImageDocument &d, const ImageLayout &layout, const QUuid &id) {
    for (const ImagePlacement &placement : layout.pieces) {
        if (placement.id != id) continue;
        const QRectF frame = placement.image;
        for (const ImagePiece &piece : d.pieces) {
            if (piece.id != id) continue;
            if (piece.fillsFrame.value_or(false) && piece.fitsImageInFrame.value_or(false)) {
                const QSizeF s = CompositionLayout::sourceSize(piece);
                const double k = std::min(frame.width() / s.width(), frame.height() / s.height());
                QRectF fitted(QPointF(), s * k);
                fitted.moveCenter(frame.center());
                return fitted;
            }
        }
        return frame;
    }
    return std::nullopt;
}

std::optional<size_t> topmost(const std::vector<QRectF> &rects, const QPointF &p) {
    for (size_t i = rects.size(); i-- > 0;)
        if (rects[i].contains(p)) return i;
    return std::nullopt;
}

std::optional<size_t> first(const std::vector<QRectF> &rects, const QPointF &p) {
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(p)) return i;
    return std::nullopt;
}

std::optional<int> cornerAt(const QRectF &b, const QPointF &p) {
    const QPointF corners[] = {b.topLeft(), b.topRight(), b.bottomRight(), b.bottomLeft()};
    for (int i = 0; i < 4; ++i)
        if (std::hypot(corners[i].x() - p.x(), corners[i].y() - p.y()) <= handleRadius) return i;
    return std::nullopt;
}

std::optional<std::pair<double, double>> snap(const std::vector<double> &edges, const std::vector<double> &targets,
                                              double scale) {
    std::optional<std::pair<double, double>> best;
    const double reach = snapDistance / scale;
    for (double target : targets)
        for (double edge : edges) {
            const double offset = target - edge;
            if (std::abs(offset) > reach) continue;
            if (!best || std::abs(offset) < std::abs(best->first)) best = std::make_pair(offset, target);
        }
    return best;
}

QRectF resized(const QRectF &start, int corner, double dx, double dy) {
    const QPointF corners[] = {start.topLeft(), start.topRight(), start.bottomRight(), start.bottomLeft()};
    const QPointF a = corners[(corner + 2) % 4];
    const QPointF v = corners[corner] - a;
    double f = ((v.x() + dx) * v.x() + (v.y() + dy) * v.y()) / (v.x() * v.x() + v.y() * v.y());
    f = std::min(f, largestFactor);
    f = std::max(f, std::max(smallestSide / start.width(), smallestSide / start.height()));
    const QPointF b = a + v * f;
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QSizeF(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
}

std::optional<QRectF> swapBadgeRect(double titleWidth, const QRectF &pieceRect, const QRectF &bounds) {
    const QRectF visible = pieceRect.intersected(bounds.adjusted(4, 4, -4, -4));
    if (visible.isEmpty() || visible.width() < 42 || visible.height() < 42) return std::nullopt;
    double w = std::ceil(titleWidth) + 34;
    if (visible.width() < w + 16) w = 26;
    return QRectF(visible.right() - w - 8, visible.top() + 8, w, 26);
}

} // namespace tessaron::BoardGeometry
