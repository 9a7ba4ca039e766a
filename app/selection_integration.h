#pragma once

#include "selection/selection_coordinator.h"

namespace tessaron {

// What the selection assistant asks of the application: the permission
// model's accessibility, whether the overlay is open or the screen busy.
SelectionHooks selectionHooks();
// The studio's side of saving a selected passage: a new work, or the
// passage appended to a work's newest version while nobody edits it.
SelectionStudioHooks selectionStudioHooks();
// The application's selection assistant, reading the desktop and the
// accessibility permission of the permission model.
SelectionCoordinator &selectionCoordinator();
// The application's one set of selection preferences (pause, trigger,
// excluded applications), kept in the standard defaults.
SelectionPreferences &selectionPreferences();
// Another first-run notice holds the screen's corner for this long (none:
// until released): the accessibility card waits its turn meanwhile.
void holdSelectionNotice(int milliseconds);
void releaseSelectionNotice();
// The accessibility card is on screen: other notices wait for it to go.
bool selectionNoticeShowing();

} // namespace tessaron
