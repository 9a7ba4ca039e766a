#pragma once

namespace tessaron {

// At launch: the selection assistant reads the accessibility permission of
// the permission model and leaves the capture overlay alone.
void installSelectionAssistant();

} // namespace tessaron
