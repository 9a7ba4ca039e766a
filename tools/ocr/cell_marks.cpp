#include "tools/ocr/cell_marks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <opencv2/imgproc.hpp>

namespace ocrtool {

namespace {

// Tones closer than this are one tone: a rule's own shading, paper.
constexpr int kFaint = 20;
// A mark's ink stands this far from its cell's paper (a light grid rule,
// 192 on white, does not; grey text of 128 does).
constexpr int kInk = 80;

int mostCommonTone(const cv::Mat &grey, const cv::Rect &area) {
    std::array<int, 256> counts{};
    for (int y = area.y; y < area.y + area.height; ++y) {
        const uchar *row = grey.ptr<uchar>(y);
        for (int x = area.x; x < area.x + area.width; ++x) ++counts[row[x]];
    }
    return int(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

// Upright crops and boxes only: a turned line has no cells around it. The
// map's box of a short word leans by a pixel or two (up to about 3.5°).
bool upright(const Region &r) {
    const auto flat = [](const std::array<cv::Point2f, 4> &c) {
        const float width = std::abs(c[1].x - c[0].x), height = std::abs(c[3].y - c[0].y);
        const float across = std::max(1.5f, 0.06f * width), down = std::max(1.5f, 0.06f * height);
        return std::abs(c[0].y - c[1].y) <= across && std::abs(c[3].y - c[2].y) <= across &&
               std::abs(c[0].x - c[3].x) <= down && std::abs(c[1].x - c[2].x) <= down;
    };
    return flat(r.crop) && flat(r.box);
}

std::array<cv::Point2f, 4> corners(float left, float top, float right, float bottom) {
    return {cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom), cv::Point2f(left, bottom)};
}

float median(std::vector<float> values) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Whether most of a row of a cell's inside holds one tone that stands out
// from its paper: a horizontal rule (a spell checker's wave may run over it).
bool ruleRow(const cv::Mat &grey, int y, int from, int to, int paper) {
    std::array<int, 256> counts{};
    const uchar *row = grey.ptr<uchar>(y);
    for (int x = from; x < to; ++x) ++counts[row[x]];
    for (int tone = 0; tone < 256; ++tone) {
        if (std::abs(tone - paper) < kFaint) continue;
        int near = 0;
        for (int t = std::max(0, tone - 2); t <= std::min(255, tone + 2); ++t) near += counts[size_t(t)];
        if (2 * near >= to - from) return true;
    }
    return false;
}

// The ink of a cell's inside, between the horizontal rules nearest to the
// text's middle within `band`: the box of its pieces of ink, in page pixels,
// or an empty rectangle (also where no rule closes the cell above or below).
// A piece touching the inside's left or right end is a rule's or a cursor
// frame's shading, one going on past a closing rule no part of the cell; one
// touching the rule is (a spell checker's wave under a word runs down to it).
cv::Rect inkWithin(const cv::Mat &grey, const cv::Rect &band, float middle) {
    const int paper = mostCommonTone(grey, band);
    // The cell's own top and bottom: its horizontal rules nearest to the
    // text's middle, where they lie within the band.
    int top = band.y, bottom = band.y + band.height;
    bool closedAbove = false, closedBelow = false;
    const int mid = std::clamp(int(middle), band.y, band.y + band.height - 1);
    for (int y = mid; y >= band.y; --y)
        if (ruleRow(grey, y, band.x, band.x + band.width, paper)) {
            top = y + 1;
            closedAbove = true;
            break;
        }
    for (int y = mid; y < band.y + band.height; ++y)
        if (ruleRow(grey, y, band.x, band.x + band.width, paper)) {
            bottom = y;
            closedBelow = true;
            break;
        }
    // A sheet's cell has its own rules above and below; lines within a card
    // or a pane between dividers are no cells.
    if (!closedAbove || !closedBelow || bottom - top < 3) return {};
    const cv::Rect inside(band.x, top, band.width, bottom - top);
    cv::Mat ink(inside.height, inside.width, CV_8U);
    for (int y = 0; y < inside.height; ++y) {
        const uchar *row = grey.ptr<uchar>(inside.y + y) + inside.x;
        uchar *out = ink.ptr<uchar>(y);
        for (int x = 0; x < inside.width; ++x) out[x] = std::abs(int(row[x]) - paper) >= kInk ? 255 : 0;
    }
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    cv::Rect box;
    int pixels = 0;
    for (int k = 1; k < count; ++k) {
        const int x = stats.at<int>(k, cv::CC_STAT_LEFT), y = stats.at<int>(k, cv::CC_STAT_TOP);
        const int w = stats.at<int>(k, cv::CC_STAT_WIDTH), h = stats.at<int>(k, cv::CC_STAT_HEIGHT);
        if (x == 0 || x + w == inside.width) continue;
        // Against a closing rule, a piece that goes on past it is no part of the cell.
        const auto goesOn = [&](int beyond) {
            if (beyond < 0 || beyond >= grey.rows) return false;
            const uchar *row = grey.ptr<uchar>(beyond) + inside.x;
            for (int k = x; k < x + w; ++k)
                if (std::abs(int(row[k]) - paper) >= kInk) return true;
            return false;
        };
        if (y == 0 && (goesOn(top - 2) || goesOn(top - 3))) continue;
        if (y + h == inside.height && (goesOn(bottom + 1) || goesOn(bottom + 2))) continue;
        const cv::Rect piece(inside.x + x, inside.y + y, w, h);
        box = box.empty() ? piece : (box | piece);
        pixels += stats.at<int>(k, cv::CC_STAT_AREA);
    }
    // A speck is no mark; a dash at scale 1 is four pixels.
    if (pixels < 3) return {};
    return box;
}

} // namespace

std::vector<CellRule> rulesAcross(const cv::Mat &grey, int top, int bottom) {
    top = std::max(0, top);
    bottom = std::min(grey.rows, bottom);
    if (bottom - top < 3 || grey.cols < 3) return {};
    const int paper = mostCommonTone(grey, cv::Rect(0, top, grey.cols, bottom - top));
    const auto near = [](int a, int b) { return std::abs(a - b) < kFaint; };
    const int band = bottom - top;
    // A row's rule may meet a crossing rule or a header's shading at its
    // ends: a tenth of its pixels may take another tone.
    const int slack = band / 10;
    std::vector<CellRule> rules;
    const int widest = std::max(2, band / 4);
    std::vector<int> tones(static_cast<size_t>(band));
    for (int x = 0; x < grey.cols; ++x) {
        for (int y = top; y < bottom; ++y) tones[size_t(y - top)] = grey.at<uchar>(y, x);
        std::nth_element(tones.begin(), tones.begin() + band / 2, tones.end());
        const int tone = tones[size_t(band / 2)];
        if (near(tone, paper)) continue;
        int off = 0;
        for (int y = top; y < bottom && off <= slack; ++y) off += !near(grey.at<uchar>(y, x), tone);
        if (off > slack) continue;
        if (!rules.empty() && rules.back().right == x - 1)
            rules.back().right = x;
        else
            rules.push_back({x, x});
    }
    // A wide even block (a dark pane, a scroll bar) is no rule.
    rules.erase(
        std::remove_if(rules.begin(), rules.end(), [&](const CellRule &r) { return r.right - r.left + 1 > widest; }),
        rules.end());
    return rules;
}

namespace {

cv::Mat greyOf(const cv::Mat &page) {
    cv::Mat grey;
    if (page.depth() != CV_8U) return {};
    if (page.channels() == 3)
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    else if (page.channels() == 4)
        cv::cvtColor(page, grey, cv::COLOR_BGRA2GRAY);
    else if (page.channels() == 1)
        grey = page;
    return grey;
}

// A row of upright regions standing in a grid: its regions, the rows of
// pixels their crops and boxes share (medians), and the rules crossing it.
struct GridRow {
    std::vector<size_t> regions;
    int top = 0, bottom = 0;
    float boxTop = 0, boxBottom = 0;
    std::vector<CellRule> rules;
};

std::vector<GridRow> gridRows(const cv::Mat &grey, const std::vector<Region> &regions) {
    std::vector<size_t> order;
    for (size_t i = 0; i < regions.size(); ++i)
        if (upright(regions[i])) order.push_back(i);
    const auto middle = [&](size_t i) { return (regions[i].box[0].y + regions[i].box[3].y) / 2; };
    const auto height = [&](size_t i) { return regions[i].box[3].y - regions[i].box[0].y; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return middle(a) < middle(b); });
    std::vector<std::vector<size_t>> rows;
    for (size_t i : order) {
        if (!rows.empty()) {
            const size_t first = rows.back().front();
            if (std::abs(middle(i) - middle(first)) < 0.5f * std::max(height(i), height(first))) {
                rows.back().push_back(i);
                continue;
            }
        }
        rows.push_back({i});
    }
    std::vector<GridRow> candidates;
    for (auto &members : rows) {
        // The row's measure is that of its words: a single letter's blob is
        // lower or narrower than they are (the medians of the regions wider
        // than high, where there are any).
        std::vector<size_t> words;
        for (size_t i : members)
            if (regions[i].box[1].x - regions[i].box[0].x > height(i)) words.push_back(i);
        if (words.empty()) words = members;
        std::vector<float> cropTops, cropBottoms, boxTops, boxBottoms;
        for (size_t i : words) {
            cropTops.push_back(regions[i].crop[0].y);
            cropBottoms.push_back(regions[i].crop[3].y);
            boxTops.push_back(regions[i].box[0].y);
            boxBottoms.push_back(regions[i].box[3].y);
        }
        GridRow row;
        row.top = int(median(cropTops));
        row.bottom = int(median(cropBottoms));
        row.boxTop = median(boxTops);
        row.boxBottom = median(boxBottoms);
        if (row.bottom - row.top < 5 || !(row.boxBottom > row.boxTop)) continue;
        row.rules = rulesAcross(grey, row.top, row.bottom);
        row.regions = std::move(members);
        candidates.push_back(std::move(row));
    }
    // A grid's rule runs on through the next row, or the one before, at
    // the same place (a sheet's header has rules of another tone than its
    // cells'); a letter's stem or a tool bar's divider stands alone.
    const auto sameRule = [](const CellRule &a, const std::vector<CellRule> &others) {
        return std::any_of(others.begin(), others.end(), [&](const CellRule &b) {
            return std::abs(a.left - b.left) <= 1 && std::abs(a.right - b.right) <= 1;
        });
    };
    const auto adjacent = [](const GridRow &a, const GridRow &b) {
        return std::max(a.top, b.top) - std::min(a.bottom, b.bottom) <= std::max(a.bottom - a.top, b.bottom - b.top);
    };
    std::vector<GridRow> grid;
    for (size_t k = 0; k < candidates.size(); ++k) {
        GridRow row = candidates[k];
        std::vector<CellRule> kept;
        // Or through the row after that: a sheet's long text hides the
        // rules it runs over in its own row.
        const auto runsOn = [&](const CellRule &rule, std::ptrdiff_t step) {
            std::ptrdiff_t at = std::ptrdiff_t(k);
            for (int n = 0; n < 2; ++n) {
                const std::ptrdiff_t next = at + step;
                if (next < 0 || next >= std::ptrdiff_t(candidates.size()) ||
                    !adjacent(candidates[size_t(at)], candidates[size_t(next)]))
                    return false;
                if (sameRule(rule, candidates[size_t(next)].rules)) return true;
                at = next;
            }
            return false;
        };
        for (const CellRule &rule : row.rules)
            if (runsOn(rule, -1) || runsOn(rule, 1)) kept.push_back(rule);
        row.rules = std::move(kept);
        // Some of its text stands among the rules (not only beside the grid).
        if (row.rules.size() >= 2 && std::none_of(row.regions.begin(), row.regions.end(), [&](size_t i) {
                const float centre = (regions[i].box[0].x + regions[i].box[1].x) / 2;
                return centre > float(row.rules.front().right) && centre < float(row.rules.back().left);
            }))
            row.rules.clear();
        if (row.rules.size() >= 3) grid.push_back(std::move(row));
    }
    return grid;
}

float left(const Region &r) {
    return r.crop[0].x;
}
float right(const Region &r) {
    return r.crop[1].x;
}

} // namespace

std::vector<Region> withCellMarks(const cv::Mat &page, std::vector<Region> regions) {
    if (page.empty() || regions.empty()) return regions;
    const cv::Mat grey = greyOf(page);
    if (grey.empty()) return regions;
    std::vector<bool> dropped(regions.size(), false);
    std::vector<Region> added;
    for (const GridRow &row : gridRows(grey, regions)) {
        const float h = row.boxBottom - row.boxTop;
        std::vector<float> cropHeights;
        for (size_t i : row.regions) cropHeights.push_back(regions[i].crop[3].y - regions[i].crop[0].y);
        const float usualCrop = median(cropHeights);
        // The row's regions as they grow, left to right (indices into
        // `regions`, or past its end into `added`).
        std::vector<size_t> line;
        for (size_t i : row.regions) line.push_back(i);
        const auto at = [&](size_t k) -> Region & {
            return k < regions.size() ? regions[k] : added[k - regions.size()];
        };
        for (size_t k = 0; k + 1 < row.rules.size(); ++k) {
            const int x0 = row.rules[k].right + 1, x1 = row.rules[k + 1].left;
            if (x1 - x0 < 3) continue;
            std::vector<size_t> within;
            for (size_t i = 0; i < regions.size(); ++i) {
                if (dropped[i]) continue;
                const auto &b = regions[i].box;
                const float l = std::min(b[0].x, b[3].x), rt = std::max(b[1].x, b[2].x);
                const float t = std::min(b[0].y, b[1].y), bt = std::max(b[2].y, b[3].y);
                const float across = std::min(rt, float(x1)) - std::max(l, float(x0));
                const float down = std::min(bt, row.boxBottom) - std::max(t, row.boxTop);
                if (across >= 2 && down >= 0.5f * std::min(h, bt - t)) within.push_back(i);
            }
            // One region, and mostly within the cell (not read across its rule).
            const auto mostlyWithin = [&](const Region &r) {
                const cv::Rect b = boxRectangle(r.box);
                const float inside = std::min(float(b.x + b.width), float(x1)) - std::max(float(b.x), float(x0));
                return inside >= 0.8f * float(b.width);
            };
            const bool alone = within.size() == 1 && mostlyWithin(regions[within[0]]);
            // A single letter's blob, however turned (the map's blob of a dash
            // may stand on end): a crop lower than the row's, or a box
            // narrower than high. A short value is at most two box heights
            // long, against the cell's left rule.
            const cv::Rect blobCrop = alone ? boxRectangle(regions[within[0]].crop) : cv::Rect();
            const cv::Rect blobBox = alone ? boxRectangle(regions[within[0]].box) : cv::Rect();
            const bool singleBlob = alone && float(blobCrop.width) < usualCrop &&
                                    (float(blobCrop.height) < 0.8f * usualCrop || blobBox.width < blobBox.height);
            const bool shortValue = alone && upright(regions[within[0]]) &&
                                    regions[within[0]].box[1].x - regions[within[0]].box[0].x <= 2 * h &&
                                    regions[within[0]].box[0].x - float(x0) <= h;
            if (!within.empty() && !singleBlob && !shortValue) continue;
            // Looked at a little past the row's crops: a capital "J" reaches below them.
            const int past = std::max(int(h / 2), (row.bottom - row.top) / 3);
            const int above = std::max(0, row.top - past);
            const int below = std::min(grey.rows, row.bottom + past);
            const cv::Rect ink =
                inkWithin(grey, cv::Rect(x0, above, x1 - x0, below - above), (row.boxTop + row.boxBottom) / 2);
            if (ink.empty()) continue;
            if (float(ink.height) > 2 * h) continue;
            // Read alone, a lone mark has nothing to measure it by: a "-" comes
            // back "." or "]", "ok" beside its rule "k". Its row's text just
            // before it is read with it, as the map joins most of a sheet's
            // neighbouring cells; the path parts the cells at the rule again.
            // Not the text after it: a row's number read with its first cell
            // stays one piece where its narrow column's rule is faint.
            const float reach = 3 * h;
            std::optional<size_t> before;
            for (size_t j : line) {
                if (!within.empty() && j == within[0]) continue;
                const Region &r = at(j);
                if (r.box[1].x <= float(ink.x) && float(ink.x) - r.box[1].x <= reach &&
                    (!before || r.box[1].x > at(*before).box[1].x))
                    before = j;
            }
            // A short value read well alone stays as it is.
            if (!before && !singleBlob && !within.empty()) continue;
            // The map's own speck on the mark (a box under two pixels wide)
            // goes with it.
            for (size_t i = 0; i < regions.size(); ++i) {
                const cv::Point2f centre = (regions[i].box[0] + regions[i].box[2]) / 2;
                if (before && i == *before) continue;
                if (std::find(within.begin(), within.end(), i) != within.end() ||
                    cv::Rect(ink.x - 1, ink.y - 1, ink.width + 2, ink.height + 2).contains(cv::Point(centre))) {
                    dropped[i] = true;
                    line.erase(std::remove(line.begin(), line.end(), i), line.end());
                }
            }
            if (before) {
                Region &r = at(*before);
                const float margin = right(r) - r.box[1].x;
                const float end = std::min(float(grey.cols - 1), float(ink.x + ink.width) + std::max(margin, 0.0f));
                r.crop = corners(left(r), r.crop[0].y, std::max(right(r), end), r.crop[3].y);
                r.box = corners(r.box[0].x, r.box[0].y, float(ink.x + ink.width), r.box[3].y);
                continue;
            }
            // The box the map gives a line: the ink's columns at its row's
            // height, enlarged by the map's own measure.
            const float w = float(ink.width);
            const float d = w * h * 1.6f / (2.0f * (w + h));
            // At least as wide as high where the cell has room: a crop
            // standing on end is read turned ("J" came back "ー").
            const float top = std::max(0.0f, std::round(row.boxTop - d));
            const float bottom = std::min(float(grey.rows - 1), std::round(row.boxBottom + d));
            const float centre = float(ink.x) + w / 2;
            const float half = std::max(w / 2 + d, (bottom - top) / 2);
            Region mark;
            mark.box = corners(float(ink.x), row.boxTop, float(ink.x + ink.width), row.boxBottom);
            mark.crop = corners(std::max(float(x0), std::round(centre - half)), top,
                                std::min(float(x1), std::round(centre + half)), bottom);
            if (right(mark) - left(mark) <= 3 || mark.crop[3].y - mark.crop[0].y <= 3) continue;
            added.push_back(mark);
            line.push_back(regions.size() + added.size() - 1);
        }
    }
    std::vector<Region> result;
    for (size_t i = 0; i < regions.size(); ++i)
        if (!dropped[i]) result.push_back(regions[i]);
    result.insert(result.end(), added.begin(), added.end());
    return result;
}

} // namespace ocrtool
