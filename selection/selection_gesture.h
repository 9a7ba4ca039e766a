#pragma once

// Which input in another application asks for the selection toolbar: a drag
// of more than 3 points or a multiple click of the left button, Shift with a
// navigation key, Ctrl+A (by the key's symbol); and which input dismisses it.
// Pure rules, no clock and no platform.

#include "platform/selection_input.h"

#include <QPointF>

#include <optional>

namespace tessaron {

enum class SelectionGestureDecision { ignore, schedule, dismiss, refreshWatching };

struct SelectionGestureState {
    // Where the last left press in another application was; cleared by the next left release.
    std::optional<QPointF> mouseDown;
};

// Mac key codes of Home, Page Up, End, Page Down, Left, Right, Down and Up.
bool isKeyboardSelectionKey(quint16 keyCode);

// Decides one event of another application, updating `state` (the press).
SelectionGestureDecision decideGlobalEvent(const platform::SelectionInputEvent &event, SelectionGestureState &state,
                                           bool trackingMenu, bool toolbarEnabled);

} // namespace tessaron
