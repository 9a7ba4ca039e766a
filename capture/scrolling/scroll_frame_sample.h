#pragma once

// The grey sample of one frame of a scrolling capture and the motion regions
// found between two samples. Samples are at most 192 columns wide and as tall
// as the frame, so one sample row is one frame row.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaron {

struct ScrollFrameSample {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width x height, row 0 at the top

    int at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    bool operator==(const ScrollFrameSample &) const = default;
};

// Cells of a 16 x 12 grid that changed between two samples while the rest
// stood still, and whether the wide changing bands moved sideways.
struct ScrollMotionRegions {
    static constexpr int kColumns = 12;
    static constexpr int kRows = 16;
    int width = 0;
    int height = 0;
    int columns = kColumns;
    int rows = kRows;
    std::array<bool, kColumns * kRows> excluded{};
    bool horizontal = false;

    // A pixel outside the sample has no cell and counts as excluded.
    bool excludes(int x, int y) const;
};

struct ScrollMotionStatus {
    enum class Kind { waiting, none, marqueeSnapshot, dynamicSnapshot };
    Kind kind = Kind::none;
    int seconds = 0; // waiting only, at least 1

    static ScrollMotionStatus waitingFor(int seconds) { return {Kind::waiting, seconds}; }
    bool operator==(const ScrollMotionStatus &) const = default;
};

// Nil when nothing changed, too much changed or the still part is too small.
std::optional<ScrollMotionRegions> detectMotionRegions(const ScrollFrameSample &a, const ScrollFrameSample &b);

} // namespace tessaron
