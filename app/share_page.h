#pragma once

namespace tessaron {

// Puts the local share on the workspace window's sharing page.
void installSharePage();

} // namespace tessaron
