#include "recording/project/recording_storage_monitor.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

RecordingStorageMonitor::Decision RecordingStorageMonitor::check(std::optional<long long> capacity, double now) {
    using Kind = Decision::Kind;
    if (stopped) return {Kind::stop};
    double t;
    if (std::isfinite(now))
        t = lastTime ? std::max(now, *lastTime) : now;
    else
        t = lastTime.value_or(0);
    lastTime = t;
    if (capacity) {
        if (*capacity <= 128000000) {
            stopped = true;
            return {Kind::stop};
        }
        if (*capacity > 768000000) {
            deadline.reset();
            return {Kind::clear};
        }
        if (!deadline && *capacity <= 512000000) deadline = t + 5;
    }
    if (!deadline) return {Kind::clear};
    if (t >= *deadline) {
        stopped = true;
        return {Kind::stop};
    }
    return {Kind::countdown, int(std::clamp(std::ceil(*deadline - t), 1.0, 5.0))};
}

} // namespace tessaron
