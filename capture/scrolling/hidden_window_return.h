#pragma once

// How a window of ours that a capture hid while it ran comes back at its
// end: the scrolling capture's hidden windows, the recorder's workspace.

#include "controls/window_front.h"
#include "platform/screen_source.h"
#include "platform/wayland/compositor_windows.h"

#include <QWidget>

namespace tessaron {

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
