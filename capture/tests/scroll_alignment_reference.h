#pragma once

// The alignment search done pair by pair, without any precomputed tables:
// what the fast search must answer on every input.

#include "capture/scrolling/scroll_alignment.h"

#include <optional>
#include <vector>

namespace tessaron::reference {

double meanDifference(const ScrollFrameSample &a, const ScrollFrameSample &b);
bool differencesSpread(const ScrollFrameSample &a, const ScrollFrameSample &b);
bool frameChanged(const ScrollFrameSample &a, const ScrollFrameSample &b);
std::optional<ScrollAlignment> alignFrames(const ScrollFrameSample &a, const ScrollFrameSample &b,
                                           ScrollAlignOptions options = {},
                                           const ScrollMotionRegions *regionsA = nullptr,
                                           const ScrollMotionRegions *regionsB = nullptr,
                                           ScrollAlignTrace *trace = nullptr);
std::vector<std::uint8_t> preparePlane(const ScrollFrameSample &sample, bool gradient);

} // namespace tessaron::reference
