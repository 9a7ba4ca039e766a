#include "tools/ocr/detection_bands.h"

#include <algorithm>
#include <cmath>

namespace ocrtool::layout {

namespace {
// A page looked at at no less than this share of its bands' scale is looked
// at whole: its text of 9 px and more reads as well there, at a fraction of
// the work.
constexpr double kShrinkWorthBands = 0.75;
// Narrower than the detector's short side, a band would be enlarged, where
// the readings of small text move (a narrow column of lines): such a page
// is looked at whole.
constexpr int kNarrowestBanded = 736;
constexpr int kDetectorSide = 2000;
} // namespace

double detectionScale(int width, int height) {
    const double w = width, h = height;
    const double longSide = std::max(w, h), shortSide = std::min(w, h);
    return std::max(std::min(2000.0 / longSide, 736.0 / shortSide), std::min(2000.0 / longSide, 1.0));
}

std::vector<Band> detectionBands(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const Band whole{0, height};
    if (height <= kDetectorSide || height <= width || width < kNarrowestBanded ||
        detectionScale(width, height) >= kShrinkWorthBands * detectionScale(width, std::min(height, kBandRows)))
        return {whole};
    const int step = kBandRows - kBandOverlap;
    const int count = std::max(2, int(std::ceil(double(height - kBandOverlap) / double(step))));
    // Bands of one height, spread evenly from the top to the bottom row.
    const int rows = std::min(height, int(std::ceil(double(height + (count - 1) * kBandOverlap) / double(count))));
    std::vector<Band> bands;
    for (int k = 0; k < count; ++k) {
        const int top = int(std::llround(double(k) * double(height - rows) / double(count - 1)));
        bands.push_back({top, top + rows});
    }
    return bands;
}

double textScale(int width, int height) {
    const std::vector<Band> bands = detectionBands(width, height);
    if (bands.empty()) return 1;
    return detectionScale(width, bands.front().rows());
}

} // namespace ocrtool::layout
