#pragma once

// Launch work the first window does not need waits until that window's first
// frame is on the screen (or a few seconds, when no window shows).

#include <functional>

namespace tessaron {

// Runs `work` on the main thread once the first frame of a window is out, each
// piece in turn as an event of its own; at once, queued, when that has passed.
void runAfterFirstFrame(std::function<void()> work);

// With TESSARON_LAUNCH_MARKS set, writes to stderr the milliseconds since the
// process started at which the launch reached `step`; nothing otherwise.
void launchMark(const char *step);

} // namespace tessaron
