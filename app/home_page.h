#pragma once

namespace tessaron {

// Gives the workspace window its home, projects and records pages.
void installHomePages();

} // namespace tessaron
