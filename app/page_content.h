#pragma once

namespace tessaron {

// Gives the workspace window the pages the shell owns (the shortcut settings
// on the settings page).
void installPageContent();

} // namespace tessaron
