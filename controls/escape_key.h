#pragma once

// Esc that closes a window or a view from anywhere in it. A window shortcut
// alone misses the Esc typed as the desktop hands a just-shown window the
// keyboard: the toolkit reads that key before it counts the window active,
// so no shortcut fires and the key reaches the window's widgets instead.
// Such an Esc, left unused by the widget with the focus, acts all the same.

#include <functional>

class QWidget;

namespace tessaron {

// Runs `act` on Esc (no modifiers) typed in `within` or any widget in it.
// Both the shortcut and the watch are children of `within`.
void onEscape(QWidget *within, std::function<void()> act);

} // namespace tessaron
