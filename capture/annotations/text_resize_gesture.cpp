#include "capture/annotations/text_resize_gesture.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

TextResizeGesture TextResizeGesture::begin(const PaintItem &item, TextResizeHandle handle) {
    TextResizeGesture g;
    g.handle = handle;
    g.rect = item.contentRect();
    g.fontSize = item.fontSize;
    g.width = item.textWidth;
    g.stickerTransform = item.stickerTransform();
    return g;
}

void TextResizeGesture::apply(PaintItem &item, const QPointF &P, const QRectF &B) const {
    const bool left = TextResizeHandles::isLeftSide(handle);
    const bool top = TextResizeHandles::isTop(handle);
    const QRectF &R = rect;

    if (PaintKinds::isRegion(item.kind())) {
        const QPointF A(left ? R.right() : R.left(), top ? R.bottom() : R.top());
        double x = left ? std::min(P.x(), A.x() - 12) : std::max(P.x(), A.x() + 12);
        double y = top ? std::min(P.y(), A.y() - 12) : std::max(P.y(), A.y() + 12);
        x = std::clamp(x, B.left(), std::max(B.left(), B.right()));
        y = std::clamp(y, B.top(), std::max(B.top(), B.bottom()));
        item.points = {QPointF(std::min(x, A.x()), std::min(y, A.y())),
                       QPointF(std::max(x, A.x()), std::max(y, A.y()))};
        return;
    }

    if (item.kind() == PaintKind::text && (handle == TextResizeHandle::left || handle == TextResizeHandle::right)) {
        double w;
        if (handle == TextResizeHandle::left) {
            w = std::max(20.0, std::min(R.right() - P.x(), R.right() - B.left()));
            item.points[0] = QPointF(R.right() - w, R.top());
        } else {
            w = std::max(20.0, std::min(P.x() - R.left(), B.right() - R.left()));
            item.points[0] = QPointF(R.left(), R.top());
        }
        item.textWidth = w;
        return;
    }

    const QPointF A(left ? R.right() : R.left(), top ? R.bottom() : R.top());
    QPointF H;
    switch (handle) {
    case TextResizeHandle::topLeft:
        H = R.topLeft();
        break;
    case TextResizeHandle::topRight:
        H = R.topRight();
        break;
    case TextResizeHandle::bottomLeft:
        H = R.bottomLeft();
        break;
    case TextResizeHandle::bottomRight:
        H = R.bottomRight();
        break;
    case TextResizeHandle::left:
        H = QPointF(R.left(), R.center().y());
        break;
    case TextResizeHandle::right:
        H = QPointF(R.right(), R.center().y());
        break;
    }
    const QPointF D = H - A;
    const double D2 = QPointF::dotProduct(D, D);
    if (!(D2 > 0)) return;
    const double hx = left ? A.x() - B.left() : B.right() - A.x();
    const double vy = top ? A.y() - B.top() : B.bottom() - A.y();

    if (item.kind() == PaintKind::sticker) {
        const QPointF A1 = stickerTransform.map(A), H1 = stickerTransform.map(H);
        const double s = QPointF::dotProduct(P - A1, H1 - A1) / D2;
        double upper = 512 / R.width();
        for (const QPointF &corner : {R.topLeft(), R.topRight(), R.bottomLeft(), R.bottomRight()}) {
            const QPointF delta = stickerTransform.map(corner) - A1;
            if (delta.x() > 0) upper = std::min(upper, (B.right() - A1.x()) / delta.x());
            if (delta.x() < 0) upper = std::min(upper, (B.left() - A1.x()) / delta.x());
            if (delta.y() > 0) upper = std::min(upper, (B.bottom() - A1.y()) / delta.y());
            if (delta.y() < 0) upper = std::min(upper, (B.top() - A1.y()) / delta.y());
        }
        const double lower = std::min(R.width(), 16.0) / R.width();
        const double scale = std::min(std::max(s, lower), std::max(upper, lower));
        item.stickerSize = R.width() * scale;
        const QPointF centre = A1 + scale * (R.center() - A1);
        item.points[0] = centre - QPointF(item.stickerSize / 2, item.stickerSize / 2);
        return;
    }

    if (item.kind() == PaintKind::number || item.kind() == PaintKind::text) {
        const double s = QPointF::dotProduct(P - A, D) / D2;
        const double lower = item.kind() == PaintKind::number ? 8 / fontSize : std::max(8 / fontSize, 20 / width);
        const double upper = std::max(lower, std::min({hx / R.width(), 144 / fontSize, vy / R.height()}));
        const double scale = std::min(std::max(s, lower), upper);
        item.fontSize = fontSize * scale;
        if (item.kind() == PaintKind::number) {
            const double r = std::max(6.0, 0.75 * item.fontSize);
            item.points[0] = QPointF(left ? A.x() - r : A.x() + r, top ? A.y() : A.y() + 2.6 * r);
        } else {
            item.textWidth = width * scale;
            const double h = item.measuredTextHeight();
            item.points[0] = QPointF(left ? A.x() - item.textWidth : A.x(), top ? A.y() - h : A.y());
        }
    }
}

} // namespace tessaron
