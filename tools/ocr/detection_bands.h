// The scale the text detector looks at a page at, and the bands of rows a
// tall page is looked at in: plain C++, shared by the OCR program and the
// application's OCR path (which judges from it whether a page read whole
// was seen large enough).
#pragma once

#include <vector>

namespace ocrtool::layout {

// The scale of a page of width x height in the detector's input: its long
// side at most 2000 pixels, its short side brought towards 736.
double detectionScale(int width, int height);

// Rows of a page, top included, bottom excluded.
struct Band {
    int top = 0, bottom = 0;
    int rows() const { return bottom - top; }
};

// The most rows a band of a tall page has, and the fewest its neighbours
// share: a line up to half as tall as the overlap stands whole in one of
// them wherever it lies.
constexpr int kBandRows = 1536, kBandOverlap = 256;

// The bands a page is looked at in: the whole page where the detector sees
// it at three quarters or more of the scale it sees a band of it at, or
// where it is narrower than 736 (a band would be enlarged); otherwise (a
// page far taller than wide, past 2000 rows: a scrolled window, a long web
// page) bands of
// equal height across its width, at most kBandRows high, each sharing at
// least kBandOverlap rows with the next, so that its text is seen at the
// scale of a page of one screen (1, or less where the page is wider than
// 2000).
std::vector<Band> detectionBands(int width, int height);

// The scale the detector sees a page's text at: that of its bands.
double textScale(int width, int height);

} // namespace ocrtool::layout
