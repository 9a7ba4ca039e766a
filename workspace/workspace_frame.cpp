#include "workspace/workspace_frame.h"

#include <algorithm>

namespace tessaron {

QRectF fittedWorkspaceFrame(const std::optional<QRectF> &restored, bool migrating, const QRectF &v, double t) {
    const QRectF inset = v.adjusted(24, 24, -24, -24);
    const double minW = std::min(inset.width(), 860.0);
    const double minH = std::min(inset.height(), 560.0 + t);
    const double prefW = std::min(std::max(minW, std::min(0.82 * v.width(), 980.0)), inset.width());
    const double prefH = std::min(std::max(minH, std::min(0.84 * v.height(), 620.0 + t)), inset.height());

    double w = prefW;
    double h = prefH;
    if (restored && migrating) {
        w = std::min(prefW, restored->width());
        h = std::min(prefH, restored->height());
    } else if (restored) {
        w = restored->width();
        h = restored->height();
    }
    w = std::clamp(w, minW, std::max(minW, inset.width()));
    h = std::clamp(h, minH, std::max(minH, inset.height()));

    double x;
    double y;
    const bool centre = !restored || (migrating && QSizeF(w, h) != restored->size());
    if (centre) {
        x = v.center().x() - w / 2;
        y = v.center().y() - h / 2;
    } else {
        x = restored->x();
        y = restored->y();
    }
    x = std::min(std::max(x, inset.left()), inset.right() - w);
    y = std::min(std::max(y, inset.top()), inset.bottom() - h);
    return QRectF(x, y, w, h);
}

QSizeF workspaceMinimumContentSize(const QRectF &v, double t) {
    const QRectF inset = v.adjusted(24, 24, -24, -24);
    return QSizeF(std::min(inset.width(), 640.0), std::min(inset.height() - t, 560.0));
}

} // namespace tessaron
