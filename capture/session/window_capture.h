#pragma once

// One window's own pixels, covered parts included, where a compositing
// manager keeps every top-level window in a pixmap of its own.

#include <QImage>
#include <QSize>

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

// True while some client owns the compositing-manager selection of the
// default screen (_NET_WM_CM_Sn).
bool compositingManagerRunning(platform::ScreenSource &screen);

// The pixels of the window with this id (a client window of the stacking
// list; its frame is taken when the window manager reparented it), through
// XComposite. Null when the window is gone or not redirected, or when its
// frame's size is not `frame` logical points at `scale`.
QImage captureWindowImage(platform::ScreenSource &screen, quint32 windowID, const QSize &frame, qreal scale);

} // namespace tessaron
