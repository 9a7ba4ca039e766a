#pragma once

// Comparing two grey samples of one screen region: do they show the same
// content, and by how many rows did the content move up between them.

#include "capture/scrolling/scroll_frame_sample.h"

#include <optional>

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

// Mean absolute difference of every third byte; +infinity for different sizes.
double meanDifference(const ScrollFrameSample &a, const ScrollFrameSample &b);
bool frameChanged(const ScrollFrameSample &a, const ScrollFrameSample &b);
std::optional<ScrollAlignment> alignFrames(const ScrollFrameSample &a, const ScrollFrameSample &b,
                                           ScrollAlignOptions options = {},
                                           const ScrollMotionRegions *regionsA = nullptr,
                                           const ScrollMotionRegions *regionsB = nullptr);

// The plane the comparisons read: vertically smoothed grey, or the smoothed
// horizontal gradient around 128.
std::vector<std::uint8_t> preparePlane(const ScrollFrameSample &sample, bool gradient);

} // namespace tessaron
