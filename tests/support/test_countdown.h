#pragma once

// The countdown of a test program, as the application has one: every
// capture a test starts cancels it. Its end starts nothing; a test that lets
// a countdown end makes its own. Inline, as benchmarks use it without the
// support library.

#include "capture/session/delayed_capture.h"

namespace tessaron::testing {

// Made on first use; it outlives the application object, as the application's does.
inline DelayedCapture &testCountdown() {
    static DelayedCapture *delayed = new DelayedCapture([] {});
    return *delayed;
}

} // namespace tessaron::testing
