#pragma once

namespace tessaron {

// At launch: the overlay's scrolling action starts a scrolling capture, whose
// result window reaches the image editor and the knowledge workspace.
void installScrollingCapture();

} // namespace tessaron
