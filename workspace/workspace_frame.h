#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tessaron {

// The frame of the workspace window on a screen whose available area is
// `visibleFrame`: a restored frame kept inside the area inset by 24, at least
// the minimum size; with nothing restored a preferred size, centred. While the
// one-time compact fitting is pending (`migrating`) a restored frame shrinks
// to the preferred size once and is re-centred when its size changed.
QRectF fittedWorkspaceFrame(const std::optional<QRectF> &restored, bool migrating, const QRectF &visibleFrame,
                            double titleBarHeight);

// The window's minimum content size on that screen: 640 x 560, or less on a
// small screen (its available size less 48, and less the title bar for the
// height). 640 wide fits half of a 1366 px screen, where a tiling window
// manager puts two windows side by side.
QSizeF workspaceMinimumContentSize(const QRectF &visibleFrame, double titleBarHeight);

} // namespace tessaron
