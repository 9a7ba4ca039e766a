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

// Asks the window manager to activate `window` (restoring it when
// minimised) as a pager or task bar asks (EWMH _NET_ACTIVE_WINDOW): window
// managers refuse an application's own request when they take it for focus
// stealing. Nothing without a connection.
void x11RequestActivation(unsigned int window);

} // namespace tessaron::platform
