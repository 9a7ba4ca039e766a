#include "selection/selection_gesture.h"

#include <QLineF>

#include <algorithm>

namespace tessaron {

using platform::SelectionInputEvent;
namespace Mods = platform::SelectionModifiers;

bool isKeyboardSelectionKey(quint16 keyCode) {
    switch (keyCode) {
    case 115: // Home
    case 116: // Page Up
    case 119: // End
    case 121: // Page Down
    case 123: // Left
    case 124: // Right
    case 125: // Down
    case 126: // Up
        return true;
    default:
        return false;
    }
}

SelectionGestureDecision decideGlobalEvent(const SelectionInputEvent &event, SelectionGestureState &state,
                                           bool trackingMenu, bool toolbarEnabled) {
    using D = SelectionGestureDecision;
    if (event.type == SelectionInputEvent::Type::flagsChanged) return D::refreshWatching;
    if (trackingMenu) return D::ignore;
    if (!toolbarEnabled) return D::dismiss;
    switch (event.type) {
    case SelectionInputEvent::Type::keyUp:
        if ((event.modifiers & Mods::shift) && isKeyboardSelectionKey(event.keyCode)) return D::schedule;
        // Select-all by the key's symbol, so it follows the layout.
        if ((event.modifiers & Mods::command) && event.character == QLatin1String("a")) return D::schedule;
        return D::ignore;
    case SelectionInputEvent::Type::leftUp: {
        const bool multiple = event.clickCount >= 2;
        if (!state.mouseDown) return multiple ? D::schedule : D::ignore;
        const double distance = QLineF(*state.mouseDown, event.pointer).length();
        state.mouseDown.reset();
        return distance > 3 || multiple ? D::schedule : D::ignore;
    }
    case SelectionInputEvent::Type::leftDown:
        state.mouseDown = event.pointer;
        return D::dismiss;
    case SelectionInputEvent::Type::rightDown:
    case SelectionInputEvent::Type::keyDown:
    case SelectionInputEvent::Type::scrollWheel:
        return D::dismiss;
    case SelectionInputEvent::Type::flagsChanged:
    case SelectionInputEvent::Type::primarySelection: // not a gesture: the coordinator reads it itself
        break;
    }
    return D::ignore;
}

namespace {
// A line of text as tall as this is still cleared when the pointer stood at its top.
constexpr double lineAllowance = 16;
} // namespace

bool boundsAgreeWithDrag(const QRectF &bounds, const SelectionAnchor &drag) {
    const double lower = drag.point.y() - lineAllowance;
    const double upper = lower - (drag.span - 2 * lineAllowance);
    return upper >= bounds.top() - lineAllowance && lower <= bounds.bottom() + lineAllowance;
}

SelectionAnchor selectionDragAnchor(QPointF press, QPointF release) {
    const double lower = std::max(press.y(), release.y());
    const double upper = std::min(press.y(), release.y());
    return {{(press.x() + release.x()) / 2, lower + lineAllowance}, lower - upper + 2 * lineAllowance};
}

} // namespace tessaron
