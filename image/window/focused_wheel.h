#pragma once

class QWidget;

namespace tessaron {

// Sliders, spin boxes and pop-up lists under `root` take the mouse wheel only
// while they have the keyboard focus: scrolling a panel past them scrolls the
// panel and edits nothing. A control takes the focus by a click or Tab, never
// by the wheel.
void takeWheelOnlyWhenFocused(QWidget *root);

} // namespace tessaron
