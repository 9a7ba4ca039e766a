#pragma once

struct xcb_connection_t;

namespace tessaron::platform {

// The process's own connection to the X server named by $DISPLAY, opened on
// first use and kept for the process; none when there is no X11 display
// (Wayland-only session, headless run, tests on the offscreen platform).
// Main thread only.
xcb_connection_t *x11Connection();

// The root window of the default screen, 0 without a connection.
unsigned int x11RootWindow();

} // namespace tessaron::platform
