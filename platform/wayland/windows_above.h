#pragma once

// Windows the program places itself and keeps above the others without
// taking the keyboard (a toolbar beside a selection, pins, countdowns). An X
// window manager does that for the window's flags; a Wayland compositor
// places its windows itself and focuses new ones, unless the window is a
// surface of its layer shell (wlroots' wlr-layer-shell, offered by sway,
// Hyprland and KDE): there such a window is one, on Qt's own connection,
// each time it is shown, at the geometry the program gives it. Main thread
// only.

class QRect;
class QWidget;

namespace tessaron::platform {

enum class AboveKeyboard {
    none,    // never takes the keyboard
    onClick, // takes it when clicked, until the pointer leaves it or a dialog of the program opens
    holds,   // holds it while shown, from whichever window had it, and gives it back when hidden
};

// Readies the session for such windows: once before the application object
// (Qt reads how to treat such windows as it starts), then startWindowsAbove()
// once after it, before its first window shows. Nothing happens where the
// compositor offers no layer shell, or outside a Wayland session.
void prepareWindowsAbove();
void startWindowsAbove();

// Whether keepAbove() gives windows the layer shell's role in this session
// (the Wayland screen source answers placeFloatingWindows from it; features
// ask the source).
bool layerShellStarted();

// Makes `window` (a top-level widget) such a window from its next showing
// on, where the session needs the layer shell for it; false where it does
// not (an X display: the window's flags do) or cannot.
bool keepAbove(QWidget *window, AboveKeyboard keyboard);
// Whether keepAbove() made `window` such a window.
bool keepsAbove(const QWidget *window);
// Changes what such a window does with the keyboard from now on; one changed
// to `none` gives back a keyboard it holds. True when it held one then.
bool setAboveKeyboard(QWidget *window, AboveKeyboard keyboard);

// Limits where `window` (a top-level widget) takes the pointer to `area`, in
// its own coordinates, so that a press elsewhere on it (a drawn shadow)
// reaches the window under it: the input shape on X11, the input region on
// Wayland. An empty area gives the whole window back. Done again after each
// change of the window's flags (they may replace its native window).
void setInputArea(QWidget *window, const QRect &area);

} // namespace tessaron::platform
