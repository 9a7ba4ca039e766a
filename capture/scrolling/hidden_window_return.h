#pragma once

// How a window of ours that a capture hid while it ran comes back at its
// end: the scrolling capture's hidden windows, the recorder's workspace.

#include "controls/window_front.h"
#include "platform/screen_source.h"
#include "platform/wayland/compositor_windows.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace tessaron {

// A window of ours a capture hides while it runs, and shows again.
// One we minimised ourselves (a capture's before) Qt takes for shown on
// Wayland: hidden and shown again, it would come back unminimised. A
// window-modal dialog is a sheet to Qt: left, it would stay over the
// region, and over nothing once its window came back minimised.
inline bool hiddenDuringCapture(const QWidget *widget) {
    return widget->isVisible() && widget->isWindow() && !windowMinimised(widget) &&
           !(widget->windowFlags() & (Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint)) &&
           (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog ||
            widget->windowType() == Qt::Sheet);
}

// The hidden windows in the order they come back: each after the window it
// stands over (a card before its sheet). A dialog mapped before its parent
// has none at the compositor, which then puts the parent over it.
inline void orderForReturn(QList<QPointer<QWidget>> &windows) {
    const auto depth = [](const QWidget *widget) {
        int n = 0;
        for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) n += w->isWindow();
        return n;
    };
    windows.removeIf([](const QPointer<QWidget> &widget) { return !widget; });
    std::stable_sort(windows.begin(), windows.end(),
                     [&](const QPointer<QWidget> &a, const QPointer<QWidget> &b) { return depth(a) < depth(b); });
}

// `keyboardWasOurs`: a window of ours had the keyboard as the capture began
// (before its overlay or the desktop's dialog took it). Where it had not,
// and the compositor gives the keyboard to every window that maps with no
// way to hand it back (mutter: it names no window that has it), the window
// comes back minimised: in the desktop's window list again, and the user's
// window keeps the keyboard; the roads that bring it forward later map it
// anew (see bringWindowToFront()). Elsewhere it is shown. True where shown.
inline bool showHiddenWindowAgain(QWidget &window, bool keyboardWasOurs, const platform::ScreenSource &screen) {
    if (!keyboardWasOurs && screen.offers(platform::ScreenCapability::focusesWhatMaps) &&
        !platform::focusedCompositorView()) {
        showWindowMinimised(&window);
        return false;
    }
    window.show();
    return true;
}

} // namespace tessaron
