#pragma once

// Where a window of ours stands on a frame of the whole screen, found by its
// own pixels: a compositor that places our windows itself (GNOME) tells us
// nothing of where it put them, and one put over the region would be in
// every frame of a scrolling capture.

#include <QImage>
#include <QRect>

#include <optional>

namespace tessaron {

// The place of `window` (its pixels, as it last drew itself) in `screen`,
// both in device pixels. Rows that drew otherwise since (a label that
// changed) are allowed, so long as most rows are the window's; a window cut
// by the screen's edge is not looked for. Only places where the window
// would overlap `over` are tried (the whole screen where it is empty).
std::optional<QRect> windowOnScreen(const QImage &screen, const QImage &window, const QRect &over = {});

} // namespace tessaron
