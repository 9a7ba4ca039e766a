#pragma once

// Which input in another application asks for the selection toolbar: a drag
// of more than 3 points or a multiple click of the left button, Shift with a
// navigation key, Ctrl+A (by the key's symbol); and which input dismisses it.
// Pure rules, no clock and no platform.

#include "platform/selection_input.h"

#include <QPointF>
#include <QRectF>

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

// Where the toolbar's panel stands against a selection: `point` is the
// middle of the selection's lower edge, `span` the height of its lines above
// that point (see selectionPanelOrigin()).
struct SelectionAnchor {
    QPointF point;
    double span = 0;
};

// The anchor of a selection dragged from `press` to `release` whose bounds
// the application does not tell: centred between the drag's ends, under the
// line of the lower end, and spanning up to the line of the upper one. Each
// end lies somewhere within its line, so a line's height is allowed on each
// side: the panel covers none of the lines the drag went over, whichever way
// it went, and the same drag always places it alike.
SelectionAnchor selectionDragAnchor(QPointF press, QPointF release);

// Whether the bounds an application tells of a selection stand where the
// drag that made it went (`drag`, as selectionDragAnchor gives it): the
// lines of both its ends within them, a line's height allowed. Some
// applications tell the bounds of the whole text field, or its top line
// (Qt's text widgets), instead of the selection's.
bool boundsAgreeWithDrag(const QRectF &bounds, const SelectionAnchor &drag);

} // namespace tessaron
