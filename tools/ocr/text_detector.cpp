#include "tools/ocr/text_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>

#include "tools/ocr/cell_marks.h"
#include "tools/ocr/detection_bands.h"
#include "tools/ocr/model.h"
#include "tools/ocr/ocr_failure.h"

namespace ocrtool {

cv::Size detectionInputSize(int width, int height) {
    const double w = width, h = height;
    const double scale = layout::detectionScale(width, height);
    const int modelHeight = std::max(32, 32 * static_cast<int>(std::round(h * scale / 32.0)));
    const int modelWidth = std::max(32, 32 * static_cast<int>(std::round(w * scale / 32.0)));
    return {modelWidth, modelHeight};
}

std::array<cv::Point2f, 4> ordered(const cv::RotatedRect &rectangle) {
    cv::Point2f points[4];
    rectangle.points(points);
    std::array<cv::Point2f, 4> p{points[0], points[1], points[2], points[3]};
    std::stable_sort(p.begin(), p.end(), [](const cv::Point2f &a, const cv::Point2f &b) { return a.x < b.x; });
    cv::Point2f tl, bl, tr, br;
    if (p[1].y < p[0].y) {
        tl = p[1];
        bl = p[0];
    } else {
        tl = p[0];
        bl = p[1];
    }
    if (p[3].y < p[2].y) {
        tr = p[3];
        br = p[2];
    } else {
        tr = p[2];
        br = p[3];
    }
    return {tl, tr, br, bl};
}

cv::Rect boxRectangle(const std::array<cv::Point2f, 4> &corners) {
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto &c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    int x = static_cast<int>(std::floor(minX)), y = static_cast<int>(std::floor(minY));
    return {x, y, static_cast<int>(std::floor(maxX)) - x + 1, static_cast<int>(std::floor(maxY)) - y + 1};
}

std::vector<Region> regionsFromProbabilities(const cv::Mat &probabilities, cv::Size pageSize) {
    const int modelW = probabilities.cols, modelH = probabilities.rows;
    const float pageW = static_cast<float>(pageSize.width), pageH = static_cast<float>(pageSize.height);
    cv::Mat mask;
    cv::compare(probabilities, 0.3, mask, cv::CMP_GT);
    cv::Mat dilated;
    cv::dilate(mask, dilated, cv::Mat::ones(2, 2, CV_8U));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    if (contours.size() > 10000) throw OcrFailure("Too many text regions");

    auto toPage = [&](cv::Point2f p, bool round) {
        float x = p.x / static_cast<float>(modelW) * pageW;
        float y = p.y / static_cast<float>(modelH) * pageH;
        if (round) {
            x = std::round(x);
            y = std::round(y);
        }
        return cv::Point2f(std::clamp(x, 0.0f, pageW - 1), std::clamp(y, 0.0f, pageH - 1));
    };
    std::vector<Region> regions;
    for (const auto &contour : contours) {
        cv::RotatedRect rect = cv::minAreaRect(contour);
        float w = rect.size.width, h = rect.size.height;
        if (std::min(w, h) < 3) continue;
        auto corners = ordered(rect);

        std::vector<cv::Point> polygon;
        for (const auto &c : corners) polygon.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
        cv::Rect area = cv::boundingRect(polygon) & cv::Rect(0, 0, modelW, modelH);
        if (area.empty()) continue;
        cv::Mat fill = cv::Mat::zeros(area.height, area.width, CV_8U);
        std::vector<cv::Point> shifted;
        for (const auto &p : polygon) shifted.emplace_back(p.x - area.x, p.y - area.y);
        cv::fillPoly(fill, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1), cv::LINE_8);
        double score = cv::mean(probabilities(area), fill)[0];
        if (score < 0.5) continue;

        float d = w * h * 1.6f / (2.0f * (w + h));
        cv::RotatedRect enlarged(rect.center, cv::Size2f(w + 2 * d, h + 2 * d), rect.angle);
        if (std::min(enlarged.size.width, enlarged.size.height) < 5) continue;

        Region region;
        auto big = ordered(enlarged);
        for (int i = 0; i < 4; ++i) {
            region.crop[i] = toPage(big[i], true);
            region.box[i] = toPage(corners[i], false);
        }
        if (cv::norm(region.crop[0] - region.crop[1]) > 3 && cv::norm(region.crop[0] - region.crop[3]) > 3)
            regions.push_back(region);
    }
    return regions;
}

namespace {

struct Extent {
    float left, top, right, bottom;
};

Extent extentOf(const std::array<cv::Point2f, 4> &corners) {
    Extent e{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const auto &c : corners) {
        e.left = std::min(e.left, c.x);
        e.top = std::min(e.top, c.y);
        e.right = std::max(e.right, c.x);
        e.bottom = std::max(e.bottom, c.y);
    }
    return e;
}

bool level(const std::array<cv::Point2f, 4> &corners) {
    return std::abs(corners[1].y - corners[0].y) <= 1 && std::abs(corners[3].x - corners[0].x) <= 1;
}

// Whether two level regions are pieces of one line: their boxes share most
// of the smaller's rows, neither is less than half the other's height, and
// the crop of either reaches into the other's box.
bool piecesOfOneLine(const Region &a, const Region &b) {
    if (!level(a.box) || !level(b.box)) return false;
    const Extent p = extentOf(a.box), q = extentOf(b.box);
    const float ph = p.bottom - p.top, qh = q.bottom - q.top;
    if (ph <= 0 || qh <= 0 || std::min(ph, qh) < 0.5f * std::max(ph, qh)) return false;
    const float shared = std::min(p.bottom, q.bottom) - std::max(p.top, q.top);
    if (shared < 0.6f * std::min(ph, qh)) return false;
    const Extent pc = extentOf(a.crop), qc = extentOf(b.crop);
    const bool aLeft = p.left <= q.left;
    const Extent &left = aLeft ? p : q, &right = aLeft ? q : p;
    const Extent &leftCrop = aLeft ? pc : qc, &rightCrop = aLeft ? qc : pc;
    // A piece inside the other's box is not a piece beside it.
    if (right.left < left.right) return false;
    return leftCrop.right > right.left || rightCrop.left < left.right;
}

std::array<cv::Point2f, 4> cornersOf(const Extent &e) {
    return {cv::Point2f(e.left, e.top), cv::Point2f(e.right, e.top), cv::Point2f(e.right, e.bottom),
            cv::Point2f(e.left, e.bottom)};
}

} // namespace

namespace {

// The widest run of blank columns of a grey page between two level boxes
// side by side, on the rows they share: columns where no pixel stands more
// than a faint step off the band's most common tone.
int widestBlankBetween(const cv::Mat &grey, const Extent &left, const Extent &right) {
    const int top = std::max(0, int(std::floor(std::max(left.top, right.top))));
    const int bottom = std::min(grey.rows, int(std::ceil(std::min(left.bottom, right.bottom))) + 1);
    const int from = std::max(0, int(std::floor(left.right)) - 1);
    const int to = std::min(grey.cols, int(std::ceil(right.left)) + 2);
    if (bottom <= top || to <= from) return 0;
    const cv::Mat band = grey(cv::Range(top, bottom), cv::Range(from, to));
    int counts[256] = {};
    for (int y = 0; y < band.rows; ++y)
        for (int x = 0; x < band.cols; ++x) ++counts[band.at<uchar>(y, x)];
    const int paper = int(std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts));
    int widest = 0, run = 0;
    for (int x = 0; x < band.cols; ++x) {
        bool ink = false;
        for (int y = 0; y < band.rows && !ink; ++y) ink = std::abs(int(band.at<uchar>(y, x)) - paper) > 60;
        run = ink ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    return widest;
}

} // namespace

std::vector<Region> joinPiecesOfLines(const cv::Mat &page, std::vector<Region> regions) {
    cv::Mat grey;
    if (page.channels() == 3)
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    else
        grey = page;
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < regions.size() && !joined; ++i)
            for (size_t j = i + 1; j < regions.size() && !joined; ++j) {
                if (!piecesOfOneLine(regions[i], regions[j])) continue;
                const Extent a = extentOf(regions[i].box), b = extentOf(regions[j].box);
                const Extent ac = extentOf(regions[i].crop), bc = extentOf(regions[j].crop);
                // A blank as wide as a word space parts words or cells, read
                // apart as before; between letters it is narrower.
                const int blank = a.left <= b.left ? widestBlankBetween(grey, a, b) : widestBlankBetween(grey, b, a);
                if (blank >= 0.25f * std::min(a.bottom - a.top, b.bottom - b.top)) continue;
                regions[i].box = cornersOf({std::min(a.left, b.left), std::min(a.top, b.top),
                                            std::max(a.right, b.right), std::max(a.bottom, b.bottom)});
                regions[i].crop = cornersOf({std::min(ac.left, bc.left), std::min(ac.top, bc.top),
                                             std::max(ac.right, bc.right), std::max(ac.bottom, bc.bottom)});
                regions.erase(regions.begin() + std::ptrdiff_t(j));
                joined = true;
            }
    }
    return regions;
}

void sortReadingOrder(std::vector<Region> &regions) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const Region &a, const Region &b) { return a.crop[0].y < b.crop[0].y; });
    for (size_t i = 1; i < regions.size(); ++i) {
        for (size_t j = i; j > 0; --j) {
            const auto &cur = regions[j].crop[0];
            const auto &prev = regions[j - 1].crop[0];
            if (std::abs(cur.y - prev.y) < 10 && cur.x < prev.x)
                std::swap(regions[j], regions[j - 1]);
            else
                break;
        }
    }
}

std::vector<Region> mergeHeadings(const std::vector<Region> &regions, cv::Size pageSize) {
    const size_t n = regions.size();
    if (n < 3) return regions;
    std::vector<cv::Rect> rects;
    std::vector<int> heights;
    for (const auto &r : regions) {
        rects.push_back(boxRectangle(r.box));
        heights.push_back(rects.back().height);
    }
    std::sort(heights.begin(), heights.end());
    const float reference = static_cast<float>(heights[n / 2]);
    const float threshold = std::max(1.8f * reference, 40.0f);
    std::vector<Region> result;
    size_t i = 0;
    while (i < n) {
        const cv::Rect r = rects[i];
        if (static_cast<float>(r.height) < threshold || r.y > 0.55 * pageSize.height) {
            result.push_back(regions[i++]);
            continue;
        }
        cv::Rect united = r;
        size_t j = i + 1;
        for (; j < n; ++j) {
            const cv::Rect q = rects[j];
            int centreGap = std::abs((q.y + q.height / 2) - (r.y + r.height / 2));
            bool joins = centreGap <= 0.35 * r.height && q.height >= 0.65 * r.height && q.height <= 1.5 * r.height &&
                         q.x - (united.x + united.width) <= 4 * r.height;
            if (!joins) break;
            united |= q;
        }
        if (j == i + 1) {
            result.push_back(regions[i++]);
            continue;
        }
        const int padX = static_cast<int>(std::ceil(0.9 * united.height));
        const int padY = static_cast<int>(std::ceil(0.45 * united.height));
        cv::Rect padded(united.x - padX, united.y - padY, united.width + 2 * padX, united.height + 2 * padY);
        padded &= cv::Rect(0, 0, pageSize.width, pageSize.height);
        if (padded.empty()) padded = cv::Rect();
        auto corners = [](const cv::Rect &e) {
            return std::array<cv::Point2f, 4>{cv::Point2f(e.x, e.y), cv::Point2f(e.x + e.width, e.y),
                                              cv::Point2f(e.x + e.width, e.y + e.height),
                                              cv::Point2f(e.x, e.y + e.height)};
        };
        result.push_back(Region{corners(padded), corners(united)});
        i = j;
    }
    return result;
}

cv::Size thinImageMargin(cv::Size image) {
    constexpr int thinSide = 256, sides = 16, rows = 12, oneLineSide = 128, oneLineWidth = 1440;
    const int shortSide = std::min(image.width, image.height);
    if (image.width <= 0 || image.height <= 0 || shortSide >= thinSide) return {0, 0};
    const bool oneLine = image.height < oneLineSide && image.width > image.height;
    const int line = oneLine ? (oneLineWidth - image.width + 1) / 2 : 0;
    return {std::max({sides, shortSide / 4, line}), std::max(rows, shortSide / 8)};
}

namespace {

// The colour most of the image's edge pixels have, as B, G, R.
cv::Vec3b edgeBackground(const cv::Mat &page) {
    std::map<uint32_t, int> counts;
    auto count = [&](int x, int y) {
        const cv::Vec3b p = page.at<cv::Vec3b>(y, x);
        ++counts[uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]];
    };
    for (int x = 0; x < page.cols; ++x) count(x, 0), count(x, page.rows - 1);
    for (int y = 0; y < page.rows; ++y) count(0, y), count(page.cols - 1, y);
    uint32_t best = 0xFFFFFF;
    int most = 0;
    for (const auto &[colour, n] : counts)
        if (n > most) most = n, best = colour;
    return {uchar(best & 0xFF), uchar((best >> 8) & 0xFF), uchar(best >> 16)};
}

} // namespace

bool inkAtEdges(const cv::Mat &page) {
    if (page.empty() || page.type() != CV_8UC3) return false;
    constexpr int contrast = 60;
    // A line's own margin is measured against its height; a taller image's
    // text on a margin of a few pixels is not that of a single line.
    const bool oneLine = page.rows < 128 && page.cols > page.rows;
    const int band = oneLine ? std::max(3, page.rows / 5) : 3;
    const cv::Vec3b background = edgeBackground(page);
    auto ink = [&](int x, int y) {
        const cv::Vec3b p = page.at<cv::Vec3b>(y, x);
        return std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]) >
               contrast;
    };
    for (int y = 0; y < page.rows; ++y) {
        const bool edgeRow = y < band || y >= page.rows - band;
        for (int x = 0; x < page.cols; ++x)
            if ((edgeRow || x < band || x >= page.cols - band) && ink(x, y)) return true;
    }
    return false;
}

namespace {

// Walked inward from each edge, so that only the page's blank part is read
// whole: a page inked to its edges costs a few rows.
cv::Rect inkExtent(const cv::Mat &page) {
    constexpr int contrast = 60;
    const cv::Vec3b paper = edgeBackground(page);
    const auto ink = [&](const cv::Vec3b &p) {
        return std::abs(p[0] - paper[0]) + std::abs(p[1] - paper[1]) + std::abs(p[2] - paper[2]) > contrast;
    };
    const auto inkedRow = [&](int y) {
        const cv::Vec3b *p = page.ptr<cv::Vec3b>(y);
        return std::any_of(p, p + page.cols, ink);
    };
    int top = 0, bottom = page.rows - 1;
    while (top < page.rows && !inkedRow(top)) ++top;
    if (top == page.rows) return {};
    while (!inkedRow(bottom)) --bottom;
    int left = page.cols - 1, right = 0;
    for (int y = top; y <= bottom; ++y) {
        const cv::Vec3b *p = page.ptr<cv::Vec3b>(y);
        for (int x = 0; x < left; ++x)
            if (ink(p[x])) {
                left = x;
                break;
            }
        for (int x = page.cols - 1; x > right; --x)
            if (ink(p[x])) {
                right = x;
                break;
            }
    }
    left = std::min(left, right);
    return cv::Rect(cv::Point(left, top), cv::Point(right + 1, bottom + 1));
}

} // namespace

cv::Mat withMargin(const cv::Mat &page, cv::Size margin) {
    const cv::Vec3b background = edgeBackground(page);
    cv::Mat out;
    cv::copyMakeBorder(page, out, margin.height, margin.height, margin.width, margin.width, cv::BORDER_CONSTANT,
                       cv::Scalar(background[0], background[1], background[2]));
    return out;
}

bool detectsOnOneThread(cv::Size input) {
    return input.height < kThinDetectionRows;
}

namespace {

// The detector's probability map of the page at a model input size.
runtime::Tensor probabilitiesAt(Model &detector, const cv::Mat &page, cv::Size inputSize, int interpolation) {
    cv::Mat resized;
    cv::resize(page, resized, inputSize, 0, 0, interpolation);
    runtime::Tensor output = detectsOnOneThread(inputSize) ? detector.runAlone(resized, 0) : detector.run(resized, 0);
    const auto &shape = output.shape();
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1 || shape[2] != inputSize.height ||
        shape[3] != inputSize.width || output.type() != runtime::ElementType::float32)
        throw OcrFailure("Invalid detector output");
    return output;
}

cv::Mat mapOf(const runtime::Tensor &output) {
    const auto &shape = output.shape();
    return cv::Mat(int(shape[2]), int(shape[3]), CV_32F, const_cast<float *>(output.data()));
}

// The columns and rows of a BGR page its ink lies in (pixels a faint step
// off the colour of most of its edge); empty for a page without.
cv::Rect inkExtent(const cv::Mat &page);

} // namespace

namespace {

// The part of the model input (of inputSize) for a page of pageSize whose ink lies in `ink`.
cv::Rect inputPartFor(const cv::Rect &ink, cv::Size pageSize, cv::Size inputSize) {
    const cv::Rect whole(0, 0, inputSize.width, inputSize.height);
    // A thin input (a crop of a line or two) is looked at whole: its lines'
    // readings moved on a part of its margin ("Invoice" read "lnvoice").
    if (ink.empty() || pageSize.empty() || inputSize.height < kThinDetectionRows) return whole;
    const double sx = double(inputSize.width) / pageSize.width, sy = double(inputSize.height) / pageSize.height;
    const auto down = [](double v) { return int(std::floor(v / kModelGrid)) * kModelGrid; };
    const auto up = [](double v) { return int(std::ceil(v / kModelGrid)) * kModelGrid; };
    const cv::Rect part =
        cv::Rect(cv::Point(down(ink.x * sx - kInkRoom), down(ink.y * sy - kInkRoom)),
                 cv::Point(up((ink.x + ink.width) * sx + kInkRoom), up((ink.y + ink.height) * sy + kInkRoom))) &
        whole;
    return double(part.area()) > (1 - kLeastSaving) * double(whole.area()) ? whole : part;
}

} // namespace

cv::Rect inkedInputPart(const cv::Mat &page, cv::Size inputSize) {
    return inputPartFor(page.type() == CV_8UC3 && !page.empty() ? inkExtent(page) : cv::Rect(), page.size(), inputSize);
}

namespace {

// The detector's probability map of the page at a model input size, 0 on
// the input's blank part: where the page's ink (within `ink`) lies in a
// small part of the input (a terminal's few lines, a dialog's), the model
// looks at that part with room around it, cut on its grid from the input of
// the whole page.
cv::Mat probabilityMapAt(Model &detector, const cv::Mat &page, const cv::Rect &ink, cv::Size inputSize,
                         int interpolation) {
    const cv::Rect part = inputPartFor(ink, page.size(), inputSize);
    if (part.size() == inputSize) return mapOf(probabilitiesAt(detector, page, inputSize, interpolation)).clone();
    cv::Mat resized;
    cv::resize(page, resized, inputSize, 0, 0, interpolation);
    const cv::Mat input = resized(part).clone();
    const runtime::Tensor output =
        detectsOnOneThread(part.size()) ? detector.runAlone(input, 0) : detector.run(input, 0);
    const auto &shape = output.shape();
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1 || shape[2] != part.height || shape[3] != part.width ||
        output.type() != runtime::ElementType::float32)
        throw OcrFailure("Invalid detector output");
    cv::Mat map = cv::Mat::zeros(inputSize, CV_32F);
    mapOf(output).copyTo(map(part));
    return map;
}

} // namespace

cv::Size coarseDetectionInputSize(int width, int height) {
    const cv::Size full = detectionInputSize(width, height);
    const cv::Size half = detectionInputSize(width / 2, height / 2);
    if (double(half.area()) > 0.7 * double(full.area())) return {0, 0};
    return half;
}

bool textLargeEnough(const std::vector<Region> &regions, cv::Size pageSize, cv::Size inputSize) {
    if (regions.size() < 3) return false;
    const double scale = double(inputSize.height) / double(pageSize.height);
    std::vector<double> heights;
    for (const Region &r : regions) {
        const auto &b = r.box;
        const double side = std::min(cv::norm(b[0] - b[1]), cv::norm(b[0] - b[3]));
        heights.push_back(side * scale);
    }
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 5), heights.end());
    return heights[heights.size() / 5] >= kSmallestCoarseText;
}

namespace {

// Every pixel the same: nothing on the page stands out from it.
bool singleColour(const cv::Mat &page) {
    if (page.empty()) return false;
    const size_t pixel = page.elemSize(), row = pixel * size_t(page.cols);
    const uint8_t *first = page.ptr<uint8_t>(0);
    for (int y = 0; y < page.rows; ++y) {
        const uint8_t *p = page.ptr<uint8_t>(y);
        for (size_t x = 0; x < row; x += pixel)
            if (std::memcmp(p + x, first, pixel) != 0) return false;
    }
    return true;
}

} // namespace

namespace {

// The regions the model finds on a page (or a band of one), before they are
// joined and ordered: on the coarse map first where the page is large and
// `coarseFirst`, which is cleared where its text proved too small there;
// `input` gets the size of the map they came from.
std::vector<Region> modelRegions(Model &detector, const cv::Mat &page, bool &coarseFirst, cv::Size &input) {
    std::vector<Region> regions;
    // A large page whose text is large too (a screenshot at scale 2) is
    // looked at at half its size first; where even its smaller lines stand
    // tall enough in that map, it is the page's, at a third of the work.
    const cv::Size coarse = coarseDetectionInputSize(page.cols, page.rows);
    const cv::Rect ink = page.type() == CV_8UC3 && !page.empty() ? inkExtent(page) : cv::Rect();
    if (coarseFirst && coarse.area() > 0) {
        regions = regionsFromProbabilities(probabilityMapAt(detector, page, ink, coarse, cv::INTER_AREA), page.size());
        input = coarse;
        if (!textLargeEnough(regions, page.size(), coarse)) {
            regions.clear();
            coarseFirst = false;
        }
    }
    if (regions.empty()) {
        input = detectionInputSize(page.cols, page.rows);
        regions = regionsFromProbabilities(probabilityMapAt(detector, page, ink, input, cv::INTER_LINEAR), page.size());
    }
    return regions;
}

Extent rowsOf(const Region &r) {
    return extentOf(r.box);
}

} // namespace

std::vector<Region> joinBands(const std::vector<std::vector<Region>> &found, const std::vector<layout::Band> &bands) {
    const size_t n = std::min(found.size(), bands.size());
    std::vector<std::vector<bool>> kept(n);
    for (size_t k = 0; k < n; ++k) kept[k].assign(found[k].size(), true);
    // Whether a region's crop reaches a band's edge where the band cuts the
    // page: it may be a piece of a line the next band holds whole.
    const auto atCut = [&](size_t k, const Region &r) {
        const Extent crop = extentOf(r.crop);
        return (k > 0 && crop.top <= float(bands[k].top) + 1) ||
               (k + 1 < n && crop.bottom >= float(bands[k].bottom) - 2);
    };
    for (size_t k = 0; k + 1 < n; ++k) {
        const std::vector<Region> &upper = found[k], &lower = found[k + 1];
        // The regions of either band in the rows both share.
        std::vector<size_t> a, b;
        for (size_t i = 0; i < upper.size(); ++i)
            if (rowsOf(upper[i]).bottom > float(bands[k + 1].top)) a.push_back(i);
        for (size_t j = 0; j < lower.size(); ++j)
            if (rowsOf(lower[j]).top < float(bands[k].bottom)) b.push_back(j);
        // Regions of the two bands over one line (their boxes sharing most
        // of the smaller's area, or a sliver at a band's edge and the line it
        // was cut off) form a group, each region in one group.
        std::vector<size_t> parent(a.size() + b.size());
        for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
        const auto root = [&](size_t i) {
            while (parent[i] != i) i = parent[i] = parent[parent[i]];
            return i;
        };
        // A sliver the band's edge cut off a line may reach rows of its own
        // beside the whole line's box (a box four rows high, half above
        // it): it goes with the line whose crop holds it, over most of the
        // sliver's columns.
        const auto sliverOf = [](const Region &sliver, const Region &line) {
            const Extent s = rowsOf(sliver), l = rowsOf(line), crop = extentOf(line.crop);
            const float w = std::min(s.right, l.right) - std::max(s.left, l.left);
            return w > 0.5f * std::min(s.right - s.left, l.right - l.left) && s.top < crop.bottom &&
                   s.bottom > crop.top;
        };
        for (size_t p = 0; p < a.size(); ++p)
            for (size_t q = 0; q < b.size(); ++q) {
                const Region &x = upper[a[p]], &y = lower[b[q]];
                const Extent u = rowsOf(x), l = rowsOf(y);
                const float w = std::min(u.right, l.right) - std::max(u.left, l.left);
                const float h = std::min(u.bottom, l.bottom) - std::max(u.top, l.top);
                const float smaller =
                    std::min((u.right - u.left) * (u.bottom - u.top), (l.right - l.left) * (l.bottom - l.top));
                const bool oneLine = (w > 0 && h > 0 && w * h > 0.5f * smaller) || (atCut(k, x) && sliverOf(x, y)) ||
                                     (atCut(k + 1, y) && sliverOf(y, x));
                if (oneLine) parent[root(p)] = root(a.size() + q);
            }
        // Of each group over both bands, one band's regions stay: those of
        // the band no piece of which its cut parts, else those of the band
        // the group's middle row lies in, the shared rows parted halfway.
        const float seam = 0.5f * float(bands[k + 1].top + bands[k].bottom);
        struct Group {
            bool upper = false, lower = false, upperCut = false, lowerCut = false;
            float top = 0, bottom = 0;
        };
        std::map<size_t, Group> groups;
        const auto add = [&](size_t member, const Region &r, bool isUpper, bool cut) {
            Group &g = groups[root(member)];
            const Extent e = rowsOf(r);
            if (!g.upper && !g.lower) g.top = e.top, g.bottom = e.bottom;
            g.top = std::min(g.top, e.top);
            g.bottom = std::max(g.bottom, e.bottom);
            (isUpper ? g.upper : g.lower) = true;
            (isUpper ? g.upperCut : g.lowerCut) |= cut;
        };
        for (size_t p = 0; p < a.size(); ++p) add(p, upper[a[p]], true, atCut(k, upper[a[p]]));
        for (size_t q = 0; q < b.size(); ++q) add(a.size() + q, lower[b[q]], false, atCut(k + 1, lower[b[q]]));
        const auto upperStays = [&](const Group &g) {
            if (g.upperCut != g.lowerCut) return g.lowerCut;
            return 0.5f * (g.top + g.bottom) < seam;
        };
        for (size_t p = 0; p < a.size(); ++p) {
            const Group &g = groups[root(p)];
            if (g.lower && !upperStays(g)) kept[k][a[p]] = false;
        }
        for (size_t q = 0; q < b.size(); ++q) {
            const Group &g = groups[root(a.size() + q)];
            if (g.upper && upperStays(g)) kept[k + 1][b[q]] = false;
        }
    }
    std::vector<Region> regions;
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < found[k].size(); ++i)
            if (kept[k][i]) regions.push_back(found[k][i]);
    return regions;
}

std::vector<Region> detect(Model &detector, const cv::Mat &page) {
    // A page of one colour holds no text, and the model finds none there;
    // it is not run, which on a small page (scaled up to 736 rows) or a large
    // one (looked at twice) took a few hundred milliseconds.
    if (singleColour(page)) return {};
    bool coarseFirst = true;
    cv::Size input;
    std::vector<Region> regions = modelRegions(detector, page, coarseFirst, input);
    // A tall page whose text the whole page's map shrinks below what it
    // reads well at (a scrolled window, a long web page) is looked at band by
    // band at the scale of a page of one screen; one whose text stands tall
    // enough even there (a scanned page) is the whole map's. The model's maps
    // stay those of one band. Once a band's text proved too small for the
    // coarse map, the next bands skip it.
    const std::vector<layout::Band> bands = layout::detectionBands(page.cols, page.rows);
    if (bands.size() > 1 && !textLargeEnough(regions, page.size(), input)) {
        coarseFirst = true;
        std::vector<std::vector<Region>> found;
        for (const layout::Band &band : bands) {
            std::vector<Region> inBand =
                modelRegions(detector, page.rowRange(band.top, band.bottom), coarseFirst, input);
            for (Region &r : inBand)
                for (size_t i = 0; i < 4; ++i) {
                    r.crop[i].y += float(band.top);
                    r.box[i].y += float(band.top);
                }
            found.push_back(std::move(inBand));
        }
        regions = joinBands(found, bands);
    }
    regions = withCellMarks(page, joinPiecesOfLines(page, std::move(regions)));
    sortReadingOrder(regions);
    return mergeHeadings(regions, page.size());
}

} // namespace ocrtool
