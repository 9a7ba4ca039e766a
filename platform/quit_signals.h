#pragma once

// SIGTERM (what a log-out or a service manager sends), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal gone) end the application the way its
// Quit command does, so the quit-time clean-up runs: the handler only writes
// to a pipe, and the event loop reads it and calls the given function on the
// main thread.

#include <functional>

namespace tessaron::platform::QuitSignals {

// Installs the handlers once (later calls replace the function). False when
// the pipe or a handler cannot be set up; the signals then keep their
// default action.
bool install(std::function<void()> onQuitSignal);

} // namespace tessaron::platform::QuitSignals
