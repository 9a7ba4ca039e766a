#pragma once

#include "recording/project/video_overlay.h"

#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

// A source range of a recording, in seconds.
struct RecordingSpan {
    double start = 0;
    double end = 0;
    RecordingSpan() = default;
    RecordingSpan(double start, double end) : start(start), end(end) {}
    double duration() const { return end - start; }
    bool contains(double t) const { return start <= t && t < end; }
    bool operator==(const RecordingSpan &) const = default;
};

// The user's non-destructive changes to a recording; stored values are used
// exactly or rejected, only the trim handles clamp.
struct RecordingEdit {
    double start = 0;
    std::optional<double> end;
    double speed = 1;
    bool muted = false;
    std::vector<VideoOverlay> overlays;
    std::vector<RecordingSpan> removedRanges;
    std::vector<double> splitPoints;
    VideoPresentation presentation = VideoPresentation::original;

    void validateOverlays(double duration) const;
    // The trimmed source range [first, second).
    std::pair<double, double> range(double duration) const;
    void moveStart(double t, double duration);
    void moveEnd(double t, double duration);

    bool operator==(const RecordingEdit &) const = default;
};

// Kept source ranges of an edit and the mapping between source and output time.
struct RecordingTimeMap {
    std::vector<RecordingSpan> spans;
    double speed = 1;

    RecordingTimeMap() = default;
    // Throws RecordingError::invalidEdit.
    RecordingTimeMap(const RecordingEdit &edit, double duration);
    static std::vector<RecordingSpan> normalized(const std::vector<RecordingSpan> &ranges, double duration);

    double duration() const;
    double sourceTime(double output) const;
    double outputTime(double source) const;
    std::vector<RecordingSpan> clips(const std::vector<double> &splitPoints) const;

    bool operator==(const RecordingTimeMap &) const = default;
};

} // namespace tessaron
