#pragma once

#include <cstdlib>
#include <string_view>

namespace tessaron::testing {

// How a test that cannot start its desktop session begins its skip message.
inline constexpr std::string_view kNoSessionSkip = "no Wayland session: ";
// How a GNOME Shell session's reasons begin, after that.
inline constexpr std::string_view kGnomeReason = "GNOME Shell session: ";

// The switch that makes a skip of `message` a failure, when it is set to 1:
// TESSARON_REQUIRE_GNOME for GNOME Shell's sessions, TESSARON_REQUIRE_WAYLAND
// for the others; null when that switch is not set.
inline const char *sessionRequiredBy(std::string_view message) {
    const bool gnome =
        message.starts_with(kNoSessionSkip) && message.substr(kNoSessionSkip.size()).starts_with(kGnomeReason);
    const char *name = gnome ? "TESSARON_REQUIRE_GNOME" : "TESSARON_REQUIRE_WAYLAND";
    const char *value = std::getenv(name);
    return value && std::string_view(value) == "1" ? name : nullptr;
}

} // namespace tessaron::testing
