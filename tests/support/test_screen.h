#pragma once

// The screen of a test program, as the application picks it: one source for
// the whole program, made on first use. Inline, as benchmarks use it without
// the support library.

#include "platform/screen_source.h"

#include <memory>

namespace tessaron::testing {

inline platform::ScreenSource &testScreen() {
    static const std::unique_ptr<platform::ScreenSource> source = platform::makeScreenSource();
    return *source;
}

} // namespace tessaron::testing
