#pragma once

#include <cstdlib>
#include <string_view>

namespace tessaron::testing {

// How a test that cannot start its desktop session begins its skip message.
inline constexpr std::string_view kNoSessionSkip = "no Wayland session: ";
// How a GNOME Shell session's reasons begin, after that.
inline constexpr std::string_view kGnomeReason = "GNOME Shell session: ";
// How a test that needs the OCR models, and finds them not fetched, begins
// its skip message.
inline constexpr std::string_view kNoModelsSkip = "OCR models not fetched";

// The switch that makes a skip of `message` a failure, when it is set to 1:
// TESSARON_REQUIRE_GNOME for GNOME Shell's sessions, TESSARON_REQUIRE_WAYLAND
// for the others, TESSARON_REQUIRE_MODELS for the OCR models; null when that
// switch is not set or the skip is for none of these.
inline const char *sessionRequiredBy(std::string_view message) {
    const char *name = nullptr;
    if (message.starts_with(kNoModelsSkip))
        name = "TESSARON_REQUIRE_MODELS";
    else if (message.starts_with(kNoSessionSkip))
        name = message.substr(kNoSessionSkip.size()).starts_with(kGnomeReason) ? "TESSARON_REQUIRE_GNOME"
                                                                               : "TESSARON_REQUIRE_WAYLAND";
    if (!name) return nullptr;
    const char *value = std::getenv(name);
    return value && std::string_view(value) == "1" ? name : nullptr;
}

} // namespace tessaron::testing
