// Regions for the lone marks and short values of a grid's cells.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "tools/ocr/cell_marks.h"

namespace ocrtool::test {
namespace {

// A sheet's rows at `scale`: 17 px a row, grey rules 1 px a scale, black
// ink; the regions the map gives the text drawn with `word`.
struct Sheet {
    int scale;
    cv::Mat page;
    std::vector<Region> regions;
    std::vector<int> columns; // the vertical rules' x, left to right
    bool ruled;

    Sheet(int s, std::vector<int> xs, bool withRules = true, int rows = 6)
        : scale(s), page(rows * 17 * s + 40 * s, xs.back() * s + 40 * s, CV_8UC3, cv::Scalar(255, 255, 255)),
          ruled(withRules) {
        for (int x : xs) columns.push_back(x * s);
        if (!ruled) return;
        const cv::Scalar rule(192, 192, 192);
        for (int r = 0; r <= rows; ++r)
            cv::rectangle(page, cv::Rect(columns.front(), top(r), columns.back() - columns.front() + s, s), rule,
                          cv::FILLED);
        for (int x : columns) cv::rectangle(page, cv::Rect(x, top(0), s, rows * 17 * s + s), rule, cv::FILLED);
    }
    int top(int row) const { return 20 * scale + row * 17 * scale; }
    // The letters' rows of a row: 4 to 13 of its 17.
    cv::Rect ink(int row, int x, int w) const { return {x, top(row) + 4 * scale, w, 9 * scale}; }
    // A word of letters `w` px wide from `x` (page pixels), and its region.
    void word(int row, int x, int w, bool region = true) {
        const cv::Rect r = ink(row, x, w);
        for (int k = r.x; k < r.x + r.width; k += 3 * scale)
            cv::rectangle(page, cv::Rect(k, r.y, std::min(2 * scale, r.x + r.width - k), r.height), cv::Scalar(0, 0, 0),
                          cv::FILLED);
        if (region) regions.push_back(regionOf(r));
    }
    // The map's region of a box: enlarged by its unclip distance.
    static Region regionOf(const cv::Rect &b) {
        const float w = float(b.width), h = float(b.height), d = w * h * 1.6f / (2 * (w + h));
        Region r;
        r.box = {cv::Point2f(b.x, b.y), cv::Point2f(b.x + w, b.y), cv::Point2f(b.x + w, b.y + h),
                 cv::Point2f(b.x, b.y + h)};
        r.crop = {cv::Point2f(std::round(b.x - d), std::round(b.y - d)),
                  cv::Point2f(std::round(b.x + w + d), std::round(b.y - d)),
                  cv::Point2f(std::round(b.x + w + d), std::round(b.y + h + d)),
                  cv::Point2f(std::round(b.x - d), std::round(b.y + h + d))};
        return r;
    }
    // A dash: four pixels a scale wide, one high, at the letters' middle.
    cv::Rect dash(int row, int x) {
        const cv::Rect r(x, top(row) + 8 * scale, 4 * scale, scale);
        cv::rectangle(page, r, cv::Scalar(0, 0, 0), cv::FILLED);
        return r;
    }
};

float leftOf(const Region &r) {
    return r.crop[0].x;
}
float rightOf(const Region &r) {
    return r.crop[1].x;
}

// The region whose box holds `x` in `row`, or null.
const Region *regionAt(const std::vector<Region> &regions, const Sheet &sheet, int row, float x) {
    const float middle = float(sheet.top(row)) + 8.5f * float(sheet.scale);
    for (const Region &r : regions)
        if (r.box[0].x <= x && x <= r.box[1].x && r.box[0].y <= middle && middle <= r.box[3].y) return &r;
    return nullptr;
}

// Each row but the one looked at holds text in every cell, as a sheet's
// rows around an empty cell do.
void fillOtherRows(Sheet &sheet, int skip, int rows = 6) {
    for (int row = 0; row < rows; ++row) {
        if (row == skip) continue;
        for (size_t c = 0; c + 1 < sheet.columns.size(); ++c)
            sheet.word(row, sheet.columns[c] + 3 * sheet.scale, 12 * sheet.scale);
    }
}

TEST(CellMarks, ALoneMarkIsReadWithItsNeighbourOrOnItsOwnWithinItsCell) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const int s = scale;
        // Near a word on its left: the word's region reaches over it.
        {
            Sheet sheet(s, {20, 90, 130, 180});
            fillOtherRows(sheet, 2);
            sheet.word(2, 23 * s, 40 * s);
            sheet.word(2, 93 * s, 20 * s);
            const cv::Rect mark = sheet.dash(2, 134 * s);
            const size_t before = sheet.regions.size();
            const auto regions = withCellMarks(sheet.page, sheet.regions);
            ASSERT_EQ(regions.size(), before);
            const Region *grown = regionAt(regions, sheet, 2, float(mark.x + 1));
            ASSERT_NE(grown, nullptr);
            EXPECT_EQ(grown->box[0].x, 93 * s);
            EXPECT_EQ(grown->box[1].x, mark.x + mark.width);
            EXPECT_GE(rightOf(*grown), float(mark.x + mark.width));
        }
        // Near a word on its right only (the cell before it is empty): a
        // region of its own (a row's number read with its first cell stays
        // one piece where its column's rule is faint).
        {
            Sheet sheet(s, {20, 60, 110, 180});
            fillOtherRows(sheet, 2);
            const cv::Rect mark = sheet.dash(2, 96 * s);
            sheet.word(2, 113 * s, 30 * s);
            const auto regions = withCellMarks(sheet.page, sheet.regions);
            ASSERT_EQ(regions.size(), sheet.regions.size() + 1);
            EXPECT_EQ(regions.back().box[0].x, mark.x);
            EXPECT_EQ(regions.back().box[1].x, mark.x + mark.width);
            const Region *word = regionAt(regions, sheet, 2, float(113 * s + 1));
            ASSERT_NE(word, nullptr);
            EXPECT_EQ(word->crop, sheet.regions.back().crop);
        }
        // Alone in its row: a region of its own, within the cell, at the
        // row's height, no narrower than high (a crop standing on end is
        // read turned).
        {
            Sheet sheet(s, {20, 90, 130, 180});
            fillOtherRows(sheet, 2);
            const cv::Rect mark = sheet.dash(2, 160 * s);
            sheet.word(2, 23 * s, 20 * s);
            const auto regions = withCellMarks(sheet.page, sheet.regions);
            ASSERT_EQ(regions.size(), sheet.regions.size() + 1);
            const Region &own = regions.back();
            EXPECT_EQ(own.box[0].x, mark.x);
            EXPECT_EQ(own.box[1].x, mark.x + mark.width);
            EXPECT_EQ(own.box[0].y, sheet.ink(2, 0, 1).y);
            EXPECT_EQ(own.box[3].y, sheet.ink(2, 0, 1).y + 9 * s);
            EXPECT_GT(leftOf(own), 130 * s);
            EXPECT_LT(rightOf(own), 180 * s);
            EXPECT_GE(rightOf(own) - leftOf(own), own.crop[3].y - own.crop[0].y - 1);
        }
    }
}

TEST(CellMarks, CellsWithoutAMarkOrOffAGridGetNothing) {
    struct Case {
        const char *name;
        bool ruled;
        bool otherRows; // the rows around hold text (their rules are found there too)
        int paint;      // 0 nothing, 1 a dash, 2 a speck, 3 a cursor's frame round the cell, 4 a tall picture
    };
    const Case cases[] = {
        {"an empty cell", true, true, 0},
        {"a speck of two pixels", true, true, 2},
        {"a cursor's frame round an empty cell", true, true, 3},
        {"a picture taller than the row", true, true, 4},
        {"a dash on a page without rules", false, true, 1},
        {"a dash between dividers of one row only", true, false, 1},
    };
    for (int scale : {1, 2})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            const int s = scale;
            Sheet sheet(s, {20, 90, 130, 180}, c.ruled, c.otherRows ? 6 : 3);
            if (c.otherRows) fillOtherRows(sheet, 2);
            sheet.word(2, 23 * s, 40 * s);
            sheet.word(2, 93 * s, 20 * s);
            const cv::Rect cell(131 * s, sheet.top(2) + s, 49 * s, 16 * s);
            switch (c.paint) {
            case 1:
                sheet.dash(2, 160 * s);
                break;
            case 2:
                cv::rectangle(sheet.page, cv::Rect(160 * s, sheet.top(2) + 8 * s, 2, 1), cv::Scalar(0, 0, 0),
                              cv::FILLED);
                break;
            case 3:
                cv::rectangle(sheet.page, cell, cv::Scalar(0, 0, 0), 2 * s);
                break;
            case 4:
                cv::rectangle(sheet.page, cv::Rect(150 * s, sheet.top(2) - 6 * s, 12 * s, 28 * s), cv::Scalar(0, 0, 0),
                              cv::FILLED);
                break;
            default:
                break;
            }
            const auto regions = withCellMarks(sheet.page, sheet.regions);
            ASSERT_EQ(regions.size(), sheet.regions.size());
            for (size_t i = 0; i < regions.size(); ++i) {
                EXPECT_EQ(regions[i].box, sheet.regions[i].box) << i;
                EXPECT_EQ(regions[i].crop, sheet.regions[i].crop) << i;
            }
        }
}

TEST(CellMarks, ASingleLettersBlobAndAShortValueAreReadAsAMarkIs) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const int s = scale;
        // A narrow letter whose blob is lower than its row's: the region
        // is its ink's at the row's height.
        {
            Sheet sheet(s, {20, 90, 130, 180});
            fillOtherRows(sheet, 2);
            sheet.word(2, 23 * s, 20 * s);
            sheet.word(2, 160 * s, 2 * s, false);
            const cv::Rect blob(160 * s, sheet.top(2) + 6 * s, 2 * s, 4 * s);
            sheet.regions.push_back(Sheet::regionOf(blob));
            const auto regions = withCellMarks(sheet.page, sheet.regions);
            ASSERT_EQ(regions.size(), sheet.regions.size());
            const Region &letter = regions.back();
            EXPECT_EQ(letter.box[0].x, 160 * s);
            EXPECT_EQ(letter.box[0].y, sheet.ink(2, 0, 1).y);
            EXPECT_EQ(letter.box[3].y, sheet.ink(2, 0, 1).y + 9 * s);
        }
        // A short value beside the word of the cell before: read with it.
        // Far from any: as it was.
        for (int at : {133, 160}) {
            Sheet sheet(s, {20, 90, 130, 180});
            fillOtherRows(sheet, 2);
            sheet.word(2, 93 * s, 34 * s);
            sheet.word(2, at * s, 11 * s);
            const auto regions = withCellMarks(sheet.page, sheet.regions);
            if (at == 133) {
                ASSERT_EQ(regions.size(), sheet.regions.size() - 1);
                const Region *grown = regionAt(regions, sheet, 2, float(at * s + 1));
                ASSERT_NE(grown, nullptr);
                EXPECT_EQ(grown->box[0].x, 93 * s);
                EXPECT_EQ(grown->box[1].x, (at + 11) * s);
            } else {
                ASSERT_EQ(regions.size(), sheet.regions.size());
                EXPECT_EQ(regions.back().crop, sheet.regions.back().crop);
            }
        }
    }
}

} // namespace
} // namespace ocrtool::test
