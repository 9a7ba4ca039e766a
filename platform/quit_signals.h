#pragma once

// SIGTERM (what a log-out or a service manager sends), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal gone) end the application: the handler
// only writes to a pipe; a thread of its own reads it and hands the request
// to the main thread, so it is seen even while the main thread is busy. The
// session that sends them follows with SIGKILL a few seconds later: when the
// main thread has not ended the process within `grace`, the thread runs
// `onStuck` (which must not touch the main thread's objects) and lets the
// signal take its default action.

#include <chrono>
#include <functional>

namespace tessaron::platform::QuitSignals {

inline constexpr std::chrono::milliseconds defaultGrace{4'500};

// Installs the handlers once (later calls replace the functions).
// `onQuitSignal` runs on the main thread. False when the pipe, the thread or
// a handler cannot be set up; the signals then keep their default action.
bool install(std::function<void()> onQuitSignal, std::function<void()> onStuck = {},
             std::chrono::milliseconds grace = defaultGrace);

} // namespace tessaron::platform::QuitSignals
