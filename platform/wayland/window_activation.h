#pragma once

class QWidget;

namespace tessaron::platform {

// Asks the Wayland compositor to give `window` (shown) the keyboard, through
// xdg-activation with a token the program asks for itself: the way left to
// bring a window forward while another program has the keyboard, where no
// layer shell lets a window of ours hold it. The compositor may refuse (it
// may only mark the window as wanting attention, as GNOME does for a token
// of no recent input). False where the session is not Wayland, the
// compositor offers no xdg-activation, or the window has no surface yet.
bool requestActivation(QWidget *window);

// Returns once the Wayland compositor has handled every request the program
// made so far (a surface destroyed, say): what it tells afterwards over
// another channel is of then. Nothing where the session is not Wayland.
void waitForCompositor();

} // namespace tessaron::platform
