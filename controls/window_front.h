#pragma once

class QWidget;

namespace tessaron {

// Brings a top-level window to the front as the user expects of a command
// that opens it: shown, restored when minimised (its maximised or
// full-screen state kept), raised and activated, under an EWMH window
// manager through the window manager itself.
void bringWindowToFront(QWidget *window);

} // namespace tessaron
