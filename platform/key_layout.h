#pragma once

#include <QString>

#include <optional>

namespace tessaron::platform {

// Stored shortcuts keep macOS virtual key codes (layout-independent key
// positions). These map them to and from X11 keycodes (evdev + 8) and ask
// the current keyboard layout for the character a key yields.

std::optional<quint8> x11KeyCodeForMacKeyCode(quint16 macKeyCode);
std::optional<quint16> macKeyCodeForX11KeyCode(quint32 x11KeyCode);

// The character of the key on the current ASCII-capable layout, without
// modifiers; empty when the layout gives none. Uses the X server's keymap
// when there is a display, else the layout named by the XKB_DEFAULT_*
// environment (default "us").
QString keyCharacter(quint16 macKeyCode);

// Drops the cached keymap (after a layout change).
void reloadKeyLayout();

} // namespace tessaron::platform
