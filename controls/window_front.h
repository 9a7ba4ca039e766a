#pragma once

class QWidget;

namespace tessaron {

// Brings a top-level window to the front as the user expects of a command
// that opens it: shown, restored when minimised (its maximised or
// full-screen state kept), raised and activated, under an EWMH window
// manager through the window manager itself. On Wayland a minimised window
// is mapped anew: no request of the protocol takes it out of that state.
void bringWindowToFront(QWidget *window);

// Shows `window` minimised. A Wayland client learns nothing of its window's
// minimised state (Qt takes the window for shown at the compositor's next
// word), so the window is known as minimised here until it is next active
// or hidden, for bringWindowToFront() to map it anew. There a dialog over a
// window shown minimised stays unmapped, known as minimised, until that
// window comes forward.
void showWindowMinimised(QWidget *window);
// Whether `window` is minimised, as far as the program knows (see above).
bool windowMinimised(const QWidget *window);

} // namespace tessaron
