#pragma once

#include "tests/support/required_session.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessaron::testing {

// Where a desktop session or the OCR models are required (CI sets
// TESSARON_REQUIRE_WAYLAND=1 for sway, TESSARON_REQUIRE_GNOME=1 for GNOME Shell
// and TESSARON_REQUIRE_MODELS=1), a test that skipped for want of one fails:
// a quiet skip there would hide that none of its paths ran. The failure is added before the result is printed, so the
// runner reads a failure: ctest counts a test that printed "[  SKIPPED ]" as skipped whatever its exit status.
class RequiredSessions final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override {
        const ::testing::TestResult &result = *info.result();
        if (!result.Skipped()) return;
        for (int p = 0; p < result.total_part_count(); ++p) {
            const ::testing::TestPartResult &part = result.GetTestPartResult(p);
            const std::string_view message(part.message());
            if (!part.skipped()) continue;
            const char *required = sessionRequiredBy(message);
            if (!required) continue;
            ADD_FAILURE_AT(part.file_name() ? part.file_name() : "", part.line_number())
                << required << "=1 makes this skip a failure: " << message;
            return;
        }
    }
};

// Every test program calls this after InitGoogleTest and before its tests
// run; the session check refuses a test main that does not. Its end is heard
// before the printer's, which hears ends last first.
inline void requireSessionsWhereSet() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RequiredSessions);
}

} // namespace tessaron::testing
