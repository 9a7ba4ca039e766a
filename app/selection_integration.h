#pragma once

#include "selection/selection_coordinator.h"

namespace tessaron {

// At launch: the selection assistant's capture reaches the studio.
void installSelectionAssistant();
// What the selection assistant asks of the application: the permission
// model's accessibility, whether the overlay is open or the screen busy.
SelectionHooks selectionHooks();
// The application's selection assistant, reading the desktop and the
// accessibility permission of the permission model.
SelectionCoordinator &selectionCoordinator();

} // namespace tessaron
