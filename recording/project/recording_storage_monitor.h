#pragma once

#include <optional>

namespace tessaron {

// Decides from the free space, once a second, whether a recording must stop
// now, after a short countdown, or not at all; the countdown only ends with
// the stop or with space clearly above the soft floor.
struct RecordingStorageMonitor {
    struct Decision {
        enum class Kind { countdown, clear, stop };
        Kind kind = Kind::clear;
        int seconds = 0; // 1...5 for a countdown
        bool operator==(const Decision &) const = default;
    };

    std::optional<double> deadline;
    std::optional<double> lastTime;
    bool stopped = false;

    Decision check(std::optional<long long> capacity, double now);
};

} // namespace tessaron
