// Regions in the cells of a drawn grid (a spreadsheet's, a ruled table's)
// that the detection map gets wrong: a lone narrow mark ("-", "I", "J")
// leaves no blob on it, or one too small to keep or to read, and a short
// value against a cell's rule is read without its first letter.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "tools/ocr/text_detector.h"

namespace ocrtool {

// A drawn vertical rule of a row of cells: columns left to right, inclusive.
struct CellRule {
    int left = 0, right = 0;
};

// The vertical rules crossing the rows [top, bottom) of a grey page: runs of
// columns of one even tone, all but a tenth of their pixels, that stands out
// from the paper (the band's most common tone), at most a quarter of the
// band wide; a letter's stem stops short of its line's margins.
std::vector<CellRule> rulesAcross(const cv::Mat &grey, int top, int bottom);

// The regions with the cells of each row of regions crossed by three rules or
// more that go on through the row before or after it, or the one past that
// where a long text hides them in the row between (a grid's row), looked
// at again, where rules close the cell above and below: a cell holding ink
// that no region covers, whose one region is much lower than its row's (a
// single letter's blob), or whose one short value (at most two box heights)
// stands against its left rule, has that ink read with the row's nearest
// region ending within three box heights on its left (that region's box and
// crop grown to it), else as a region of its own (a short value: as it was):
// the ink's columns at the row's box height, enlarged as the map's boxes are,
// within the cell. Other rows and turned regions are as they were.
std::vector<Region> withCellMarks(const cv::Mat &page, std::vector<Region> regions);

} // namespace ocrtool
