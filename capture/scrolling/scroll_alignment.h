#pragma once

// Comparing two grey samples of one screen region: do they show the same
// content, and by how many rows did the content move up between them.

#include "capture/scrolling/scroll_frame_sample.h"

#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

struct ScrollAlignOptions {
    bool lowerBand = false; // compare only the lower part of each frame
    bool stillOnly = false; // test the zero shift only
    bool gradient = false;  // compare horizontal-gradient planes
};

struct ScrollAlignment {
    int offset = 0; // rows the content moved up from A to B
    int footer = 0; // rows of a fixed bar at the bottom of the frame
    bool operator==(const ScrollAlignment &) const = default;
};

// What one search scored, in the order it scored it: the fixed bars, the
// finite coarse scores by shift and the verdicts of the fine, quarter-row
// and still tests. Two searches that agree on it agree on the answer.
struct ScrollAlignTrace {
    struct Verdict {
        int offset = 0;
        double score = 0;
        double mismatch = 0;
        bool operator==(const Verdict &) const = default;
    };
    int header = 0;
    int footer = 0;
    std::vector<std::pair<int, double>> coarse;
    std::vector<Verdict> verdicts;
    bool operator==(const ScrollAlignTrace &) const = default;
};

// Mean absolute difference of every third byte; +infinity for different sizes.
double meanDifference(const ScrollFrameSample &a, const ScrollFrameSample &b);
// Strong differences (9 grey levels or more, at two pixels or more of a row)
// in three rows or more of at least five of sixteen bands of rows: a change
// that runs down the frame, as scrolled lines of text give, rather than a
// blinking caret or a small animation.
bool differencesSpread(const ScrollFrameSample &a, const ScrollFrameSample &b);
// Same content unless the differences spread over the frame or pass the
// tolerances of rendering noise.
bool frameChanged(const ScrollFrameSample &a, const ScrollFrameSample &b);
std::optional<ScrollAlignment> alignFrames(const ScrollFrameSample &a, const ScrollFrameSample &b,
                                           ScrollAlignOptions options = {},
                                           const ScrollMotionRegions *regionsA = nullptr,
                                           const ScrollMotionRegions *regionsB = nullptr,
                                           ScrollAlignTrace *trace = nullptr);

// The plane the comparisons read: vertically smoothed grey, or the smoothed
// horizontal gradient around 128.
std::vector<std::uint8_t> preparePlane(const ScrollFrameSample &sample, bool gradient);

} // namespace tessaron
