#pragma once

#include "tests/support/test_environment.h"

namespace tessaron::testing {
class VirtualDisplay;
// The private X server of this test run, none when Xvfb is not available.
VirtualDisplay *display();
} // namespace tessaron::testing
