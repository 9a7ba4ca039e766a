#pragma once

// The session and power state a review model waits for, of the test's own:
// runtime preferences of the test's own and a session watcher on the
// process's buses.

#include "platform/session_events.h"
#include "tests/support/test_runtime.h"

namespace tessaron::testing {

struct ReviewMachine {
    TestRuntime own;
    RuntimePreferences &runtime = own.preferences;
    SessionEvents session;
};

} // namespace tessaron::testing
