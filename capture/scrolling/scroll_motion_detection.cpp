#include "capture/scrolling/scroll_frame_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessaron {

bool ScrollMotionRegions::excludes(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return true;
    const int row = std::min(y * rows / height, rows - 1);
    const int column = std::min(x * columns / width, columns - 1);
    return excluded[std::size_t(row * columns + column)];
}

namespace {

constexpr int kCells = ScrollMotionRegions::kColumns * ScrollMotionRegions::kRows;

// Mean smoothed difference of the changed points of the wide bands, B at x
// against A at x + shift; +infinity with fewer than 40 points.
double sidewaysScore(const ScrollFrameSample &a, const ScrollFrameSample &b, const ScrollMotionRegions &regions,
                     const std::array<bool, ScrollMotionRegions::kRows> &wide, int shift) {
    const int w = a.width, h = a.height;
    const int t = h >= 240 ? h / 120 : 2;
    long long sum = 0;
    int count = 0;
    for (int y = 2; y < h - 2; y += t) {
        if (!wide[std::size_t(y * ScrollMotionRegions::kRows / h)]) continue;
        for (int x = 2; x < w - 2; x += 2) {
            const int xs = x + shift;
            if (xs <= 0 || xs >= w - 1 || !regions.excludes(x, y)) continue;
            const int edge = std::max(std::abs(b.at(x, y) - b.at(x + 1, y)), std::abs(a.at(xs, y) - a.at(xs + 1, y)));
            if (edge < 9) continue;
            const int sb = (b.at(x - 1, y) + 2 * b.at(x, y) + b.at(x + 1, y)) / 4;
            const int sa = (a.at(xs - 1, y) + 2 * a.at(xs, y) + a.at(xs + 1, y)) / 4;
            sum += std::abs(sa - sb);
            ++count;
        }
    }
    return count >= 40 ? double(sum) / count : std::numeric_limits<double>::infinity();
}

} // namespace

std::optional<ScrollMotionRegions> detectMotionRegions(const ScrollFrameSample &a, const ScrollFrameSample &b) {
    if (a.width != b.width || a.height != b.height || a.width <= 0 || a.height <= 0) return std::nullopt;
    const int w = a.width, h = a.height;
    constexpr int kRows = ScrollMotionRegions::kRows, kColumns = ScrollMotionRegions::kColumns;
    std::array<bool, kCells> changed{}, textured{};
    for (int r = 0; r < kRows; ++r) {
        const int y0 = r * h / kRows, y1 = (r + 1) * h / kRows;
        if (y1 <= y0) continue;
        for (int c = 0; c < kColumns; ++c) {
            const int x0 = c * w / kColumns, x1 = std::min((c + 1) * w / kColumns, w - 1);
            int samples = 0, changes = 0, edges = 0;
            for (int y = y0; y < y1; y += 2)
                for (int x = x0; x < x1; x += 2) {
                    ++samples;
                    if (std::abs(a.at(x, y) - b.at(x, y)) >= 9) ++changes;
                    if (std::abs(a.at(x, y) - a.at(x + 1, y)) >= 9) ++edges;
                }
            const std::size_t cell = std::size_t(r * kColumns + c);
            changed[cell] = samples < 80 ? changes >= 2 : changes >= samples / 40;
            textured[cell] = edges >= 3;
        }
    }
    int changedCount = 0, texturedCount = 0, stillTextured = 0;
    int top = kRows, bottom = -1, left = kColumns, right = -1;
    for (int cell = 0; cell < kCells; ++cell) {
        changedCount += changed[std::size_t(cell)];
        texturedCount += textured[std::size_t(cell)];
        if (textured[std::size_t(cell)] && !changed[std::size_t(cell)]) {
            ++stillTextured;
            const int r = cell / kColumns, c = cell % kColumns;
            top = std::min(top, r);
            bottom = std::max(bottom, r);
            left = std::min(left, c);
            right = std::max(right, c);
        }
    }
    if (changedCount < 1 || changedCount * 10 > kCells * 4 || stillTextured < 4 || texturedCount > 2 * stillTextured ||
        bottom - top < 4 || right - left < 3)
        return std::nullopt;

    ScrollMotionRegions regions;
    regions.width = w;
    regions.height = h;
    regions.excluded = changed;
    std::array<bool, kRows> wide{};
    bool anyWide = false;
    for (int r = 0; r < kRows; ++r) {
        int n = 0;
        for (int c = 0; c < kColumns; ++c) n += changed[std::size_t(r * kColumns + c)];
        wide[std::size_t(r)] = n >= 8;
        anyWide = anyWide || n >= 8;
    }
    if (anyWide) {
        const double baseline = sidewaysScore(a, b, regions, wide, 0);
        double best = std::numeric_limits<double>::infinity();
        const int reach = 3 * w / 5;
        for (int s = -reach; s <= reach; ++s)
            if (std::abs(s) >= 2) best = std::min(best, sidewaysScore(a, b, regions, wide, s));
        regions.horizontal = std::isfinite(best) && best < std::min(0.6 * baseline, 36.0);
    }
    return regions;
}

} // namespace tessaron
