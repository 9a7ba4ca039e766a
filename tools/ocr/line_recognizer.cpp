#include "tools/ocr/line_recognizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <immintrin.h>
#include <limits>
#include <numbers>
#include <map>
#include <tuple>
#include <opencv2/imgproc.hpp>

#include "tools/ocr/ocr_failure.h"

namespace ocrtool {

namespace {

bool isIdeograph(const std::string &entry) {
    int32_t cp = singleCodePoint(entry);
    return cp >= 0x3400 && cp <= 0x9FFF;
}

float meanScore(const std::vector<Glyph> &glyphs) {
    float sum = 0;
    for (const auto &g : glyphs) sum += g.score;
    return glyphs.empty() ? 0.0f : sum / static_cast<float>(glyphs.size());
}

// The glyphs read that are not spaces.
size_t glyphsRead(const std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    return size_t(std::count_if(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
        return dictionary[size_t(g.index)] != " " && dictionary[size_t(g.index)] != "\u3000";
    }));
}

int modelWidthOf(const cv::Mat &line) {
    return static_cast<int>(std::ceil(48.0 * line.cols / line.rows));
}

bool isLatinLetter(const std::string &entry) {
    int32_t cp = singleCodePoint(entry);
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
           (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7);
}

bool isDigit(const std::string &entry) {
    return entry.size() == 1 && entry[0] >= '0' && entry[0] <= '9';
}

// Letters, digits and signs of ASCII (not the space).
bool isPrintableAscii(const std::string &entry) {
    return isLatinLetter(entry) || (entry.size() == 1 && entry[0] > ' ' && entry[0] < 0x7F);
}

// Signs that stand between words with spaces around them, as ASCII signs do
// ("Home · Docs", "Next →", "€ 9", "© 2025", "✓ Saved").
bool isSpacedSign(const std::string &entry) {
    const int32_t cp = singleCodePoint(entry);
    return isPrintableAscii(entry) || cp == 0xB7 || cp == 0x2022 || (cp >= 0x2190 && cp <= 0x2193) || cp == 0xA3 ||
           cp == 0xA5 || cp == 0x2208 || cp == 0x20AC || cp == 0xA9 || cp == 0xAE || cp == 0x2122 || cp == 0x2713;
}

// The euro, pound and yen signs.
bool isCurrencySign(const std::string &entry) {
    const int32_t cp = singleCodePoint(entry);
    return cp == 0x20AC || cp == 0xA3 || cp == 0xA5;
}

// Marks a word space follows in Latin prose ("simply, the").
bool isClosingPunctuation(const std::string &entry) {
    return entry == "," || entry == ";" || entry == ":" || entry == "." || entry == "!" || entry == "?" || entry == ")";
}

// Pixels of the line that hold ink (1) or paper (0). Otsu's threshold on
// grey tells ink from paper (the smaller class is ink, so light text on dark
// works as well as dark on light), but a thin stem of small text falls on two
// columns of half its darkness, lighter than that threshold: a pixel is ink
// where it departs from the paper by a quarter of the way to the ink's extreme
// (by `reach` of it where asked).
cv::Mat inkMaskOf(const cv::Mat &line, double reachShare) {
    cv::Mat grey, binary;
    if (line.channels() == 3)
        cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    else if (line.channels() == 4)
        cv::cvtColor(line, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = line;
    const double threshold = cv::threshold(grey, binary, 0, 1, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const bool darkInk = cv::countNonZero(binary) * 2 > binary.rows * binary.cols;
    // The classes' sizes, the paper's median and the ink's extreme all come
    // from the count of each grey level, without gathering or sorting pixels.
    std::array<size_t, 256> levels{};
    for (int y = 0; y < grey.rows; ++y) {
        const uint8_t *g = grey.ptr<uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) ++levels[g[x]];
    }
    // The paper's level is the median of its class (above Otsu's threshold
    // for dark ink), the ink's the extreme of the line.
    const auto paperClass = [&](int level) { return (level > threshold) == darkInk; };
    size_t paperCount = 0;
    int extreme = darkInk ? 255 : 0;
    for (int level = 0; level < 256; ++level) {
        if (levels[size_t(level)] == 0) continue;
        if (paperClass(level)) paperCount += levels[size_t(level)];
        extreme = darkInk ? std::min(extreme, level) : std::max(extreme, level);
    }
    cv::Mat ink = cv::Mat::zeros(grey.size(), CV_8U);
    if (paperCount == 0) return ink;
    int paper = 0;
    for (size_t seen = 0; paper < 256; ++paper) {
        if (paperClass(paper)) seen += levels[size_t(paper)];
        if (seen > paperCount / 2) break;
    }
    const double reach = reachShare * (extreme - paper);
    cv::Mat table(1, 256, CV_8U);
    for (int level = 0; level < 256; ++level)
        table.at<uint8_t>(level) = (level - paper) * (reach > 0 ? 1 : -1) > std::abs(reach) ? 1 : 0;
    cv::LUT(grey, table, ink);
    return ink;
}

bool samePixels(const cv::Mat &a, const cv::Mat &b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const size_t row = a.elemSize() * size_t(a.cols);
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) return false;
    return true;
}

// The passes over a line ask for its ink mask some thirty times, mostly of
// the very pixels asked of just before (of 664 masks on a terminal page, 512
// were), and making one (grey, Otsu's threshold, two counts of the levels)
// took 2-4 % of the program's processor time. The last few masks made on
// this thread are kept beside a copy of their pixels; one asked of equal
// pixels is a copy of the kept one.
cv::Mat inkMask(const cv::Mat &line, double reachShare = 0.25) {
    struct Kept {
        cv::Mat pixels, mask;
        double reachShare = 0;
    };
    constexpr size_t kKept = 4;
    thread_local std::array<Kept, kKept> kept;
    thread_local size_t next = 0;
    for (const Kept &k : kept)
        if (!k.pixels.empty() && k.reachShare == reachShare && samePixels(k.pixels, line)) return k.mask.clone();
    cv::Mat mask = inkMaskOf(line, reachShare);
    Kept &slot = kept[next];
    next = (next + 1) % kKept;
    slot.pixels = line.clone();
    slot.mask = mask.clone();
    slot.reachShare = reachShare;
    return mask;
}

// Columns of the line that hold ink.
std::vector<uint8_t> inkColumns(const cv::Mat &line) {
    const cv::Mat mask = inkMask(line);
    std::vector<uint8_t> ink(static_cast<size_t>(mask.cols), 0);
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t *m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) ink[static_cast<size_t>(x)] |= m[x];
    }
    return ink;
}

// Columns of the line that hold the ink of letters: a row inked along most
// of the line's inked span is a rule (an underline, a strike-through) that
// joins the words, and is left out.
// `textRows`, when given, gets how many rows the letters' ink spans.
// `shortRules`: on a short line, a row inked unbroken along most of its
// span is a rule too (an underlined "1 2 3"); a single glyph's bar ("T",
// "=") goes with it, the rows of letters set close are broken between them.
std::vector<uint8_t> letterInkColumns(const cv::Mat &line, int *textRows = nullptr, bool shortRules = false) {
    const cv::Mat mask = inkMask(line);
    std::vector<uint8_t> ink(static_cast<size_t>(mask.cols), 0);
    int first = mask.cols, last = -1;
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t *m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x)
            if (m[x]) first = std::min(first, x), last = std::max(last, x);
    }
    if (last < first) return ink;
    const int span = last - first + 1;
    int top = -1, bottom = -1;
    // No letter has a stroke along a row twice the line's height: such a run
    // is a rule too, where it underlines part of the line or where faces
    // underline their own letters at their own depth (Latin beside Han).
    const int longestStroke = 2 * mask.rows;
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t *m = mask.ptr<uint8_t>(y);
        const int inked = cv::countNonZero(mask.row(y));
        if (inked == 0 || (inked >= 0.85 * span && span >= 2 * mask.rows)) continue;
        if (shortRules && inked >= 0.9 * span) {
            int longest = 0;
            for (int x = 0, run = 0; x < mask.cols; ++x) longest = std::max(longest, run = m[x] ? run + 1 : 0);
            if (longest >= 0.9 * span) continue;
        }
        bool letters = false;
        for (int x = 0; x < mask.cols;) {
            if (!m[x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < mask.cols && m[end]) ++end;
            if (end - x < longestStroke) {
                letters = true;
                for (int i = x; i < end; ++i) ink[static_cast<size_t>(i)] = 1;
            }
            x = end;
        }
        if (!letters) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    if (textRows) *textRows = top < 0 ? 0 : bottom - top + 1;
    return ink;
}

// The longest run of ink-free columns between two positions of the line.
// The model often emits a letter a frame before its ink, so the run from a
// letter's centre up to its first ink is the blank in front of it ("et l|ibrary"),
// not the one after it: that leading run counts only when `leading` says so
// (a mark such as a comma is emitted after its ink). Where the range holds
// two runs of ink or more, the later glyph was emitted past its own ink (the
// second "l" of "all " read on the blank after it): the run from the last ink
// to its centre is the blank after it, and counts only when `trailing` says so.
int blankRunBetween(const std::vector<uint8_t> &ink, double from, double to, bool leading = true, bool trailing = true,
                    int *where = nullptr) {
    int a = std::clamp(static_cast<int>(std::floor(from)), 0, static_cast<int>(ink.size()));
    int b = std::clamp(static_cast<int>(std::ceil(to)), 0, static_cast<int>(ink.size()));
    int best = 0, run = 0, inkRuns = 0, bestAt = -1;
    bool inked = leading, inInk = false;
    for (int x = a; x < b; ++x) {
        if (ink[static_cast<size_t>(x)]) {
            if (inked && run > best) best = run, bestAt = x - run;
            if (!inInk) ++inkRuns;
            inked = inInk = true;
            run = 0;
        } else {
            inInk = false;
            ++run;
        }
    }
    if (inked && !(!trailing && inkRuns >= 2) && run > best) best = run, bestAt = b - run;
    if (where) *where = bestAt;
    return best;
}

// The run of paper columns [first, last) holding column `x`; empty where
// `x` is ink.
std::pair<int, int> paperRunAt(const std::vector<uint8_t> &ink, int x) {
    const int size = static_cast<int>(ink.size());
    if (x < 0 || x >= size || ink[static_cast<size_t>(x)]) return {x, x};
    int first = x, last = x + 1;
    while (first > 0 && !ink[static_cast<size_t>(first - 1)]) --first;
    while (last < size && !ink[static_cast<size_t>(last)]) ++last;
    return {first, last};
}

// The run of paper between inked columns nearest `centre`, within `reach`
// of it; empty where none is. The model reads a space on a frame in that
// blank or a little beside it, where a letter's ink begins.
std::pair<int, int> paperRunNear(const std::vector<uint8_t> &ink, double centre, double reach) {
    std::pair<int, int> best{-1, -1};
    double nearest = reach;
    const int size = static_cast<int>(ink.size());
    const int from = std::max(0, static_cast<int>(std::floor(centre - reach)));
    const int to = std::min(size, static_cast<int>(std::ceil(centre + reach)) + 1);
    for (int x = from; x < to; ++x) {
        if (ink[static_cast<size_t>(x)]) continue;
        const std::pair<int, int> run = paperRunAt(ink, x);
        x = run.second;
        if (run.first == 0 || run.second == size) continue;
        const double distance = centre < run.first     ? run.first - centre
                                : centre >= run.second ? centre - run.second + 1
                                                       : 0;
        if (distance <= nearest) nearest = distance, best = run;
    }
    return best;
}
} // namespace

bool isValidUtf8(const std::string &text) {
    auto b = reinterpret_cast<const unsigned char *>(text.data());
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = b[i];
        size_t len;
        int32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        static const int32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

cv::Mat cutLine(const cv::Mat &page, const Region &region) {
    const auto &c = region.crop;
    auto distance = [](cv::Point2f a, cv::Point2f b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); };
    const int width = static_cast<int>(std::max(distance(c[0], c[1]), distance(c[2], c[3])));
    const int height = static_cast<int>(std::max(distance(c[0], c[3]), distance(c[1], c[2])));
    if (width < 1 || height < 1) return {};
    cv::Point2f source[4] = {c[0], c[1], c[2], c[3]};
    cv::Point2f target[4] = {{0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
    cv::Mat transform = cv::getPerspectiveTransform(source, target);
    cv::Mat line;
    cv::warpPerspective(page, line, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (line.rows >= 1.5 * line.cols) cv::rotate(line, line, cv::ROTATE_90_COUNTERCLOCKWISE);
    return line;
}

namespace {
// A line's ink cut by its crop's top edge runs on above the crop: the
// detector's box may leave out the top of a mark standing over the letters
// (a kana's voicing mark, whose cut strokes look like a ring's top). The
// rows the edge would move up by (`cut` is the line as cut from `region`):
// up to this share of the crop's height, to paper past that ink; none where
// the ink fills that room, or other ink stands in it (a neighbouring line's).
constexpr double kCutMarkRoom = 0.3;

int cutMarkRows(const cv::Mat &page, const Region &region, const cv::Mat &cut) {
    const auto &c = region.crop;
    const cv::Point2d down(double(c[3].x) - c[0].x, double(c[3].y) - c[0].y);
    const double width = std::hypot(double(c[1].x) - c[0].x, double(c[1].y) - c[0].y);
    const double height = std::hypot(down.x, down.y);
    const int room = static_cast<int>(std::round(kCutMarkRoom * height));
    if (!(width > 1.5 * height) || room < 2) return 0;
    if (cut.rows < 3 || cv::countNonZero(inkMask(cut).row(0)) == 0) return 0;
    const cv::Point2f step(float(down.x / height * room), float(down.y / height * room));
    Region taller = region;
    taller.crop[0] -= step;
    taller.crop[1] -= step;
    const cv::Mat line = cutLine(page, taller);
    if (line.rows < cut.rows + room) return 0;
    const cv::Mat ink = inkMask(line);
    // The rows the edge moves up by: to the last row of ink past it, two rows
    // of paper more (a mark ending on the edge needs paper past it to show
    // whole), where that ink stands over the ink of the crop's edge row
    // (within a third of the room beside it); none where other ink stands
    // there or the ink fills the room.
    const auto reach = [&](int edge, int dy) {
        const int beside = std::max(1, room / 3);
        std::vector<uint8_t> over(size_t(line.cols), 0);
        for (int x = 0; x < line.cols; ++x)
            if (ink.at<uint8_t>(edge, x))
                for (int b = std::max(0, x - beside); b <= std::min(line.cols - 1, x + beside); ++b)
                    over[size_t(b)] = 1;
        int reached = 0;
        for (int k = 1; k <= room; ++k) {
            const int y = edge + dy * k;
            if (y < 0 || y >= line.rows) return 0;
            bool any = false;
            for (int x = 0; x < line.cols; ++x) {
                if (!ink.at<uint8_t>(y, x)) continue;
                if (!over[size_t(x)]) return 0;
                any = true;
            }
            if (!any) return std::min(room, reached + 2);
            reached = k;
        }
        return 0;
    };
    return reach(room, -1);
}
} // namespace

cv::Mat cutLineWithEnds(const cv::Mat &page, const Region &region, double share, int above) {
    const auto &c = region.crop;
    const cv::Point2d along(double(c[1].x) - c[0].x, double(c[1].y) - c[0].y);
    const double width = std::hypot(along.x, along.y);
    const double height = std::hypot(double(c[3].x) - c[0].x, double(c[3].y) - c[0].y);
    const int margin = static_cast<int>(std::round(share * height));
    // The same cut with `above` rows more over it: the columns as without them.
    const auto raised = [&](const Region &cut) {
        Region up = cut;
        const cv::Point2f unit(float((double(c[3].x) - c[0].x) / height), float((double(c[3].y) - c[0].y) / height));
        up.crop[0] -= unit * float(above);
        up.crop[1] -= unit * float(above);
        return up;
    };
    if (!(width > 1.5 * height) || margin < 1) return cutLine(page, above > 0 ? raised(region) : region);
    const cv::Point2f step(float(along.x / width * margin), float(along.y / width * margin));
    Region wider = region;
    wider.crop[0] -= step;
    wider.crop[3] -= step;
    wider.crop[1] += step;
    wider.crop[2] += step;
    cv::Mat line = cutLine(page, wider);
    Region chosen = wider;
    if (line.cols <= 2 * margin + 2) return above > 0 ? cutLine(page, raised(wider)) : line;
    // Only ink that runs on from the crop's own edge and ends within the
    // margin belongs to the line (the rest of a cut mark); past the first
    // blank column the margin shows paper. Ink that fills the margin is a
    // neighbouring word's letter: that end keeps the crop's own edge.
    std::vector<uint8_t> ink = inkColumns(line);
    int right = line.cols - margin, left = margin - 1;
    while (right < line.cols && ink[static_cast<size_t>(right)]) ++right;
    if (right == line.cols) {
        // Unless it is the line's last mark, which the detector's box ended
        // short of (a "。" at scale 2 is wider than the margin): it ends
        // within twice the margin, and paper follows it there.
        Region further = wider;
        further.crop[1] += step;
        further.crop[2] += step;
        cv::Mat longer = cutLine(page, further);
        const std::vector<uint8_t> longerInk = inkColumns(longer);
        const int ownEdge = longer.cols - 2 * margin;
        int end = std::max(0, ownEdge);
        while (end < longer.cols && longerInk[static_cast<size_t>(end)]) ++end;
        if (ownEdge > 2 * margin + 2 && end < longer.cols - margin / 2 &&
            std::none_of(longerInk.begin() + end, longerInk.end(), [](uint8_t i) { return i != 0; })) {
            line = longer;
            chosen = further;
            ink = longerInk;
            right = end;
        }
    }
    while (left >= 0 && ink[static_cast<size_t>(left)]) --left;
    if (above > 0) {
        const cv::Mat tall = cutLine(page, raised(chosen));
        if (tall.cols != line.cols) return {};
        line = tall;
    }
    for (int x = right + 1; x < line.cols; ++x) line.col(right).copyTo(line.col(x));
    for (int x = left - 1; x >= 0; --x) line.col(left).copyTo(line.col(x));
    const int first = left >= 0 ? 0 : margin, last = right < line.cols ? line.cols : line.cols - margin;
    if (first > 0 || last < line.cols) return line(cv::Range::all(), cv::Range(first, last)).clone();
    return line;
}

bool needsHalfTurn(float upright, float turned) {
    return turned > 0.9f && turned > upright;
}

std::vector<size_t> orientationSample(const std::vector<double> &lengths) {
    constexpr size_t size = 8;
    std::vector<size_t> sample(lengths.size());
    for (size_t k = 0; k < sample.size(); ++k) sample[k] = k;
    if (sample.size() <= size) return sample;
    std::stable_sort(sample.begin(), sample.end(), [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
    sample.resize(size);
    std::sort(sample.begin(), sample.end());
    return sample;
}

bool uprightPage(size_t turned, size_t sampled) {
    // One wrong call in a full sample is the model's, not the page's.
    return sampled >= 4 ? turned <= 1 : turned == 0;
}

namespace {

// The class a left-to-right scan keeping the first strictly larger value
// picks: the first maximum among values that are numbers, or class 0 when
// that one is not a number (nothing compares larger than it).
int64_t firstMaximumPlain(const float *frame, int64_t classCount) {
    int64_t best = 0;
    for (int64_t k = 1; k < classCount; ++k)
        if (frame[k] > frame[best]) best = k;
    return best;
}

// The same with eight classes to a register: the largest number first (a
// lane that is not a number keeps the running maximum), then its first position.
__attribute__((target("avx2"))) int64_t firstMaximumAvx2(const float *frame, int64_t classCount) {
    if (classCount < 16 || std::isnan(frame[0])) return firstMaximumPlain(frame, classCount);
    __m256 top = _mm256_set1_ps(frame[0]);
    int64_t k = 0;
    for (; k + 8 <= classCount; k += 8) top = _mm256_max_ps(_mm256_loadu_ps(frame + k), top);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, top);
    float largest = lanes[0];
    for (int i = 1; i < 8; ++i) largest = std::max(largest, lanes[i]);
    for (; k < classCount; ++k)
        if (frame[k] > largest) largest = frame[k];
    const __m256 wanted = _mm256_set1_ps(largest);
    for (k = 0; k + 8 <= classCount; k += 8) {
        const int mask = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(frame + k), wanted, _CMP_EQ_OQ));
        if (mask) return k + __builtin_ctz(static_cast<unsigned>(mask));
    }
    for (; k < classCount; ++k)
        if (frame[k] == largest) return k;
    return 0;
}

int64_t firstMaximum(const float *frame, int64_t classCount) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? firstMaximumAvx2(frame, classCount) : firstMaximumPlain(frame, classCount);
}

} // namespace

std::vector<Glyph> decodeGreedy(const float *frames, int64_t frameCount, int64_t classCount, int paddedWidth,
                                int columns, int modelWidth) {
    std::vector<Glyph> glyphs;
    int64_t previous = -1;
    const double step = double(paddedWidth) / double(frameCount) * (double(columns) / std::max(1, modelWidth));
    for (int64_t t = 0; t < frameCount; ++t) {
        const float *frame = frames + t * classCount;
        const int64_t best = firstMaximum(frame, classCount);
        if (best != 0 && best != previous)
            glyphs.push_back(Glyph{static_cast<int32_t>(best), frame[best], step * (double(t) + 0.5),
                                   static_cast<int32_t>(t), static_cast<int32_t>(t)});
        else if (best != 0)
            glyphs.back().lastFrame = static_cast<int32_t>(t);
        previous = best;
    }
    return glyphs;
}

void restoreSentenceStops(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary) {
    const int64_t stop = dictionary.indexOf("."), space = dictionary.indexOf(" ");
    if (stop < 0 || space < 0 || stop >= classCount || space >= classCount) return;
    auto isCapital = [&dictionary](int32_t index) {
        const std::string &e = dictionary[static_cast<size_t>(index)];
        return e.size() == 1 && e[0] >= 'A' && e[0] <= 'Z';
    };
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Glyph &letter = glyphs[k];
        if (!isLatinLetter(dictionary[static_cast<size_t>(letter.index)])) continue;
        // After the letter: the line's end, or a space the model read and a capital.
        const size_t next = k + 1;
        if (next < glyphs.size() &&
            (glyphs[next].index != space || next + 1 >= glyphs.size() || !isCapital(glyphs[next + 1].index)))
            continue;
        const int64_t to = next < glyphs.size() ? int64_t(glyphs[next].lastFrame) + 1 : frameCount;
        float best = 0;
        int64_t at = -1;
        for (int64_t t = int64_t(letter.lastFrame) + 1; t < to; ++t) {
            const float *frame = frames + t * classCount;
            const int64_t top = firstMaximum(frame, classCount);
            if ((top == 0 || top == space) && frame[stop] > best) best = frame[stop], at = t;
        }
        if (at < 0 || best < 0.15f) continue;
        // Centres are frame middles on one scale: the letter's gives the step.
        const double step = letter.center / (double(letter.firstFrame) + 0.5);
        glyphs.insert(glyphs.begin() + static_cast<std::ptrdiff_t>(next),
                      Glyph{static_cast<int32_t>(stop), best, step * (double(at) + 0.5), static_cast<int32_t>(at),
                            static_cast<int32_t>(at)});
        ++k;
    }
}

namespace {

bool isKana(int32_t cp) {
    return (cp >= 0x3041 && cp <= 0x309F) || (cp >= 0x30A0 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) ||
           (cp >= 0xFF66 && cp <= 0xFF9F);
}

// Marks that only lengthen or join kana: they say nothing of a script by themselves.
bool isKanaMark(int32_t cp) {
    return cp == 0x30FC || cp == 0x30FB || cp == 0xFF70 || cp == 0xFF65;
}

// The mark that lengthens the kana before it, full and half width.
bool isLongVowelMark(int32_t cp) {
    return cp == 0x30FC || cp == 0xFF70;
}

// What tells Japanese text: a kana letter, a Han character, or full-width CJK
// punctuation (not the ideographic space, and not full-width letters or digits,
// which the model also reads in Latin text).
bool isJapaneseContext(int32_t cp) {
    const bool han =
        (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FFFF);
    const bool cjkMark = (cp >= 0x3001 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF0F) ||
                         (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) ||
                         (cp >= 0xFF5B && cp <= 0xFF65);
    return han || cjkMark || (isKana(cp) && !isKanaMark(cp));
}

// Small kana and the full-size letters they shrink: the same shape drawn
// lower and narrower on the line's foot.
constexpr std::array<std::pair<int32_t, int32_t>, 24> kSmallKana{{
    {0x30A1, 0x30A2}, {0x30A3, 0x30A4}, {0x30A5, 0x30A6}, {0x30A7, 0x30A8}, {0x30A9, 0x30AA}, {0x30C3, 0x30C4},
    {0x30E3, 0x30E4}, {0x30E5, 0x30E6}, {0x30E7, 0x30E8}, {0x30EE, 0x30EF}, {0x30F5, 0x30AB}, {0x30F6, 0x30B1},
    {0x3041, 0x3042}, {0x3043, 0x3044}, {0x3045, 0x3046}, {0x3047, 0x3048}, {0x3049, 0x304A}, {0x3063, 0x3064},
    {0x3083, 0x3084}, {0x3085, 0x3086}, {0x3087, 0x3088}, {0x308E, 0x308F}, {0x3095, 0x304B}, {0x3096, 0x3051},
}};

bool isVoicedKana(int32_t cp);
bool isSemiVoicedKana(int32_t cp);

// Whether two kana are one letter, at one size or the other (ィ and イ).
bool sameKanaLetter(int32_t a, int32_t b) {
    if (a == b) return true;
    return std::any_of(kSmallKana.begin(), kSmallKana.end(), [a, b](const auto &p) {
        return (p.first == a && p.second == b) || (p.first == b && p.second == a);
    });
}

// A kana letter's least share of a frame the blank won for it to be read.
constexpr float kUnreadKana = 0.15f;
// Between kana read 1.7 pitches apart or more a cell was left unread (the
// blank after a small kana leaves less in the CJK faces at 9-24 px): the
// least share of a kana letter there.
constexpr double kKanaRoom = 1.7;
constexpr float kUnreadKanaInRoom = 0.03f;
// Under this many rows of letters a faint share in a cell told by their
// height is as often a neighbour's ink.
constexpr int kUnreadCellRows = 10;
// The cell's own columns stand this many letter heights clear of the
// letters' centres beside it, and hold ink this share of their height.
constexpr double kUnreadCellSide = 0.6, kUnreadCellInk = 0.6;
// A blank this share of the letters' height between the two is a word space:
// what stands past it (an icon read as a kana) is no neighbour of the cell.
constexpr double kUnreadCellSpace = 0.3;
// The least score of the kana on both sides of such a cell, one of them sure.
constexpr float kFairKana = 0.5f;
// The least score of the kana letter beside it.
constexpr float kSureKana = 0.6f;
// The least score of a long-vowel mark read with no kana before it for the
// letter it lengthens to be put back.
constexpr float kSureLoneMark = 0.8f;

} // namespace

void rereadStrayKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                     const Dictionary &dictionary) {
    const auto codePoint = [&dictionary, classCount](int32_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    const auto isSpace = [&codePoint](const Glyph &g) {
        return codePoint(g.index) == ' ' || codePoint(g.index) == 0x3000;
    };
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return isKana(codePoint(g.index)); })) return;
    // Whether a glyph other than `k` in [from, to) is Japanese, and whether any is not a
    // space; beside a kana letter a long-vowel mark counts too ("キー"). A
    // long-vowel mark or middle dot itself stays only beside a kana letter:
    // among Han it is the ideograph one ("第一") or a dot it looks like.
    const auto look = [&](size_t from, size_t to, size_t k, bool &japanese, bool &other) {
        const bool letter = !isKanaMark(codePoint(glyphs[k].index));
        japanese = other = false;
        for (size_t j = from; j < to; ++j) {
            if (j == k || isSpace(glyphs[j])) continue;
            other = true;
            const int32_t cp = codePoint(glyphs[j].index);
            japanese = japanese || (letter ? isJapaneseContext(cp) || isKana(cp) : isKana(cp) && !isKanaMark(cp));
        }
    };
    std::vector<size_t> stray;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        if (!isKana(codePoint(glyphs[k].index))) continue;
        // The glyph's word (between spaces); a kana alone there is judged by its line.
        size_t from = k, to = k + 1;
        while (from > 0 && !isSpace(glyphs[from - 1])) --from;
        while (to < glyphs.size() && !isSpace(glyphs[to])) ++to;
        bool japanese = false, other = false;
        look(from, to, k, japanese, other);
        if (!other) look(0, glyphs.size(), k, japanese, other);
        // A line of nothing but this kana keeps it: nothing says it stands in Latin text.
        if (!japanese && other) stray.push_back(k);
    }
    if (stray.empty()) return;
    // Every kana is judged on the line as the model read it, before any is changed.
    std::vector<float> sums(static_cast<size_t>(classCount));
    for (auto it = stray.rbegin(); it != stray.rend(); ++it) {
        Glyph &g = glyphs[*it];
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t)
            for (int64_t c = 0; c < classCount; ++c) sums[size_t(c)] += frames[t * classCount + c];
        int64_t best = 0;
        for (int64_t c = 1; c < classCount; ++c)
            if (sums[size_t(c)] > sums[size_t(best)] && !isKana(dictionary.codePoint(c))) best = c;
        if (best == 0) {
            glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(*it));
            continue;
        }
        float score = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) score = std::max(score, frames[t * classCount + best]);
        g.index = static_cast<int32_t>(best);
        g.score = score;
    }
}

void rereadFullWidthInLatin(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary) {
    const auto codePoint = [&dictionary, classCount](int32_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    // Full-width digits and letters; the marks are foldFullWidthMarks' business.
    const auto fullWidth = [](int32_t cp) {
        return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
    };
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return fullWidth(codePoint(g.index)); }))
        return;
    // Han, kana or CJK punctuation anywhere on the line says the forms may be meant.
    if (std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
            const int32_t cp = codePoint(g.index);
            return !fullWidth(cp) && (isJapaneseContext(cp) || cp == 0x3000);
        }))
        return;
    std::vector<float> sums(static_cast<size_t>(classCount));
    for (Glyph &g : glyphs) {
        if (!fullWidth(codePoint(g.index))) continue;
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t)
            for (int64_t c = 0; c < classCount; ++c) sums[size_t(c)] += frames[t * classCount + c];
        int64_t best = -1;
        for (int64_t c = 1; c < classCount; ++c) {
            const int32_t cp = codePoint(int32_t(c));
            if (cp < 0 || fullWidth(cp) || isJapaneseContext(cp)) continue;
            if (best < 0 || sums[size_t(c)] > sums[size_t(best)]) best = c;
        }
        // Only the same character's narrow form: a digit stays a digit, and
        // keeps the score the model read its shape with.
        if (best >= 0 && sums[size_t(best)] > 0 && codePoint(int32_t(best)) == codePoint(g.index) - 0xFEE0)
            g.index = static_cast<int32_t>(best);
    }
}

void restoreUnreadKana(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                       const Dictionary &dictionary, const cv::Mat &line) {
    const auto kanaLetter = [&dictionary, classCount](int64_t index) {
        if (index <= 0 || index >= classCount) return false;
        const int32_t cp = dictionary.codePoint(index);
        return isKana(cp) && !isKanaMark(cp);
    };
    if (glyphs.empty()) return;
    const double step = glyphs.front().center / (double(glyphs.front().firstFrame) + 0.5);
    // Which glyphs were put back here: 1 beside a sure letter, which they
    // stand for ("キャン" for "キャンセル" loses two in a row); 2 before a
    // long-vowel mark read first.
    std::vector<uint8_t> putBack(glyphs.size(), 0);
    // The kana's pitch: the middle of the gaps between kana read side by side.
    std::vector<double> gaps;
    for (size_t k = 1; k < glyphs.size(); ++k)
        if (isKana(dictionary.codePoint(glyphs[k - 1].index)) && isKana(dictionary.codePoint(glyphs[k].index)))
            gaps.push_back(glyphs[k].center - glyphs[k - 1].center);
    double pitch = 0;
    if (gaps.size() >= 2) {
        std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
        pitch = gaps[gaps.size() / 2];
    }
    // Those gaps hold the cells left unread too, and a short word has none
    // to spare: a kana is at least as wide as the letters' ink is tall, so
    // that height is a pitch no wider than the true one. Taken only where
    // it is needed.
    int letterRows = line.empty() ? 0 : -1;
    cv::Mat lineInk;
    std::vector<uint8_t> inkColumnsOfLine;
    const auto heightPitch = [&] {
        if (letterRows < 0) inkColumnsOfLine = letterInkColumns(line, &letterRows), lineInk = inkMask(line);
        return letterRows >= kUnreadCellRows ? double(letterRows) : 0.0;
    };
    // Whether the columns from `from` to `to` hold ink as tall as a
    // full-size letter's: a word space or an icon's gap holds none.
    const auto cellInked = [&](double from, double to) {
        const int first = std::max(0, int(std::ceil(from))), last = std::min(lineInk.cols - 1, int(std::floor(to)));
        int top = lineInk.rows, bottom = -1;
        for (int y = 0; y < lineInk.rows; ++y)
            for (int x = first; x <= last; ++x)
                if (lineInk.at<uint8_t>(y, x)) top = std::min(top, y), bottom = std::max(bottom, y);
        return bottom >= top && bottom - top + 1 >= kUnreadCellInk * letterRows;
    };
    const auto script = [](int32_t cp) {
        return cp >= 0x30A1 && cp <= 0x30FA ? 2 : cp >= 0x3041 && cp <= 0x3096 ? 1 : 0;
    };
    for (size_t pass = 0, count = 0; pass < 4 && count != glyphs.size(); ++pass) {
        count = glyphs.size();
        std::vector<Glyph> out;
        std::vector<uint8_t> outPutBack;
        out.reserve(glyphs.size() + 4);
        for (size_t k = 0; k <= glyphs.size(); ++k) {
            // The blank frames between the glyph before (if any) and this one (or the line's end).
            const Glyph *before = k > 0 ? &glyphs[k - 1] : nullptr, *after = k < glyphs.size() ? &glyphs[k] : nullptr;
            // Beside a kana letter read surely: garbage read from icons is not put back to.
            const auto sure = [&](const Glyph *g, size_t at) {
                return g && kanaLetter(g->index) && (g->score >= kSureKana || putBack[at] == 1);
            };
            // A long-vowel mark lengthens the kana before it: read surely
            // with no kana before it, it stands after a letter left unread
            // ("ージョン" for "バージョン"), and a fainter share there is
            // that letter. It lengthens one: the letter put back for it is
            // no sure letter to put more back beside.
            const bool forMark = !sure(before, k - 1) && after && isLongVowelMark(dictionary.codePoint(after->index)) &&
                                 after->score >= kSureLoneMark &&
                                 (!before || !isKana(dictionary.codePoint(before->index)));
            const bool besideKana = sure(before, k - 1) || sure(after, k) || forMark;
            const int64_t from = before ? int64_t(before->lastFrame) + 1 : 0;
            const int64_t to = after ? int64_t(after->firstFrame) : frameCount;
            if (besideKana && to - from >= 1) {
                float best = 0;
                int64_t at = -1, kana = -1;
                // On the frame next to a glyph's own, a kana the model gives
                // half as much or more on that glyph's frame is that glyph's ink
                // read again ("ッ" trailing past "ッ", a "プ" beside the "ン" read
                // on its ink), not a letter of its own.
                const auto trail = [&](int64_t t, int64_t c) {
                    const float here = frames[t * classCount + c];
                    return (before && t == from &&
                            frames[int64_t(before->lastFrame) * classCount + c] >= 0.5f * here) ||
                           (after && t + 1 == to && frames[int64_t(after->firstFrame) * classCount + c] >= 0.5f * here);
                };
                for (int64_t t = from; t < to; ++t) {
                    const float *frame = frames + t * classCount;
                    int64_t top = 1;
                    for (int64_t c = 2; c < classCount; ++c)
                        if (frame[c] > frame[top]) top = c;
                    if (kanaLetter(top) && frame[top] > best && !trail(t, top)) best = frame[top], at = t, kana = top;
                }
                // Beside its own letter at either size it is that glyph read again ("ウィイ").
                const int32_t cp = kana > 0 ? dictionary.codePoint(kana) : -1;
                // Two kana read fairly a cell apart or more leave a cell
                // unread between them: a smaller share there is its letter.
                const auto fair = [&](const Glyph *g, size_t at) {
                    return g && isKana(dictionary.codePoint(g->index)) && (g->score >= kFairKana || putBack[at]);
                };
                const bool between = besideKana && fair(before, k - 1) && fair(after, k);
                bool room = forMark || (pitch > 0 && between && after->center - before->center >= kKanaRoom * pitch);
                // A cell by the letters' height lies between letters the
                // model read, and holds a letter of their script (a faint
                // hiragana between katakana is their ink read again) with
                // no voicing mark or ring: a faint share there is as often
                // the other mark's, which the ink settles no better.
                if (!room && between && !putBack[k - 1] && !putBack[k] && at >= 0 && best >= kUnreadKanaInRoom &&
                    best < kUnreadKana && heightPitch() > 0 &&
                    after->center - before->center >= kKanaRoom * heightPitch()) {
                    const int own = script(cp), left = script(dictionary.codePoint(before->index)),
                              right = script(dictionary.codePoint(after->index));
                    room = own != 0 && (left == 0 || left == own) && (right == 0 || right == own) && left + right > 0 &&
                           !isVoicedKana(cp) && !isSemiVoicedKana(cp) &&
                           cellInked(before->center + kUnreadCellSide * heightPitch(),
                                     after->center - kUnreadCellSide * heightPitch()) &&
                           blankRunBetween(inkColumnsOfLine, before->center, after->center) <
                               kUnreadCellSpace * letterRows;
                }
                if (at >= 0 && best >= (room ? kUnreadKanaInRoom : kUnreadKana) &&
                    (!before || !sameKanaLetter(dictionary.codePoint(before->index), cp)) &&
                    (!after || !sameKanaLetter(dictionary.codePoint(after->index), cp))) {
                    out.push_back(Glyph{static_cast<int32_t>(kana), best, step * (double(at) + 0.5),
                                        static_cast<int32_t>(at), static_cast<int32_t>(at)});
                    outPutBack.push_back(forMark ? 2 : 1);
                }
            }
            if (after) out.push_back(*after), outPutBack.push_back(putBack[k]);
        }
        glyphs = std::move(out);
        putBack = std::move(outPutBack);
    }
}

void restoreUnreadSigns(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                        const Dictionary &dictionary) {
    const auto find = [&dictionary, classCount](const char *entry) {
        const int64_t index = dictionary.indexOf(entry);
        return index >= classCount ? int64_t(-1) : index;
    };
    const int64_t element = find("\xE2\x88\x88"), space = find(" "), euro = find("\xE2\x82\xAC"),
                  pound = find("\xC2\xA3");
    if (element < 0) return;
    // The classes a currency sign's frame leans to: the element sign and epsilon
    // (the euro's bowl and bars), "f" and "E" (the pound's stem and the euro's bars).
    std::vector<int64_t> lookalikes;
    for (const char *entry : {"\xE2\x88\x88", "\xCE\xB5", "f", "E"})
        if (const int64_t index = find(entry); index >= 0) lookalikes.push_back(index);
    for (size_t k = 0; k < glyphs.size(); ++k) {
        if (!isDigit(dictionary[static_cast<size_t>(glyphs[k].index)])) continue;
        if (k > 0 && isDigit(dictionary[static_cast<size_t>(glyphs[k - 1].index)])) continue;
        if (k > 0 && std::find(lookalikes.begin(), lookalikes.end(), glyphs[k - 1].index) != lookalikes.end()) continue;
        // The model read the sign itself; the space before it may have gone
        // with it ("Team€24") where a frame between still leans to the space.
        if (k > 0 && (dictionary[size_t(glyphs[k - 1].index)] == "\xE2\x82\xAC" ||
                      dictionary[size_t(glyphs[k - 1].index)] == "\xC2\xA3")) {
            if (k < 2 || space < 0 || glyphs[k - 2].index == space) continue;
            float spaced = 0;
            int64_t at = -1;
            for (int64_t t = int64_t(glyphs[k - 2].lastFrame) + 1; t < glyphs[k - 1].firstFrame; ++t)
                if (frames[t * classCount + space] > spaced) spaced = frames[t * classCount + space], at = t;
            if (spaced < 0.3f) continue;
            const double step = glyphs[k - 1].center / (double(glyphs[k - 1].firstFrame) + 0.5);
            glyphs.insert(glyphs.begin() + static_cast<std::ptrdiff_t>(k - 1),
                          Glyph{static_cast<int32_t>(space), spaced, step * (double(at) + 0.5),
                                static_cast<int32_t>(at), static_cast<int32_t>(at)});
            ++k;
            continue;
        }
        const int64_t from = k > 0 ? int64_t(glyphs[k - 1].lastFrame) + 1 : 0;
        float best = 0;
        int64_t at = -1;
        for (int64_t t = from; t < glyphs[k].firstFrame; ++t) {
            const float *frame = frames + t * classCount;
            const int64_t top = firstMaximum(frame, classCount);
            if (top != 0 && top != space) continue;
            float sum = 0;
            for (int64_t index : lookalikes) sum += frame[index];
            for (const int64_t own : {euro, pound}) sum += own >= 0 ? frame[own] : 0.0f;
            if (sum > best) best = sum, at = t;
        }
        if (at < 0 || best < 0.15f) continue;
        // Where the signs' own classes outweigh their lookalikes, the sign is
        // read as itself; otherwise restoreSigns tells it from the ink.
        int64_t sign = element;
        {
            const float *frame = frames + at * classCount;
            float own = 0;
            for (const int64_t index : {euro, pound})
                if (index >= 0) own += frame[index];
            for (const int64_t index : {euro, pound})
                if (index >= 0 && 2 * own >= best && (sign == element || frame[index] > frame[sign])) sign = index;
        }
        const double step = glyphs[k].center / (double(glyphs[k].firstFrame) + 0.5);
        // The space before the sign may have gone with it ("Team24").
        float spaced = 0;
        for (int64_t t = from; t < at && space >= 0 && k > 0 && glyphs[k - 1].index != space; ++t)
            spaced = std::max(spaced, frames[t * classCount + space]);
        if (spaced >= 0.3f) {
            glyphs.insert(glyphs.begin() + static_cast<std::ptrdiff_t>(k),
                          Glyph{static_cast<int32_t>(space), spaced, step * (double(at) + 0.5) - 1,
                                static_cast<int32_t>(at), static_cast<int32_t>(at)});
            ++k;
        }
        glyphs.insert(glyphs.begin() + static_cast<std::ptrdiff_t>(k),
                      Glyph{static_cast<int32_t>(sign), best, step * (double(at) + 0.5), static_cast<int32_t>(at),
                            static_cast<int32_t>(at)});
        ++k;
    }
}

namespace {

// A letter's least share of a frame for it to be taken as read there, where
// the ink shows a stroke no glyph was read for. At 9 px the "l" of "line",
// a stroke of its own a column from the "i", may get no more than a sixth.
constexpr float kHiddenLetter = 0.15f;
// How much of its own glyph's share a lookalike needs to be read instead.
constexpr float kStemTie = 0.5f;
// The least share of "l" as the runner-up of a manual page's name's first stem.
constexpr float kStemRunnerUp = 0.04f;

// The least score of the glyphs beside a letter put back.
constexpr float kSureNeighbour = 0.6f;

// Runs of ink columns, first column and one past the last.
std::vector<std::pair<int, int>> inkRunsOf(const std::vector<uint8_t> &ink) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < int(ink.size());) {
        if (!ink[size_t(x)]) {
            ++x;
            continue;
        }
        int end = x;
        while (end < int(ink.size()) && ink[size_t(end)]) ++end;
        runs.emplace_back(x, end);
        x = end;
    }
    return runs;
}

// The run after the widest blank between two runs that reaches into
// [from, to]; -1 when none does.
int runAfterWidestBlank(const std::vector<std::pair<int, int>> &runs, double from, double to) {
    int best = -1, widest = 0;
    for (size_t r = 0; r + 1 < runs.size(); ++r) {
        const int start = runs[r].second, end = runs[r + 1].first;
        if (end < from || start > to) continue;
        if (end - start > widest) widest = end - start, best = int(r + 1);
    }
    return best;
}

} // namespace

namespace {

// Whether the run [from, to) along row `y` underlines a short word: it
// spans all of the line's ink, as long as the `inkRows` the ink spans, and
// above it stand letters, two runs of ink columns at least (an "=" or a "+"
// has one) or one run of touching letters, a third of those rows tall,
// touching it along two fifths of it at most.
bool underlinesAShortWord(const cv::Mat &ink, int y, int from, int to, int firstInk, int lastInk, int inkRows) {
    if (to - from < inkRows || from > firstInk + 1 || to + 1 < lastInk) return false;
    // A letter's arm may reach a column past the rule ("y" of "x-y"), high
    // above it; a stem standing on the rule's end is no arm.
    if (to < lastInk && cv::countNonZero(ink(cv::Range(std::max(0, y - 1), y + 1), cv::Range(to, lastInk))) > 0)
        return false;
    // The rows right above the run that hold it too are its own thickness.
    int bottom = y - 1;
    while (bottom >= 0 && cv::countNonZero(ink.row(bottom).colRange(from, to)) * 10 >= (to - from) * 9) --bottom;
    std::vector<uint8_t> above(size_t(to - from), 0);
    int top = -1;
    for (int row = 0; row <= bottom; ++row) {
        const uint8_t *m = ink.ptr<uint8_t>(row);
        for (int x = from; x < to; ++x)
            if (m[x]) above[size_t(x - from)] = 1, top = top < 0 ? row : top;
    }
    if (top < 0 || bottom - top + 1 < std::max(4, inkRows / 3)) return false;
    // An underline lies apart from the letters, but for the feet and tails
    // that cross it: a bar an icon stands on, or a letter's own foot ("22"
    // set close, the strokes above resting on it), touches far more of it.
    if (cv::countNonZero(ink.row(bottom).colRange(from, to)) * 4 > (to - from)) return false;
    // Letters stand along it, apart, or touching as at 9 px: then over most
    // of it, clear of it, a third of the ink's rows tall with ink on each
    // row (an icon's bars, "☰", "=", have paper rows between them or stand
    // a bar's width tall; a box's sides run down into it); a sign's stem
    // ("+") stands over a sliver of it.
    int runs = 0;
    for (size_t x = 0; x < above.size(); ++x) runs += above[x] && (x == 0 || !above[x - 1]);
    if (runs >= 2) return true;
    // A descender crossing the rule ("x-y") runs on under it, slanting a
    // column at most, within the rule: a box's sides end on it, or run
    // through it at its ends.
    int below = y + 1;
    while (below < ink.rows && cv::countNonZero(ink.row(below).colRange(from, to)) * 10 >= (to - from) * 9) ++below;
    const auto runsOnUnder = [&](int x) {
        if (below >= ink.rows || x < from + 1 || x >= to - 1) return false;
        const uint8_t *m = ink.ptr<uint8_t>(below);
        return m[x] || (x > 0 && m[x - 1]) || (x + 1 < ink.cols && m[x + 1]);
    };
    // At 9-10 px a descender's tail ends on the rule inside it ("y" of
    // "x-y"), one run of ink; a box's sides rest on its ends.
    int resting = 0, tails = 0;
    for (int x = from; x < to; ++x)
        if (ink.at<uint8_t>(bottom, x) && !runsOnUnder(x)) {
            const bool inside = x >= from + 2 && x < to - 2;
            if (!inside)
                ++resting;
            else if (!ink.at<uint8_t>(bottom, x - 1) || runsOnUnder(x - 1))
                ++tails;
        }
    if (tails > 1) resting += tails;
    if (4 * std::count(above.begin(), above.end(), uint8_t(1)) < 3 * std::ptrdiff_t(above.size()) || resting > 0)
        return false;
    int lowest = bottom;
    while (lowest > top && cv::countNonZero(ink.row(lowest).colRange(from, to)) == 0) --lowest;
    if (lowest - top + 1 < std::max(4, inkRows / 3)) return false;
    for (int row = top; row <= lowest; ++row)
        if (cv::countNonZero(ink.row(row).colRange(from, to)) == 0) return false;
    return true;
}

// A sign drawn from a fallback face is underlined at that face's depth, a
// row off the word's rule ("a≠b" in Noto Sans): the rule comes in level
// pieces on two neighbouring rows, each meeting the next end to end. Such a
// chain spanning the ink is judged as one rule laid level on the row of its
// longest piece; where it underlines the word, each piece is marked in
// `rule` on its own row.
bool markSteppedRule(const cv::Mat &ink, cv::Mat &rule, int firstInk, int lastInk, int inkRows) {
    struct Piece {
        int y, from, to;
    };
    std::vector<std::vector<Piece>> rows(size_t(ink.rows));
    for (int y = 0; y < ink.rows; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        for (int x = 0; x < ink.cols;) {
            if (!m[x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < ink.cols && m[end]) ++end;
            if (end - x >= 3) rows[size_t(y)].push_back({y, x, end});
            x = end;
        }
    }
    for (int y = 0; y + 1 < ink.rows; ++y)
        for (const Piece &start : rows[size_t(y)]) {
            if (start.from > firstInk + 1) break;
            for (const int other : {y - 1, y + 1}) {
                if (other < 0) continue;
                std::vector<Piece> chain{start};
                for (bool grown = true; grown && chain.back().to + 1 < lastInk;) {
                    grown = false;
                    const int next = chain.back().y == y ? other : y;
                    for (const Piece &p : rows[size_t(next)])
                        if (p.from >= chain.back().to - 1 && p.from <= chain.back().to + 1) {
                            chain.push_back(p);
                            grown = true;
                            break;
                        }
                }
                if (chain.size() < 2 || chain.back().to + 1 < lastInk) continue;
                // Each piece lies apart from the letters, paper along it on
                // both sides (a letter's foot or an arrow's shaft beside its
                // head does not).
                const auto apart = [&](const Piece &p) {
                    for (const int side : {p.y - 1, p.y + 1}) {
                        if (side < 0 || side >= ink.rows) continue;
                        int inked = 0;
                        for (int x = p.from; x < p.to; ++x) {
                            const bool piece = std::any_of(chain.begin(), chain.end(), [&](const Piece &q) {
                                return q.y == side && x >= q.from && x < q.to;
                            });
                            inked += !piece && ink.at<uint8_t>(side, x);
                        }
                        if (4 * inked > p.to - p.from) return false;
                    }
                    return true;
                };
                if (!std::all_of(chain.begin(), chain.end(), apart)) continue;
                const auto longest = std::max_element(chain.begin(), chain.end(), [](const Piece &a, const Piece &b) {
                    return a.to - a.from < b.to - b.from;
                });
                cv::Mat level = ink.clone();
                for (const Piece &p : chain) level.row(p.y).colRange(p.from, p.to).setTo(0);
                level.row(longest->y).colRange(chain.front().from, chain.back().to).setTo(1);
                if (!underlinesAShortWord(level, longest->y, chain.front().from, chain.back().to, firstInk, lastInk,
                                          inkRows))
                    continue;
                for (const Piece &p : chain) rule.row(p.y).colRange(p.from, p.to).setTo(1);
                return true;
            }
        }
    return false;
}

} // namespace

cv::Mat withoutRules(const cv::Mat &line) {
    if (line.type() != CV_8UC3 || line.rows < 3) return line;
    const cv::Mat ink = inkMask(line);
    const int longest = 2 * line.rows;
    // The line's inked columns: a rule under a short word spans them all.
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_MAX);
    int firstInk = -1, lastInk = -1;
    for (int x = 0; x < columns.cols; ++x)
        if (columns.at<uint8_t>(0, x)) lastInk = x + 1, firstInk = firstInk < 0 ? x : firstInk;
    // A short word's rule is measured by the rows its ink spans, not the
    // crop's: small letters are read in a room two or three times their
    // height.
    cv::Mat rows;
    cv::reduce(ink, rows, 1, cv::REDUCE_MAX);
    int firstRow = -1, lastRow = -1;
    for (int y = 0; y < rows.rows; ++y)
        if (rows.at<uint8_t>(y, 0)) lastRow = y, firstRow = firstRow < 0 ? y : firstRow;
    const int inkRows = firstRow < 0 ? ink.rows : lastRow - firstRow + 1;
    // Small letters are read in a room taller than they are wide, so the
    // room's shape says nothing; ink narrower than it is tall holds no rule.
    if (lastInk - firstInk < inkRows) return line;
    cv::Mat rule = cv::Mat::zeros(ink.size(), CV_8U);
    bool any = false;
    for (int y = 0; y < ink.rows; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        for (int x = 0; x < ink.cols;) {
            if (!m[x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < ink.cols && m[end]) ++end;
            if ((end - x >= longest && line.cols >= longest) ||
                underlinesAShortWord(ink, y, x, end, firstInk, lastInk, inkRows)) {
                rule.row(y).colRange(x, end).setTo(1);
                any = true;
            }
            x = end;
        }
    }
    if (!any) any = markSteppedRule(ink, rule, firstInk, lastInk, inkRows);
    if (!any) return line;
    const int thickest = std::max(2, line.rows / 8);
    cv::Mat out = line.clone();
    for (int y = 0; y < ink.rows; ++y)
        for (int x = 0; x < ink.cols; ++x) {
            if (!rule.at<uint8_t>(y, x)) continue;
            int above = y, below = y;
            while (above >= 0 && rule.at<uint8_t>(above, x)) --above;
            while (below < ink.rows && rule.at<uint8_t>(below, x)) ++below;
            // A rule is a stroke's width thick, with paper rows around it
            // inside the crop; a band of another shade at its edge (a
            // highlighted line's) is no rule.
            if (above < 0 || below >= ink.rows || below - above - 1 > thickest) continue;
            if (ink.at<uint8_t>(above, x) || ink.at<uint8_t>(below, x)) continue;
            out.at<cv::Vec3b>(y, x) = line.at<cv::Vec3b>(above, x);
        }
    return out;
}

void settleStemLookalikes(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                          const Dictionary &dictionary) {
    const auto find = [&dictionary, classCount](const char *e) {
        const int64_t index = dictionary.indexOf(e);
        return index >= classCount ? int64_t(-1) : index;
    };
    const int64_t smallL = find("l"), one = find("1"), open = find("("), close = find(")");
    if (smallL < 0) return;
    const auto entry = [&dictionary](const Glyph &g) -> const std::string & { return dictionary[size_t(g.index)]; };
    // The most the class has of a frame of the glyph's own.
    const auto share = [&](const Glyph &g, int64_t c) {
        float most = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) most = std::max(most, frames[t * classCount + c]);
        return most;
    };
    const auto tied = [&](const Glyph &g, int64_t c) { return share(g, c) >= kStemTie * g.score; };
    // A name's first stem, where "l" is all the model saw besides what it read.
    const auto runnerUp = [&](const Glyph &g, int64_t c) {
        const float own = share(g, c);
        if (own < kStemRunnerUp) return false;
        for (int64_t other = 1; other < classCount; ++other)
            if (other != c && other != g.index && share(g, other) > own) return false;
        return true;
    };
    const auto small = [&](const Glyph &g) {
        const std::string &e = entry(g);
        return e.size() == 1 && e[0] >= 'a' && e[0] <= 'z';
    };
    const auto stemLike = [&](const Glyph &g) {
        const std::string &e = entry(g);
        return e == "I" || e == "|" || e == "/" || e == "[" || e == "]" || e == "!" || e == "l";
    };
    for (size_t k = 2; k + 2 < glyphs.size() && one >= 0 && open >= 0 && close >= 0; ++k) {
        if (glyphs[k].index != open || glyphs[k + 2].index != close) continue;
        // The section: a digit, or a stem the model all but read as "1".
        Glyph &section = glyphs[k + 1];
        if (entry(section) != "1" && !(stemLike(section) && tied(section, one))) continue;
        // The name: small letters, the first of them perhaps read as a stem.
        size_t first = k;
        while (first > 0 && small(glyphs[first - 1])) --first;
        if (first > 0 && stemLike(glyphs[first - 1]) && entry(glyphs[first - 1]) != "l") --first;
        if (k - first < 2 || (first > 0 && entry(glyphs[first - 1]) != " ")) continue;
        if (!small(glyphs[first])) {
            if (!tied(glyphs[first], smallL) && !runnerUp(glyphs[first], smallL)) continue;
            glyphs[first].index = static_cast<int32_t>(smallL);
        }
        section.index = static_cast<int32_t>(one);
    }
    // A command's name before its options ("ls --all", "ln -s"): a word of
    // small letters, the first of them perhaps read as a stem, that starts
    // the line and is followed by a word that starts with a dash and a
    // letter (or two dashes).
    const auto dash = [&](size_t k) { return k < glyphs.size() && entry(glyphs[k]) == "-"; };
    size_t end = 1;
    while (end < glyphs.size() && small(glyphs[end])) ++end;
    if (end >= 2 && end + 2 < glyphs.size() && entry(glyphs[end]) == " " && dash(end + 1) &&
        (small(glyphs[end + 2]) || dash(end + 2)) && stemLike(glyphs[0]) && entry(glyphs[0]) != "l" &&
        (tied(glyphs[0], smallL) || runnerUp(glyphs[0], smallL)))
        glyphs[0].index = static_cast<int32_t>(smallL);
}

void restoreHiddenLetters(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.empty() || line.empty()) return;
    const auto entry = [&dictionary](int64_t index) -> const std::string & { return dictionary[size_t(index)]; };
    const auto isSpace = [&](const Glyph &g) { return entry(g.index) == " "; };
    const auto letterOrDigit = [&](int64_t index) {
        return index > 0 && index < classCount && size_t(index) < dictionary.size() &&
               (isLatinLetter(entry(index)) || isDigit(entry(index)));
    };
    const double step = glyphs.front().center / (double(glyphs.front().firstFrame) + 0.5);
    // Ink from the crop's top row to its bottom one is no line of letters
    // with room around them (an icon, a crop cut short): its strokes say
    // nothing of the letters.
    {
        const cv::Mat ink = inkMask(line);
        if (cv::countNonZero(ink.row(0)) > 0 && cv::countNonZero(ink.row(ink.rows - 1)) > 0) return;
    }
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line));
    std::vector<Glyph> out;
    out.reserve(glyphs.size() + 2);
    for (size_t first = 0; first < glyphs.size();) {
        if (isSpace(glyphs[first])) {
            out.push_back(glyphs[first++]);
            continue;
        }
        size_t last = first;
        while (last + 1 < glyphs.size() && !isSpace(glyphs[last + 1])) ++last;
        // The glyphs before and after the word, past its spaces.
        const Glyph *before = nullptr, *after = nullptr;
        for (size_t k = first; k-- > 0;)
            if (!isSpace(glyphs[k])) {
                before = &glyphs[k];
                break;
            }
        for (size_t k = last + 1; k < glyphs.size(); ++k)
            if (!isSpace(glyphs[k])) {
                after = &glyphs[k];
                break;
            }
        bool latin = true;
        for (size_t k = first; k <= last; ++k) latin = latin && isPrintableAscii(entry(glyphs[k].index));
        // The word's strokes: the runs between the widest blanks towards the
        // glyphs beside it (a glyph is often emitted a frame off its ink).
        int from = 0, to = int(runs.size());
        if (before) from = runAfterWidestBlank(runs, before->center - step, glyphs[first].center + step);
        if (after) to = runAfterWidestBlank(runs, glyphs[last].center - step, after->center + step);
        const size_t count = last - first + 1;
        int64_t at = -1, letter = -1;
        if (latin && from >= 0 && to >= 0 && to - from == int(count) + 1) {
            // Frames of the word and of the blank around it, but not inside
            // a glyph's own run of frames.
            const int64_t start = before ? int64_t(before->lastFrame) + 1 : 0;
            const int64_t end = after ? int64_t(after->firstFrame) : frameCount;
            float best = kHiddenLetter;
            for (int64_t t = start; t < end; ++t) {
                bool inside = false;
                for (size_t k = first; k <= last; ++k)
                    inside = inside || (t > glyphs[k].firstFrame && t < glyphs[k].lastFrame);
                if (inside) continue;
                const float *frame = frames + t * classCount;
                const int64_t top = firstMaximum(frame, classCount);
                for (int64_t c = 1; c < classCount; ++c)
                    if (c != top && frame[c] >= best && letterOrDigit(c)) best = frame[c], at = t, letter = c;
            }
        }
        // In frame order: before the first glyph of the word from that frame on.
        size_t k = first;
        while (k <= last && !(at >= 0 && glyphs[k].firstFrame >= at)) ++k;
        // The glyphs beside it read surely: marks doubted as letters (a
        // gutter's ":") are no word's.
        if (at >= 0 &&
            ((k > first && glyphs[k - 1].score < kSureNeighbour) || (k <= last && glyphs[k].score < kSureNeighbour)))
            at = -1;
        for (size_t j = first; j < k; ++j) out.push_back(glyphs[j]);
        // The glyph read on either side of it, spaces aside: a letter the
        // model doubted against its neighbour's own (its echo on the blank
        // after it, "p" against "P") is that neighbour, not a letter hidden.
        const Glyph *left = k > first ? &glyphs[k - 1] : before, *right = k <= last ? &glyphs[k] : after;
        const auto folded = [&](int64_t index) {
            std::string e = entry(index);
            for (char &c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
            return e;
        };
        const bool besideSame = at >= 0 && ((left && folded(left->index) == folded(letter)) ||
                                            (right && folded(right->index) == folded(letter)));
        if (at >= 0 && !besideSame) {
            // On a frame another glyph was read from, it goes halfway to the
            // glyph on its other side: centres stay in the line's order.
            double center = step * (double(at) + 0.5);
            const double low = out.empty() ? -std::numeric_limits<double>::infinity() : out.back().center;
            const double high = k <= last                  ? glyphs[k].center
                                : last + 1 < glyphs.size() ? glyphs[last + 1].center
                                                           : std::numeric_limits<double>::infinity();
            if (!(low < center && center < high))
                center = std::isfinite(low) && std::isfinite(high) ? (low + high) / 2
                         : std::isfinite(low)                      ? low + step / 2
                                                                   : high - step / 2;
            out.push_back(Glyph{static_cast<int32_t>(letter), frames[at * classCount + letter], center,
                                static_cast<int32_t>(at), static_cast<int32_t>(at)});
        }
        for (; k <= last; ++k) out.push_back(glyphs[k]);
        first = last + 1;
    }
    glyphs = std::move(out);
}

namespace {
int32_t entryIndex(const Dictionary &dictionary, const char *entry);

// A column's ink as runs of rows, top to bottom.
std::vector<std::pair<int, int>> inkStrokesOf(const cv::Mat &ink, int x) {
    std::vector<std::pair<int, int>> strokes;
    for (int y = 0; y < ink.rows; ++y) {
        if (!ink.at<uint8_t>(y, x)) continue;
        if (!strokes.empty() && strokes.back().second == y - 1)
            strokes.back().second = y;
        else
            strokes.emplace_back(y, y);
    }
    return strokes;
}

// The least share of "l" before an "i" whose ink shows its stem: at 9 and
// 10 px the model gives the "l" of "line" 0.09-0.33.
constexpr float kStemBeforeI = 0.08f;
} // namespace

void restoreStemBeforeI(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t smallI = entryIndex(dictionary, "i"), smallL = entryIndex(dictionary, "l");
    const int32_t space = entryIndex(dictionary, " ");
    if (smallI < 0 || smallL < 0 || smallL >= classCount || line.empty() ||
        std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == smallI; }))
        return;
    const cv::Mat ink = inkMask(withoutRules(line));
    int textRows = 0;
    letterInkColumns(line, &textRows);
    if (textRows < 1) return;
    const auto strokesOf = [&ink](int x) { return inkStrokesOf(ink, x); };
    std::vector<std::pair<size_t, Glyph>> added;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Glyph &g = glyphs[k];
        if (g.index != smallI) continue;
        const Glyph *before = k > 0 ? &glyphs[k - 1] : nullptr;
        if (before && before->index == smallL) continue;
        // The model's word: "l" on a frame before the "i" or on its first.
        const int64_t from = before ? before->lastFrame + (before->index == space ? 0 : 1) : 0;
        int64_t at = -1;
        float best = kStemBeforeI;
        for (int64_t t = std::max<int64_t>(0, from); t <= g.firstFrame && t < frameCount; ++t)
            if (frames[t * classCount + smallL] >= best) best = frames[t * classCount + smallL], at = t;
        if (at < 0) continue;
        // The "i": its first column near the glyph with a dot over its stem.
        const int reach = std::max(2, textRows / 2), center = int(std::lround(g.center));
        int dotted = -1, dotTop = 0, foot = 0;
        for (int x = std::max(0, center - reach); x <= std::min(ink.cols - 1, center + reach) && dotted < 0; ++x) {
            const std::vector<std::pair<int, int>> strokes = strokesOf(x);
            if (strokes.size() == 2 && strokes[1].second - strokes[1].first >= 2)
                dotted = x, dotTop = strokes[0].first, foot = strokes[1].second;
        }
        if (dotted < 1) continue;
        // Before it, the blank between two letters at most (paper, or ink
        // at the foot alone where the two stems' feet touch), then the "l": a
        // stem of one stroke from as high as the dot down to the "i"'s foot,
        // with paper on its left (a "d"'s or "b"'s stem has its bowl there).
        int right = dotted - 1;
        const auto blank = [&](int x) {
            const std::vector<std::pair<int, int>> strokes = strokesOf(x);
            return strokes.empty() || (strokes.size() == 1 && strokes[0].first >= foot - 1);
        };
        for (int gap = 0; gap < std::max(1, textRows / 4) && right > 0 && blank(right); ++gap) --right;
        const auto stem = [&](int x) {
            const std::vector<std::pair<int, int>> strokes = strokesOf(x);
            return strokes.size() == 1 && strokes[0].first <= dotTop + 1 && std::abs(strokes[0].second - foot) <= 1;
        };
        int left = right + 1;
        while (left > 0 && right - left + 1 < std::max(2, textRows / 4) && stem(left - 1)) --left;
        if (left > right || left == 0 || !strokesOf(left - 1).empty()) continue;
        // The glyph before is no letter of this stem: its centre lies left of
        // it (a space read on the blank before it, left of its first column).
        if (before && before->center >= left - (before->index == space ? 0 : 1)) continue;
        Glyph l{smallL, best, (left + right + 1) / 2.0, int32_t(at), int32_t(at)};
        if (before) l.center = std::max(l.center, (before->center + g.center) / 2);
        l.center = std::min(l.center, g.center - 0.5);
        added.emplace_back(k, l);
    }
    for (size_t n = added.size(); n-- > 0;)
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(added[n].first), added[n].second);
}

namespace {

// Lines run through a network together at most this many at a time. Eight
// lines of a window's width give the products rows enough; more only grow
// the maps, which each of the two threads holds for its own batch, and a
// fresh page of memory costs more processor time than the larger products
// save (16 lines a batch: 3 % more processor time on the bench's windows).
constexpr size_t batchLimit = 8;

// The first piece of a long turned line, in line heights, and how much less
// sure than the upright reading its reading must be for the turn to lose.
// On scanned pages upright lines read 0.95 and up, and their first piece
// turned 0.62 at most.
constexpr int kTurnedPieceHeights = 8;
constexpr float kTurnedPieceDoubt = 0.25f;
// How much surer than the line as it stands its turned reading must be
// where the page is not read upside down. Some lines read as other text
// turned ("NOW ON" as "NO MON", the W an M upside down): the turned
// reading came out 0.013-0.075 surer there, where a line truly turned reads
// as it stands 0.15 or more below its turned reading.
constexpr float kTurnedReadingLead = 0.1f;

// The columns a line is read at. The recogniser's work grows with them, and
// padded to the 320 of its training a window's short labels and cells cost
// two to five times their own width: a line is read at its own width, at
// least 128 columns. A line of a character or two (under 80 columns) still
// gets the 320: with less around it a lone "5" of a code editor's gutter
// read as the full-width one, "On" as "on". On the bench's windows this
// reads as well, at four fifths of the work.
constexpr int kShortestRecognitionInput = 128, kShortLine = 80, kTrainingWidth = 320;

int paddedWidth(int modelWidth) {
    return modelWidth < kShortLine ? kTrainingWidth : std::max(modelWidth, kShortestRecognitionInput);
}

// A line's recognition input: resized to the model's height, read at `padded` columns.
struct PreparedLine {
    cv::Mat resized;
    int padded = 0;
    int modelWidth = 0;
    int columns = 0;
};

// The detector's box fits the letters tightly; read that tight, small body
// text (12-24 px) comes out with its words run together. A margin of a tenth
// of the height above and below, as the recogniser saw its text in training,
// brings the spaces back. Only rows are added, so columns keep their place.
cv::Mat withMargin(const cv::Mat &line) {
    const int margin = static_cast<int>(std::lround(0.1 * line.rows));
    if (margin < 1) return line;
    cv::Mat padded;
    cv::copyMakeBorder(line, padded, margin, margin, 0, 0, cv::BORDER_REPLICATE);
    return padded;
}

// `sharp`: resized bicubic, which keeps a small kana's marks and strokes
// apart where bilinear blurs them into the letters beside.
PreparedLine prepareLine(const cv::Mat &input, bool sharp = false) {
    const cv::Mat line = withMargin(withoutRules(input));
    const int b = modelWidthOf(line);
    if (b > 16384) throw OcrFailure("Text line exceeds width limit");
    PreparedLine prepared;
    cv::resize(line, prepared.resized, cv::Size(std::max(1, b), 48), 0, 0, sharp ? cv::INTER_CUBIC : cv::INTER_LINEAR);
    prepared.padded = paddedWidth(b);
    prepared.modelWidth = b;
    prepared.columns = line.cols;
    return prepared;
}

// Whether two prepared lines give the network the same input and their
// frames the same columns.
bool sameInput(const PreparedLine &a, const PreparedLine &b) {
    if (a.padded != b.padded || a.modelWidth != b.modelWidth || a.columns != b.columns ||
        a.resized.size() != b.resized.size() || a.resized.type() != b.resized.type())
        return false;
    const size_t rowBytes = size_t(a.resized.cols) * a.resized.elemSize();
    for (int y = 0; y < a.resized.rows; ++y)
        if (std::memcmp(a.resized.ptr(y), b.resized.ptr(y), rowBytes) != 0) return false;
    return true;
}

// The space's largest share of the frames between each glyph and the one
// before it (the space is the last class).
void noteSpaceShares(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount) {
    for (size_t k = 1; k < glyphs.size(); ++k) {
        float share = 0, beside = 0;
        for (int64_t t = glyphs[k - 1].lastFrame; t <= glyphs[k].firstFrame && t < frameCount; ++t) {
            const float space = frames[t * classCount + classCount - 1];
            beside = std::max(beside, space);
            if (t > glyphs[k - 1].lastFrame && t < glyphs[k].firstFrame) share = std::max(share, space);
        }
        glyphs[k].spaceBefore = share;
        glyphs[k].spaceBeside = beside;
    }
}

// Glyphs of every line; a line that cannot be read keeps its error in
// `failures` (when given) so that errors come out in line order.
void restoreLeadingCurrency(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line);
void readSmallEuroBeforeFigures(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                                const Dictionary &dictionary, const cv::Mat &line);
void restoreFigureAfterCurrency(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                                const Dictionary &dictionary, const cv::Mat &line);
void readDoubleBarsAsEquals(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line);
void readClosedRingAsZero(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line);
void readCrossedBarsAsNotEqual(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                               const Dictionary &dictionary, const cv::Mat &line);
void readHookOverRuleAsG(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

std::vector<std::vector<Glyph>> readGlyphsOfLines(Model &recognition, const Dictionary &dictionary,
                                                  const std::vector<cv::Mat> &lines,
                                                  std::vector<std::exception_ptr> *failures,
                                                  const std::vector<cv::Mat> *markRooms = nullptr, bool sharp = false) {
    std::vector<PreparedLine> prepared(lines.size());
    // Lines padded to the same width are one batch: the network sees each
    // exactly as it would alone, so their readings are the same.
    std::map<int, std::vector<size_t>> widths;
    // A line whose input is another's to the byte (a sheet's repeated cells,
    // a list's equal labels) reads as that one: it is run once.
    std::vector<size_t> sameAs(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        sameAs[i] = i;
        try {
            prepared[i] = prepareLine(lines[i], sharp);
        } catch (const OcrFailure &) {
            if (!failures) throw;
            (*failures)[i] = std::current_exception();
            continue;
        }
        std::vector<size_t> &members = widths[prepared[i].padded];
        const auto twin =
            std::find_if(members.begin(), members.end(), [&](size_t j) { return sameInput(prepared[i], prepared[j]); });
        if (twin != members.end())
            sameAs[i] = *twin;
        else
            members.push_back(i);
    }
    // Batches are the jobs of the session's two threads, each run on one
    // thread alone, so a line reads the same whichever thread takes it and
    // whatever runs beside it. A width shared by few lines is split in two
    // so that both threads have work; the largest jobs go first. A job
    // decodes its own output, which is then let go (a line's frames run to
    // megabytes); its failure waits so that errors come out in batch order.
    struct Batch {
        int width = 0;
        std::vector<size_t> members;
        std::exception_ptr failure;
    };
    std::vector<Batch> batches;
    for (auto &[width, members] : widths) {
        // Short lines padded alike batch with lines of about their own
        // width: the network then computes less of their padding.
        std::stable_sort(members.begin(), members.end(),
                         [&](size_t a, size_t b) { return prepared[a].modelWidth < prepared[b].modelWidth; });
        const size_t size = std::min(batchLimit, std::max<size_t>(1, (members.size() + 1) / 2));
        for (size_t start = 0; start < members.size(); start += size) {
            const auto first = members.begin() + static_cast<std::ptrdiff_t>(start);
            batches.push_back(
                {width, {first, first + static_cast<std::ptrdiff_t>(std::min(size, members.size() - start))}, {}});
        }
    }
    std::vector<size_t> order(batches.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto cost = [&](size_t b) { return size_t(batches[b].width) * batches[b].members.size(); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost(a) > cost(b); });
    std::vector<std::vector<Glyph>> glyphs(lines.size());
    recognition.session().runJobs(order.size(), [&](size_t job) {
        Batch &batch = batches[order[job]];
        try {
            std::vector<cv::Mat> images;
            for (size_t i : batch.members) images.push_back(prepared[i].resized);
            const runtime::Tensor output = recognition.runBatchAlone(images, batch.width);
            const size_t count = batch.members.size();
            const auto &shape = output.shape();
            if (shape.size() != 3 || shape[0] != static_cast<int64_t>(count) || shape[1] < 1 ||
                shape[2] != static_cast<int64_t>(dictionary.size()) || output.type() != runtime::ElementType::float32)
                throw OcrFailure("Invalid recognition output/dictionary");
            for (size_t k = 0; k < count; ++k) {
                const PreparedLine &p = prepared[batch.members[k]];
                glyphs[batch.members[k]] = decodeGreedy(output.data() + k * shape[1] * shape[2], shape[1], shape[2],
                                                        batch.width, p.columns, p.modelWidth);
                rereadStrayKana(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                dictionary);
                rereadFullWidthInLatin(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                       dictionary);
                restoreUnreadKana(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1], shape[2],
                                  dictionary, lines[batch.members[k]]);
                dropKanaReadTwice(glyphs[batch.members[k]], dictionary, lines[batch.members[k]]);
                restoreKanaPastRead(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                    shape[2], dictionary, lines[batch.members[k]]);
                dropIconReadAsKana(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                   dictionary, lines[batch.members[k]]);
                dropMenuBarsReadAsLetters(glyphs[batch.members[k]], dictionary, lines[batch.members[k]]);
                readSquareDigitsAsKana(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                       dictionary, lines[batch.members[k]]);
                settleSmallKana(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2], dictionary,
                                lines[batch.members[k]]);
                settleVoicingMarks(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                   shape[2], dictionary, lines[batch.members[k]]);
                settleTiedVoicing(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                  dictionary, lines[batch.members[k]]);
                settleMarkByItsParts(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                     dictionary, lines[batch.members[k]]);
                settleFusedMarks(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                 dictionary, lines[batch.members[k]]);
                if (markRooms && !(*markRooms)[batch.members[k]].empty())
                    settleCutMarks(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                   dictionary, (*markRooms)[batch.members[k]]);
                readTwinKanaInTheirScript(glyphs[batch.members[k]], dictionary);
                readHanTwinsAsKatakana(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                       shape[2], dictionary);
                restoreSentenceStops(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                     shape[2], dictionary);
                restoreUnreadSigns(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                   dictionary);
                settleStemLookalikes(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                     dictionary);
                readDoubleBarsAsEquals(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                       dictionary, lines[batch.members[k]]);
                readSmallEuroBeforeFigures(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                           dictionary, lines[batch.members[k]]);
                readCrossedBarsAsNotEqual(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                          dictionary, lines[batch.members[k]]);
                readClosedRingAsZero(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                     dictionary, lines[batch.members[k]]);
                readHookOverRuleAsG(glyphs[batch.members[k]], dictionary, lines[batch.members[k]]);
                restoreLeadingSign(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                   dictionary, lines[batch.members[k]]);
                restoreLeadingCurrency(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[2],
                                       dictionary, lines[batch.members[k]]);
                restoreHiddenLetters(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                     shape[2], dictionary, lines[batch.members[k]]);
                restoreFigureAfterCurrency(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                           shape[2], dictionary, lines[batch.members[k]]);
                restoreStemBeforeI(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                   shape[2], dictionary, lines[batch.members[k]]);
                restoreDoubledStems(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                    shape[2], dictionary, lines[batch.members[k]]);
                restoreDoubledDashes(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                     shape[2], dictionary, lines[batch.members[k]]);
                restoreLetterAfterDash(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                       shape[2], dictionary, lines[batch.members[k]]);
                restoreStemAfterDash(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                     shape[2], dictionary, lines[batch.members[k]]);
                restoreLowCommas(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1], shape[2],
                                 dictionary, lines[batch.members[k]]);
                restoreLowStops(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1], shape[2],
                                dictionary, lines[batch.members[k]]);
                readFlatCommasAsStops(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1],
                                      shape[2], dictionary, lines[batch.members[k]]);
                noteSpaceShares(glyphs[batch.members[k]], output.data() + k * shape[1] * shape[2], shape[1], shape[2]);
            }
        } catch (...) {
            batch.failure = std::current_exception();
        }
    });
    for (const Batch &batch : batches)
        if (batch.failure) std::rethrow_exception(batch.failure);
    for (size_t i = 0; i < lines.size(); ++i)
        if (sameAs[i] != i) glyphs[i] = glyphs[sameAs[i]];
    return glyphs;
}

} // namespace

cv::Mat orientationInput(const cv::Mat &line) {
    cv::Mat small;
    cv::resize(line, small, cv::Size(std::clamp(modelWidthOf(line), 1, 192), 48), 0, 0, cv::INTER_LINEAR);
    return small;
}

// Each batch is a job run on one thread alone: the model is small, and its
// layers split over two threads took twice the time of one on a window's
// sample of eight lines, mostly in waking the second thread layer after layer.
std::vector<std::pair<float, float>> orientationsOf(Model &orientation, const std::vector<cv::Mat> &lines) {
    std::vector<std::pair<float, float>> scores(lines.size());
    const size_t jobs = (lines.size() + batchLimit - 1) / batchLimit;
    std::vector<std::exception_ptr> failures(jobs);
    orientation.session().runJobs(jobs, [&](size_t job) {
        try {
            const size_t start = job * batchLimit, count = std::min(batchLimit, lines.size() - start);
            std::vector<cv::Mat> images;
            for (size_t k = 0; k < count; ++k) images.push_back(orientationInput(lines[start + k]));
            runtime::Tensor turn = orientation.runBatchAlone(images, 192);
            if (turn.elementCount() != 2 * count || turn.type() != runtime::ElementType::float32)
                throw OcrFailure("Invalid orientation output");
            for (size_t k = 0; k < count; ++k) scores[start + k] = {turn.data()[2 * k], turn.data()[2 * k + 1]};
        } catch (...) {
            failures[job] = std::current_exception();
        }
    });
    for (const std::exception_ptr &failure : failures)
        if (failure) std::rethrow_exception(failure);
    return scores;
}

std::vector<Glyph> readGlyphs(Model &recognition, const Dictionary &dictionary, const cv::Mat &line) {
    return readGlyphsOfLines(recognition, dictionary, {line}, nullptr).front();
}

void repairDashes(std::vector<Glyph> &glyphs, const Dictionary &dictionary, cv::Size lineSize, void *context,
                  ColumnReader reread) {
    if (glyphs.size() < 3) return;
    int rereads = 0;
    for (size_t k = 0; k + 2 < glyphs.size() && rereads < 2; ++k) {
        const Glyph &left = glyphs[k], &middle = glyphs[k + 1], &right = glyphs[k + 2];
        if (dictionary[middle.index] != "\xE2\x80\x94" || !(middle.score < 0.95f)) continue;
        if (!isIdeograph(dictionary[left.index]) || !isIdeograph(dictionary[right.index])) continue;
        double start = std::floor(left.center - (middle.center - left.center) / 2);
        double end = std::ceil(right.center + (right.center - middle.center) / 2);
        start = std::min<double>(std::max(start, 0.0), lineSize.width);
        end = std::min<double>(std::max(end, 0.0), lineSize.width);
        if (!(end > start) || end - start > 5.0 * lineSize.height) continue;
        ++rereads;
        std::vector<Glyph> again = reread(context, static_cast<int>(start), static_cast<int>(end));
        if (again.size() == 3 && again[0].index == left.index && again[2].index == right.index &&
            dictionary[again[1].index] == "\xE4\xB8\x80" && again[1].score >= 0.98f) {
            glyphs[k + 1].index = again[1].index;
            glyphs[k + 1].score = again[1].score;
        }
    }
}

namespace {
// The least share of a sign on a frame before the line's first glyph for it
// to be taken as read: a check mark before "Saved" gets 0.45-0.47 there
// against the blank's 0.47-0.51 at 10-17 px.
constexpr float kLeadingSign = 0.3f;
} // namespace

void restoreLeadingSign(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty() || glyphs.front().firstFrame < 1) return;
    const int32_t space = dictionary.indexOf(" ");
    // Signs that stand alone before a word; currency signs stand before
    // their amounts and have passes of their own.
    const auto alone = [&](int64_t c) {
        const std::string &e = dictionary[size_t(c)];
        const int32_t cp = singleCodePoint(e);
        return isSpacedSign(e) && !isPrintableAscii(e) && cp != 0x20AC && cp != 0xA3 && cp != 0xA5 && cp != 0x2208;
    };
    float best = kLeadingSign;
    int64_t at = -1, sign = -1;
    for (int64_t t = 0; t < glyphs.front().firstFrame; ++t) {
        const float *frame = frames + t * classCount;
        const int64_t top = firstMaximum(frame, classCount);
        if (top != 0 && top != space) continue;
        for (int64_t c = 1; c < classCount && size_t(c) < dictionary.size(); ++c)
            if (frame[c] >= best && alone(c)) best = frame[c], at = t, sign = c;
    }
    if (at < 0) return;
    // Ink of its own where it was all but read: a run of inked columns
    // ending before the first glyph's, a blank between them.
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    const double step = glyphs.front().center / (double(glyphs.front().firstFrame) + 0.5);
    const double where = step * (double(at) + 0.5);
    const auto own = std::find_if(runs.begin(), runs.end(), [&](const std::pair<int, int> &run) {
        return run.second < glyphs.front().center - step &&
               std::abs((run.first + run.second) / 2.0 - where) <= textRows;
    });
    if (own == runs.end()) return;
    glyphs.insert(glyphs.begin(), Glyph{static_cast<int32_t>(sign), best, std::min(where, glyphs.front().center - 0.5),
                                        static_cast<int32_t>(at), static_cast<int32_t>(at)});
}

namespace {
// The least share of a stem's letter, on a frame between the glyph read on
// a pair of stems and the next, for the second stem to be taken as read: at
// 9-22 px the second "l" of "all" gets 0.08-0.38 there.
constexpr float kSecondStem = 0.05f;

bool stemEntry(const std::string &entry) {
    return entry == "l" || entry == "I" || entry == "|";
}

// The paper's level: the line's median grey.
int paperLevel(const cv::Mat &grey) {
    std::array<int, 256> levels{};
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) ++levels[grey.at<uint8_t>(y, x)];
    int paper = 0;
    for (int seen = 0; paper < 255 && (seen += levels[size_t(paper)]) * 2 < grey.rows * grey.cols;) ++paper;
    return paper;
}
} // namespace

namespace {

// Kana with a voicing mark, which stands above the letter's top.
bool isVoicedKana(int32_t cp) {
    if (cp >= 0x30F7 && cp <= 0x30FA) return true;
    const int32_t k = cp >= 0x30A1 && cp <= 0x30F6 ? cp - 0x60 : cp;
    if (k >= 0x304C && k <= 0x3062) return k % 2 == 0;
    if (k == 0x3065 || k == 0x3067 || k == 0x3069 || k == 0x3094) return true;
    return k >= 0x3070 && k <= 0x307D && (k - 0x306F) % 3 != 0;
}

// A small kana's top stands 0.09-0.44 of the full-size kana's height below
// theirs in the CJK faces at 9-24 px, its foot on theirs, and it is no wider;
// a full-size kana's top stands 0.10 below at most, and 0.05 at most where
// the model read it small. Where the model also gives the other size a share
// on the glyph's frames, the ink tells which it is.
constexpr double kSmallKanaDrop = 0.1, kSmallKanaFoot = 0.25, kFullKanaDrop = 0.05, kFullKanaWidth = 0.75;
constexpr float kOtherKanaSize = 0.05f;

struct InkBox {
    int top = 0, bottom = -1, left = 0, right = -1;
    bool empty() const { return bottom < top; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The ink of each glyph: the runs of inked columns whose middle lies nearer
// its centre than its neighbours' (a line's end reaches `textRows` past its
// glyph's centre).
std::vector<InkBox> glyphInkBoxes(const std::vector<Glyph> &glyphs, const std::vector<std::pair<int, int>> &runs,
                                  const cv::Mat &ink, int textRows) {
    std::vector<InkBox> boxes(glyphs.size());
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const double lo = k > 0 ? (glyphs[k - 1].center + glyphs[k].center) / 2 : glyphs[k].center - textRows;
        const double hi =
            k + 1 < glyphs.size() ? (glyphs[k].center + glyphs[k + 1].center) / 2 : glyphs[k].center + textRows;
        InkBox box{ink.rows, -1, ink.cols, -1};
        for (const auto &[first, last] : runs) {
            const double middle = (first + last) / 2.0;
            if (middle < lo || middle >= hi) continue;
            // A run ends one column past its ink.
            for (int y = 0; y < ink.rows; ++y)
                for (int x = first; x < last; ++x)
                    if (ink.at<uint8_t>(y, x)) {
                        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
                        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                    }
        }
        boxes[k] = box;
    }
    return boxes;
}

} // namespace

void settleSmallKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary,
                     const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.size() < 2) return;
    const auto codePoint = [&dictionary, classCount](int32_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    // The glyph's partner in the other size, or -1.
    const auto partnerOf = [](int32_t cp) {
        for (const auto &[small, full] : kSmallKana) {
            if (cp == small) return full;
            if (cp == full) return small;
        }
        return int32_t(-1);
    };
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return partnerOf(codePoint(g.index)) >= 0; }))
        return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < 1) return;
    const std::vector<InkBox> boxes = glyphInkBoxes(glyphs, runs, inkMask(line), textRows);
    // The full-size kana of the line: letters with no small form and no
    // voicing mark (which stands above the letter's top).
    std::vector<int> tops, bottoms, widths;
    for (size_t j = 0; j < glyphs.size(); ++j) {
        const int32_t c = codePoint(glyphs[j].index);
        if (!isKana(c) || isKanaMark(c) || isVoicedKana(c) || partnerOf(c) >= 0 || boxes[j].empty()) continue;
        tops.push_back(boxes[j].top), bottoms.push_back(boxes[j].bottom), widths.push_back(boxes[j].width());
    }
    if (tops.empty()) return;
    const auto median = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const int refTop = median(tops), refBottom = median(bottoms), refWidth = median(widths);
    const double refHeight = refBottom - refTop + 1;
    if (refHeight < 2 || refWidth < 1) return;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        const int32_t cp = codePoint(g.index), other = partnerOf(cp);
        if (other < 0 || boxes[k].empty()) continue;
        int64_t otherIndex = -1;
        for (int64_t c = 1; c < classCount && size_t(c) < dictionary.size() && otherIndex < 0; ++c)
            if (dictionary.codePoint(c) == other) otherIndex = c;
        if (otherIndex < 0) continue;
        float theirs = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) theirs += frames[t * classCount + otherIndex];
        if (theirs < kOtherKanaSize) continue;
        const double drop = (boxes[k].top - refTop) / refHeight, foot = (refBottom - boxes[k].bottom) / refHeight;
        const double width = boxes[k].width() / double(refWidth);
        const bool small =
            std::any_of(kSmallKana.begin(), kSmallKana.end(), [cp](const auto &p) { return p.first == cp; });
        const bool readSmall = small ? drop > kFullKanaDrop || width < kFullKanaWidth
                                     : drop >= kSmallKanaDrop && foot <= kSmallKanaFoot && width <= 1.0;
        // The shape stays what the model read: only its size changes, and its score with it stays.
        if (small == readSmall) continue;
        g.index = static_cast<int32_t>(otherIndex);
    }
}

// A kana letter's cell is about as wide as the letters are tall: the same
// letter read again under 0.6 of that from it stands on the same ink.
constexpr double kKanaRepeatReach = 0.6;
// A kana read that near after a kana read fairly, under this score, may be
// that letter's strokes read again ("メッセージゾ").
constexpr float kDoubtedStroke = 0.5f;
// Dropped, it leaves the glyph before and the next (or the ink's end) under
// this many letter heights apart: no kana's cell between them goes unread.
constexpr double kStrokeCellLeft = 1.5;

void dropKanaReadTwice(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (line.empty() || glyphs.size() < 2) return;
    const auto kanaLetter = [&](const Glyph &g) {
        const int32_t cp = dictionary.codePoint(g.index);
        return isKana(cp) && !isKanaMark(cp);
    };
    bool repeated = false;
    for (size_t k = 1; k < glyphs.size() && !repeated; ++k)
        repeated = glyphs[k].index == glyphs[k - 1].index && kanaLetter(glyphs[k]);
    if (!repeated) return;
    int textRows = 0;
    letterInkColumns(line, &textRows);
    if (textRows < 1) return;
    for (size_t k = glyphs.size() - 1; k > 0; --k)
        if (glyphs[k].index == glyphs[k - 1].index && kanaLetter(glyphs[k]) &&
            glyphs[k].center - glyphs[k - 1].center < kKanaRepeatReach * textRows) {
            glyphs[k - 1].score = std::max(glyphs[k - 1].score, glyphs[k].score);
            glyphs[k - 1].lastFrame = glyphs[k].lastFrame;
            glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(k));
        }
}

// A digit's ink is at most about 0.7 of its height wide (0 and 4 in bold
// faces); a full-width kana's about 0.8-1.1. Its ink, at least this much of
// the letters' height tall, must stay inside its own cell.
constexpr double kSquareInk = 0.85, kSquareInkHeight = 0.75;
// The least share the model gives a kana on a run of such glyphs that no
// kana follows for the run to be read as kana ("ヨ" of "ヨコ" gets 0.08-0.33).
constexpr float kSquareDigitKana = 0.05f;

void readSquareDigitsAsKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty()) return;
    const auto entry = [&](const Glyph &g) -> const std::string & { return dictionary[size_t(g.index)]; };
    const auto codePoint = [&dictionary, classCount](int32_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return isDigit(entry(g)); })) return;
    // A lone glyph has no line to tell by: an icon read as a digit stays one.
    if (glyphsRead(glyphs, dictionary) < 2) return;
    // A Latin word says the digits are its figures.
    if (std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return isLatinLetter(entry(g)); })) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < 1) return;
    const std::vector<InkBox> boxes = glyphInkBoxes(glyphs, runs, inkMask(line), textRows);
    const auto kanaLetter = [&](int64_t c) {
        const int32_t cp = codePoint(int32_t(c));
        return isKana(cp) && !isKanaMark(cp);
    };
    const auto isSpace = [&](const Glyph &g) { return entry(g) == " " || entry(g) == "\u3000"; };
    std::vector<uint8_t> square(glyphs.size(), 0);
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Glyph &g = glyphs[k];
        if (!isDigit(entry(g)) || boxes[k].empty()) continue;
        const InkBox &box = boxes[k];
        const double lo = k > 0 ? (glyphs[k - 1].center + g.center) / 2 : -1.0,
                     hi = k + 1 < glyphs.size() ? (g.center + glyphs[k + 1].center) / 2 : double(line.cols);
        // Two digits run together are one wide run: it reaches past the cell.
        if (box.left < lo - 1 || box.right > hi + 1) continue;
        square[k] = box.height() >= kSquareInkHeight * textRows && box.width() >= kSquareInk * box.height();
    }
    // Each word (between spaces) of kana letters and one run of square
    // digits: the run is kana where a kana letter follows it in the word
    // ("77イル") or the model gives a kana its share on the run ("33" alone);
    // figures ending a word ("カメラ33", its space lost) need the share too.
    for (size_t from = 0; from < glyphs.size();) {
        if (isSpace(glyphs[from])) {
            ++from;
            continue;
        }
        size_t to = from;
        while (to < glyphs.size() && !isSpace(glyphs[to])) ++to;
        size_t first = to, last = to, others = 0;
        for (size_t k = from; k < to; ++k) {
            if (square[k]) {
                if (first == to)
                    first = k;
                else if (last != k)
                    ++others;
                last = k + 1;
            } else if (!kanaLetter(glyphs[k].index)) {
                ++others;
            }
        }
        const size_t start = from;
        from = to;
        if (first == to || others > 0) continue;
        const bool kanaAfter = last < to;
        std::vector<int64_t> best(last - first, -1);
        float most = 0;
        for (size_t k = first; k < last; ++k) {
            const Glyph &g = glyphs[k];
            // The kana read before it leaks into its frames: "ヨヨ" for "ヨコ".
            const int64_t before = k > start ? (k > first ? best[k - first - 1] : glyphs[k - 1].index) : -1;
            float bestSum = 0;
            for (int64_t c = 1; c < classCount; ++c) {
                if (!kanaLetter(c) || c == before) continue;
                float sum = 0;
                for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) {
                    sum += frames[t * classCount + c];
                    most = std::max(most, frames[t * classCount + c]);
                }
                if (sum > bestSum) bestSum = sum, best[k - first] = c;
            }
        }
        if (!kanaAfter && most < kSquareDigitKana) continue;
        // The shape's score stays: only what the model took it for changes.
        for (size_t k = first; k < last; ++k)
            if (best[k - first] > 0) glyphs[k].index = static_cast<int32_t>(best[k - first]);
    }
}

// A kana with the ring mark (パ, ぷ): the one with the two strokes stands
// just before it.
namespace {
bool isSemiVoicedKana(int32_t cp) {
    const bool hRow = (cp >= 0x3071 && cp <= 0x307D) || (cp >= 0x30D1 && cp <= 0x30DD);
    return hRow && (cp - 0x3071) % 3 == 0;
}
} // namespace

// A voicing mark stands at a ha-row kana's top right, above the rest of its
// ink (フ's bar, ハ's strokes, ホ's stem): the right two fifths' top a tenth
// of its height or more above the rest's. Under ten rows the marks run into
// the letter.
constexpr double kMarkColumns = 0.4, kMarkRise = 0.1;
constexpr int kMarkedRows = 10;
// A mark is small: it rises 0.3 of the letter's height at most above the
// rest (a check's long stroke rises from the middle).
constexpr double kMarkRiseMost = 0.3;

namespace {
// Whether a voicing mark rises in `ink` over the columns `first` to `last`
// and the rows `top` to `bottom`: the right part's top above the rest's.
bool markRises(const cv::Mat &ink, int first, int last, int top, int bottom) {
    const int width = last - first + 1, height = bottom - top + 1;
    if (width < 3 || height < kMarkedRows) return false;
    const int split = last + 1 - std::max(1, int(std::lround(kMarkColumns * width)));
    int leftTop = ink.rows, rightTop = ink.rows;
    for (int y = top; y <= bottom; ++y)
        for (int x = first; x <= last; ++x)
            if (ink.at<uint8_t>(y, x)) {
                int &side = x < split ? leftTop : rightTop;
                side = std::min(side, y);
            }
    return leftTop < ink.rows && rightTop < ink.rows && leftTop - rightTop >= kMarkRise * height &&
           leftTop - rightTop <= kMarkRiseMost * height;
}
} // namespace

// The least share of a frame the model gives a kana past the line's last
// glyph read for it to be read there (a lost "ル" gets 0.006-0.03 at most).
constexpr float kKanaPastRead = 0.01f;
// That ink, against the kana's pitch and the letters' height: a kana's
// width and at least half the height, not a filled blob.
constexpr double kUnreadKanaNarrowest = 0.5, kUnreadKanaWidest = 1.3, kUnreadKanaLowest = 0.5, kUnreadKanaFullest = 0.6;
// A kana's strokes are thin: a square a seventh of the letters' height wide
// fits on no more than a few of their pixels, unlike a filled sign (◆, ▲).
constexpr int kUnreadKanaCore = 4;
// A blank before that ink of at least this much of the letters' height is a
// word space; an icon's closed paper covers at least this share of its box.
constexpr double kIconSpace = 0.3, kIconClosed = 0.05;

// Words: a line's runs of ink (at least one) joined across blanks narrower
// than a word space.
std::vector<std::pair<int, int>> wordsOfInk(const std::vector<std::pair<int, int>> &runs, int textRows) {
    std::vector<std::pair<int, int>> words{runs.front()};
    for (size_t j = 1; j < runs.size(); ++j)
        if (runs[j].first - words.back().second >= kIconSpace * textRows)
            words.push_back(runs[j]);
        else
            words.back().second = runs[j].second;
    return words;
}

// A line's words of ink where it has two or more (an icon stands beside a
// word), none otherwise; `textRows` the letters' height.
std::vector<std::pair<int, int>> wordsBesideWords(const cv::Mat &line, int &textRows) {
    textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.size() < 2 || textRows < 1) return {};
    std::vector<std::pair<int, int>> words = wordsOfInk(runs, textRows);
    if (words.size() < 2) return {};
    return words;
}

// A space the model read between words, not a sign's.
bool isSpaceRead(const Glyph &g, const Dictionary &dictionary) {
    const int32_t cp = dictionary.codePoint(g.index);
    return !g.sign && (cp == 0x20 || cp == 0x3000);
}

// Whether the ink in `box` closes paper in over as much of the box as an
// icon's does (4-connected fill from outside).
bool closesPaperAsAnIcon(const cv::Mat &ink, const cv::Rect &box) {
    cv::Mat paper(box.height + 2, box.width + 2, CV_8U, cv::Scalar(255));
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            paper.at<uint8_t>(y + 1, x + 1) = ink.at<uint8_t>(box.y + y, box.x + x) ? 0 : 255;
    cv::floodFill(paper, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    return cv::countNonZero(paper) >= kIconClosed * box.area();
}

// The score under which a kana read on an icon is doubted, and the share of
// its kana the model gives signs there for it to be taken as an icon: a
// circled plus reads "ゅ" at 0.2-0.5 with "©" beside it, a kana after a word
// space ("ロ", "ゆ") gives signs under a twentieth of its share.
constexpr float kDoubtedIconKana = 0.5f;
constexpr double kIconSignShare = 0.05;

// An icon is drawn to a mirror (a gear, a star, a triangle, a circled plus):
// over this share of its ink falls on its ink mirrored left to right or top
// to bottom, where a kana's strokes lean and hook (な, ぬ, ゆ and ネ reach 0.9
// at most). A kana the model reads at this score or more is left as read.
constexpr double kIconMirrored = 0.9;
constexpr float kSureIconKana = 0.9f;
// A hollow box (ロ, 口) is a letter: its inside, this share of its height and
// a stroke more in from each edge, holds ink on no more than this share of
// it; or it closes paper in one piece that, filled in, makes a block of the
// box, or that is itself wide and square-cornered. A gear's teeth and hub
// and a ring are round, a circled plus's quarters are four pieces.
constexpr double kHollowEdge = 0.2, kHollowInked = 0.03, kHollowBlock = 0.86, kHollowSpan = 0.5, kHollowSquare = 0.75;

// The width of the strokes of the ink in the columns `first` to `last`: the
// middle of its runs along rows and columns, each crossing a stroke.
int strokeWidthOf(const cv::Mat &ink, int first, int last) {
    std::vector<int> runs;
    for (int y = 0; y < ink.rows; ++y)
        for (int x = first, run = 0; x <= last + 1; ++x)
            if (x <= last && ink.at<uint8_t>(y, x))
                ++run;
            else if (run)
                runs.push_back(run), run = 0;
    for (int x = first; x <= last; ++x)
        for (int y = 0, run = 0; y <= ink.rows; ++y)
            if (y < ink.rows && ink.at<uint8_t>(y, x))
                ++run;
            else if (run)
                runs.push_back(run), run = 0;
    if (runs.empty()) return 0;
    std::nth_element(runs.begin(), runs.begin() + std::ptrdiff_t(runs.size() / 2), runs.end());
    return runs[runs.size() / 2];
}

// Whether the ink in `box` is drawn to a mirror as an icon is, and not a
// hollow box: closing paper (a gear, a circled plus) or filled past the
// line's own `stroke` width (a star, a triangle, a heavy cross). Bars and
// strokes of that width drawn to a mirror are letters too (エ, ニ, ハ).
bool mirroredAsAnIcon(const cv::Mat &ink, const cv::Rect &box, int stroke) {
    if (box.width < 3 || box.height < 3) return false;
    const cv::Mat glyph = ink(box) > 0;
    const int inked = cv::countNonZero(glyph);
    if (inked == 0) return false;
    const auto mirrored = [&](int axis) {
        cv::Mat flipped;
        cv::flip(glyph, flipped, axis);
        return double(cv::countNonZero(glyph & flipped)) / inked;
    };
    if (std::max(mirrored(1), mirrored(0)) < kIconMirrored) return false;
    cv::Mat paper(box.height + 2, box.width + 2, CV_8U, cv::Scalar(255));
    paper(cv::Rect(1, 1, box.width, box.height)).setTo(0, glyph);
    cv::floodFill(paper, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    cv::Mat labels, stats, centroids;
    if (cv::connectedComponentsWithStats(paper, labels, stats, centroids, 4) == 2) {
        const int wide = stats.at<int>(1, cv::CC_STAT_WIDTH), high = stats.at<int>(1, cv::CC_STAT_HEIGHT),
                  area = stats.at<int>(1, cv::CC_STAT_AREA);
        if (inked + area >= kHollowBlock * box.area()) return false;
        if (wide >= kHollowSpan * box.width && high >= kHollowSpan * box.height && area >= kHollowSquare * wide * high)
            return false;
    }
    const int edge = std::max({1, stroke + 1, int(std::lround(kHollowEdge * box.height))});
    if (box.width > 2 * edge && box.height > 2 * edge) {
        const cv::Mat inside = glyph(cv::Rect(edge, edge, box.width - 2 * edge, box.height - 2 * edge));
        if (cv::countNonZero(inside) <= kHollowInked * inside.total()) return false;
    }
    if (closesPaperAsAnIcon(ink, box)) return true;
    if (stroke < 1) return false;
    cv::Mat core;
    cv::erode(glyph, core, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * stroke + 1, 2 * stroke + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return cv::countNonZero(core) > 0;
}

void dropIconReadAsKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || glyphs.size() < 2 || line.empty()) return;
    const auto codePoint = [&dictionary, classCount](int64_t index) {
        return index > 0 && index < classCount && size_t(index) < dictionary.size() ? dictionary.codePoint(index) : -1;
    };
    const Glyph &g = glyphs.back();
    const int32_t cp = codePoint(g.index);
    if (!isKana(cp) || isKanaMark(cp) || !(g.score < kSureIconKana)) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.size() < 2 || textRows < 1) return;
    // The ink past the last word space before the glyph, the glyph before it
    // standing before that space.
    size_t group = runs.size();
    for (size_t j = 1; j < runs.size(); ++j)
        if (runs[j].first <= g.center + 0.5 * textRows && runs[j].first - runs[j - 1].second >= kIconSpace * textRows)
            group = j;
    if (group == runs.size() || glyphs[glyphs.size() - 2].center >= runs[group].first) return;
    const cv::Mat ink = inkMask(line);
    const int from = runs[group].first;
    const cv::Rect box =
        cv::boundingRect(ink(cv::Range::all(), cv::Range(from, runs.back().second))) + cv::Point(from, 0);
    if (box.width > kUnreadKanaWidest * textRows) return;
    if (g.center >= from &&
        mirroredAsAnIcon(ink, box, strokeWidthOf(ink, 0, std::max(0, runs[group - 1].second - 1)))) {
        glyphs.pop_back();
        return;
    }
    if (!(g.score < kDoubtedIconKana) || !closesPaperAsAnIcon(ink, box)) return;
    double kana = 0, signs = 0;
    for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t)
        for (int64_t c = 1; c < classCount; ++c) {
            const int32_t q = codePoint(c);
            const float share = frames[t * classCount + c];
            if (isKana(q))
                kana += share;
            else if (q > 0x7F && q != 0x3000 && !isJapaneseContext(q) && !isLatinLetter(dictionary[size_t(c)]))
                signs += share;
        }
    if (signs >= kIconSignShare * kana) glyphs.pop_back();
}

// A menu icon (☰) is three solid bars as wide as its box, evenly set: each
// bar reaches this share of the box's width and has a row inked along this
// share of it, and the two blanks between them differ by no more than this
// share of the larger (and a pixel); this share of its ink falls on its ink
// mirrored left to right. 三's bars are of three lengths, ミ's slant, 二 and
// "=" have two, エ's are joined by a stem.
constexpr double kBarSpan = 0.9, kBarSolid = 0.85, kBarsEven = 0.34, kBarsMirrored = 0.8;
// The bars stand at least this share of the letters' height tall together.
constexpr double kBarsTallest = 0.35;
// At most this share of the bars' ink lies in rows less solid than a bar's:
// ミ's falling strokes, as wide as bars at some sizes, leave half theirs so.
constexpr double kBarsRagged = 0.4;

bool drawnAsMenuBars(const cv::Mat &ink, const cv::Rect &box, int textRows) {
    if (box.width < 3 || box.height < 5 || box.height < kBarsTallest * textRows) return false;
    const cv::Mat glyph = ink(box) > 0;
    cv::Mat labels, stats, centroids;
    if (cv::connectedComponentsWithStats(glyph, labels, stats, centroids, 8) != 4) return false;
    std::array<std::pair<int, int>, 3> bars{}; // top, bottom past
    for (int c = 1; c <= 3; ++c) {
        const int wide = stats.at<int>(c, cv::CC_STAT_WIDTH), high = stats.at<int>(c, cv::CC_STAT_HEIGHT);
        const int top = stats.at<int>(c, cv::CC_STAT_TOP);
        int fullest = 0;
        for (int y = top; y < top + high; ++y) {
            int row = 0;
            for (int x = 0; x < box.width; ++x) row += labels.at<int>(y, x) == c;
            fullest = std::max(fullest, row);
        }
        // A bar's end on a fraction of a pixel may lose its last column.
        if (wide + 1 < kBarSpan * box.width || wide < 2 * high || fullest < kBarSolid * box.width) return false;
        // A bar that runs on past the box is a rule under the line ("=" underlined).
        for (int y = top; y < top + high; ++y)
            if ((box.x > 0 && ink.at<uint8_t>(box.y + y, box.x - 1)) ||
                (box.x + box.width < ink.cols && ink.at<uint8_t>(box.y + y, box.x + box.width)))
                return false;
        bars[size_t(c - 1)] = {top, top + high};
    }
    std::sort(bars.begin(), bars.end());
    cv::Mat flipped;
    cv::flip(glyph, flipped, 1);
    if (cv::countNonZero(glyph & flipped) < kBarsMirrored * cv::countNonZero(glyph)) {
        // Bars set on a fraction of a pixel leave a ragged row of part of
        // their width above or below them; then the mirror is judged on the
        // solid rows, where those hold most of the ink.
        cv::Mat solid = cv::Mat::zeros(glyph.size(), CV_8U);
        for (int y = 0; y < glyph.rows; ++y)
            if (cv::countNonZero(glyph.row(y)) >= kBarSolid * box.width) glyph.row(y).copyTo(solid.row(y));
        if (cv::countNonZero(solid) < (1.0 - kBarsRagged) * cv::countNonZero(glyph)) return false;
        cv::flip(solid, flipped, 1);
        if (cv::countNonZero(solid & flipped) < kBarsMirrored * cv::countNonZero(solid)) return false;
    }
    const int upper = bars[1].first - bars[0].second, lower = bars[2].first - bars[1].second;
    if (upper < 1 || lower < 1) return false;
    return std::abs(upper - lower) <= std::max(1.0, kBarsEven * std::max(upper, lower));
}

void dropMenuBarsReadAsLetters(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty()) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> words = wordsBesideWords(line, textRows);
    if (words.empty()) return;
    const auto blank = [&](const Glyph &g) { return isSpaceRead(g, dictionary); };
    cv::Mat ink;
    for (const auto &[from, to] : words) {
        if (to - from > kUnreadKanaWidest * textRows) continue;
        size_t read = 0, at = 0;
        for (size_t k = 0; k < glyphs.size(); ++k)
            if (!blank(glyphs[k]) && glyphs[k].center >= from && glyphs[k].center < to) ++read, at = k;
        if (read != 1) continue;
        if (ink.empty()) ink = inkMask(line);
        const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(from, to))) + cv::Point(from, 0);
        if (!drawnAsMenuBars(ink, box, textRows)) continue;
        glyphs.erase(glyphs.begin() + std::ptrdiff_t(at));
        // The space that parted it from its word goes with it.
        if (at < glyphs.size() && blank(glyphs[at]) && (at == 0 || blank(glyphs[at - 1])))
            glyphs.erase(glyphs.begin() + std::ptrdiff_t(at));
        else if (at == glyphs.size() && at > 0 && blank(glyphs[at - 1]))
            glyphs.pop_back();
        if (glyphs.empty()) return;
    }
}

// Icons of a toolbar set apart as words of their own, whose strokes lean or
// stay open as a kana's do, so the mirror test above cannot tell them: their
// ink is read by its shape. A word is an icon's where it is at most this
// share of the letters' height wide and at least this share of it tall.
constexpr double kToolbarIconWidest = 1.3, kToolbarIconLowest = 0.5;
// A check's short arm starts at least this share of its height below its
// top and falls to its foot between these shares of its width; the long arm
// rises from there to this share of the height from its top, at least this
// share of the height, and its top row is no bar (√'s) past this share of
// the width.
constexpr double kCheckArmStart = 0.25, kCheckFootFirst = 0.15, kCheckFootLast = 0.65, kCheckTopReach = 0.2,
                 kCheckRise = 0.6, kCheckTopBar = 0.3;
// The arms meet at the foot in a column of ink under this share of the
// height, the short arm falling at least this share of it (ノ's tail does not).
constexpr double kCheckFootRun = 0.45, kCheckFall = 0.2;
// An arrow is at least this many times as wide as tall, a shaft along this
// share of its width, its head's ink above and below the shaft only past
// this share of it.
constexpr double kArrowWide = 1.3, kArrowShaft = 0.8, kArrowHead = 0.45;
// An arrow stands lower than letters: at least this share of their height.
constexpr double kArrowLowest = 0.25;

ToolbarIcon toolbarIconOf(const cv::Mat &ink, const cv::Rect &box, int stroke, int textRows) {
    if (box.width < 4 || box.height < 3 || box.height < kArrowLowest * textRows) return ToolbarIcon::None;
    const cv::Mat glyph = ink(box) > 0;
    const int inked = cv::countNonZero(glyph);
    if (inked == 0) return ToolbarIcon::None;
    const int w = box.width, h = box.height;
    const bool tall = h >= kToolbarIconLowest * textRows;
    std::vector<int> top(size_t(w), -1), bottom(size_t(w), -1);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (glyph.at<uint8_t>(y, x)) {
                if (top[size_t(x)] < 0) top[size_t(x)] = y;
                bottom[size_t(x)] = y;
            }
    const bool everyColumn = std::none_of(top.begin(), top.end(), [](int y) { return y < 0; });
    cv::Mat labels;
    const bool onePiece = cv::connectedComponents(glyph, labels, 8) == 2;
    // A check: one stroke, its short arm falling to a foot (no stem, イ's), its
    // long arm rising to the top.
    if (tall && everyColumn && onePiece && h >= 4) {
        const int foot = int(std::max_element(bottom.begin(), bottom.end()) - bottom.begin());
        bool falls = bottom[size_t(foot)] - top[size_t(foot)] + 1 <= kCheckFootRun * h, rises = true;
        for (int x = 1; x <= foot; ++x) falls = falls && bottom[size_t(x)] + 1 >= bottom[size_t(x - 1)];
        for (int x = foot + 1; x < w; ++x) rises = rises && bottom[size_t(x)] <= bottom[size_t(x - 1)] + 1;
        for (int x = 0; x < foot; ++x) falls = falls && top[size_t(x)] >= kCheckArmStart * h;
        int topRow = 0;
        for (int x = 0; x < w; ++x) topRow += glyph.at<uint8_t>(0, x) ? 1 : 0;
        if (falls && rises && bottom[size_t(foot)] - bottom[0] >= kCheckFall * h && foot >= kCheckFootFirst * w &&
            foot <= kCheckFootLast * w && top[size_t(w - 1)] <= kCheckTopReach * h &&
            bottom[size_t(foot)] - bottom[size_t(w - 1)] >= kCheckRise * h &&
            topRow <= std::max(double(stroke + 1), kCheckTopBar * w))
            return ToolbarIcon::Check;
    }
    // An arrow: a shaft through its middle, a head at its right end.
    if (everyColumn && w >= kArrowWide * h && h >= 3) {
        int shaftTop = -1, shaftBottom = -1;
        for (int y = 0; y < h; ++y) {
            int longest = 0;
            for (int x = 0, run = 0; x < w; ++x)
                longest = std::max(longest, run = glyph.at<uint8_t>(y, x) ? run + 1 : 0);
            if (longest >= kArrowShaft * w) {
                if (shaftTop < 0) shaftTop = y;
                shaftBottom = y;
            }
        }
        // A shaft two rows or more thick may have a row cut short where the
        // head's lower arm leaves it, or short of the head on a leaning
        // line: rows beside the long ones whose ink along the tail is one
        // run from its end are the shaft's too.
        const auto solidTail = [&](int y) {
            if (y < 0 || y >= h || !glyph.at<uint8_t>(y, 0)) return false;
            bool ended = false;
            for (int x = 1; x < kArrowHead * w; ++x) {
                const bool inked = glyph.at<uint8_t>(y, x) != 0;
                if (ended && inked) return false;
                ended = ended || !inked;
            }
            return true;
        };
        if (shaftTop >= 0) {
            while (solidTail(shaftTop - 1)) --shaftTop;
            while (solidTail(shaftBottom + 1)) ++shaftBottom;
        }
        if (shaftTop > 0 && shaftBottom < h - 1) {
            bool headOnly = true;
            for (int y = 0; y < h; ++y) {
                if (y >= shaftTop && y <= shaftBottom) continue;
                for (int x = 0; x < kArrowHead * w; ++x) headOnly = headOnly && !glyph.at<uint8_t>(y, x);
            }
            if (headOnly) return ToolbarIcon::Arrow;
        }
    }
    return ToolbarIcon::None;
}

void readToolbarIcons(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.empty() || line.empty()) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> words = wordsBesideWords(line, textRows);
    if (words.empty()) return;
    const auto blank = [&](const Glyph &g) { return isSpaceRead(g, dictionary); };
    const int32_t check = dictionary.indexOf("\xE2\x9C\x93"), arrow = dictionary.indexOf("\xE2\x86\x92");
    const cv::Mat ink = inkMask(line);
    for (size_t w = 0; w < words.size(); ++w) {
        const auto [from, to] = words[w];
        if (to - from > kToolbarIconWidest * textRows) continue;
        // The glyphs read on the word: centred nearer it than its neighbours.
        const double lo = w > 0 ? (words[w - 1].second + from) / 2.0 : -1.0,
                     hi = w + 1 < words.size() ? (to + words[w + 1].first) / 2.0 : double(line.cols) + 1;
        std::vector<size_t> on;
        bool kana = true;
        for (size_t k = 0; k < glyphs.size(); ++k) {
            if (blank(glyphs[k]) || glyphs[k].center < lo || glyphs[k].center >= hi) continue;
            on.push_back(k);
            const int32_t cp = glyphs[k].sign ? -1 : dictionary.codePoint(glyphs[k].index);
            kana = kana && (isKana(cp) || cp == 0x221A);
        }
        // One glyph read on it: more may be a word's letters read late.
        if (on.size() != 1 || !kana) continue;
        const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(from, to))) + cv::Point(from, 0);
        const int stroke = strokeWidthOf(ink, w > 0 ? words[0].first : words[1].first,
                                         std::max(0, (w > 0 ? words[w - 1].second : words.back().second) - 1));
        const ToolbarIcon icon = toolbarIconOf(ink, box, stroke, textRows);
        const int32_t sign = icon == ToolbarIcon::Check ? check : icon == ToolbarIcon::Arrow ? arrow : -1;
        if (sign < 0) continue;
        glyphs[on[0]].index = sign;
    }
}

// A circled plus or cross set apart at a line's start or end (a toolbar's
// add or close icon) is a sign no class of the recogniser stands for: the
// model reads it as the nearest sign or Han of its outline ("④ Add",
// "ヤマ田", "© Add"), and doubts it. Its ink tells it: a ring, its inside
// parted into four or more pieces of paper by strokes that reach the ring.
// A circled letter or digit (©, ①, ④) or a ring alone (○, 〇) parts it in
// three at most; 田 and 中 are drawn square. Such a word of ink, one
// character wide, read as one glyph under this score, is left out with the
// space that parted it; the model reads its real signs surer than that.
// Read surer (田 at 0.92), it goes where its ink is a cross in a ring too.
constexpr float kDoubtedRingIcon = 0.9f;
// A ring's outline, its inside filled, is a disc: this share of its box (a
// circle's is 0.79), over this share of it falling on itself mirrored
// either way, its box about as wide as tall.
constexpr double kDiscLeast = 0.68, kDiscMost = 0.88, kDiscMirrored = 0.85, kDiscSquare = 0.75;
constexpr int kQuarteredPieces = 4;
constexpr double kQuartersAlike = 0.5;
// How far from a quarter turn apart two bridged quarters may stand (radians).
constexpr double kQuarterTurnSlack = 0.45;
// A circle's chord a sixth of its height in from an edge is 0.75 of it
// across; a box with a stem gives a stroke's width or the whole box.
constexpr double kChordAt = 0.17, kChordLeast = 0.4, kChordMost = 0.92;
// A circle leaves paper in each corner of its box up to a diagonal 0.29 of
// its width in; this share of it is looked at.
constexpr double kCornerCut = 0.2;

namespace {
// Whether `glyph` is a ring whose inside strokes reaching it part into
// quarters: the ink with the paper it closes is a disc, and that paper is in
// four or more pieces; `round` asks the four largest to stand a quarter turn
// apart about the middle, as a cross's (+ or x) do and a digit's (④) do not.
bool quarteredRingOf(const cv::Mat &glyph, bool round) {
    const int width = glyph.cols, height = glyph.rows;
    cv::Mat paper(height + 2, width + 2, CV_8U, cv::Scalar(255));
    paper(cv::Rect(1, 1, width, height)).setTo(0, glyph);
    cv::floodFill(paper, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    cv::Mat labels, stats, centroids;
    const int pieces = cv::connectedComponentsWithStats(paper, labels, stats, centroids, 4);
    if (pieces - 1 < kQuarteredPieces) return false;
    // Quarters: the four largest pieces alike (a circled letter's strokes
    // meeting its ring close slivers beside one large piece).
    std::vector<int> order;
    for (int c = 1; c < pieces; ++c) order.push_back(c);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return stats.at<int>(a, cv::CC_STAT_AREA) > stats.at<int>(b, cv::CC_STAT_AREA); });
    const auto area = [&](size_t k) { return stats.at<int>(order[k], cv::CC_STAT_AREA); };
    if (area(kQuarteredPieces - 1) < kQuartersAlike * area(0) || area(kQuarteredPieces - 1) < 2) return false;
    if (round) {
        const double cx = (width + 1) / 2.0, cy = (height + 1) / 2.0;
        std::vector<double> turns;
        for (size_t k = 0; k < size_t(kQuarteredPieces); ++k)
            turns.push_back(std::atan2(centroids.at<double>(order[k], 1) - cy, centroids.at<double>(order[k], 0) - cx));
        std::sort(turns.begin(), turns.end());
        turns.push_back(turns.front() + 2 * std::numbers::pi);
        for (size_t k = 1; k < turns.size(); ++k)
            if (std::abs(turns[k] - turns[k - 1] - std::numbers::pi / 2) > kQuarterTurnSlack) return false;
    }
    const cv::Mat filled = glyph | paper(cv::Rect(1, 1, width, height));
    const int disc = cv::countNonZero(filled);
    if (disc < kDiscLeast * glyph.total() || disc > kDiscMost * glyph.total()) return false;
    for (const int axis : {0, 1}) {
        cv::Mat flipped;
        cv::flip(filled, flipped, axis);
        if (cv::countNonZero(filled & flipped) < kDiscMirrored * disc) return false;
    }
    // Drawn in few pixels a ring's chord near an edge runs the box's width,
    // yet its corners stay paper where a box's (田) are ink.
    const int cut = std::max(2, int(std::lround(kCornerCut * std::min(width, height))));
    bool cornersPaper = true;
    for (int y = 0; y < cut && cornersPaper; ++y)
        for (int x = 0; x + y < cut && cornersPaper; ++x)
            cornersPaper = !filled.at<uint8_t>(y, x) && !filled.at<uint8_t>(y, width - 1 - x) &&
                           !filled.at<uint8_t>(height - 1 - y, x) && !filled.at<uint8_t>(height - 1 - y, width - 1 - x);
    // Round: near each edge the disc is a chord, narrower than the box but
    // wider than a stroke (由 and 申 are a box with a stem beyond it).
    for (const double at : {kChordAt, 1 - kChordAt}) {
        const int row = std::clamp(int(std::lround(at * (height - 1))), 0, height - 1);
        const int column = std::clamp(int(std::lround(at * (width - 1))), 0, width - 1);
        const double across = double(cv::countNonZero(filled.row(row))) / width,
                     down = double(cv::countNonZero(filled.col(column))) / height;
        if (across < kChordLeast || down < kChordLeast) return false;
        if (!cornersPaper && (across > kChordMost || down > kChordMost)) return false;
    }
    return true;
}

} // namespace

// A cross in a ring, told from the letters, digits and Han drawn in or as
// rings or boxes (®, ⑩, @, 器, 田) where the model reads it surely: its
// outline reaches no further along the diagonals than along the axes but
// for this ratio, in shares of the box's half sides (a box's 1.41 times as
// far, a circle's thresholded ink 0.8-1.2 times); its strokes run straight
// through the middle, this share of a line inked along both axes or both
// diagonals to this share of the half sides; the ink inside this share of
// them is its own mirror image both ways over this share of it; and there
// the other pair of lines crosses paper, inked at most this share of the
// way (less along the axes, which a slanted cross's strokes cross thinner).
constexpr double kRoundMost = 1.3, kCrossInked = 0.8, kCrossReach = 0.9, kInsideRing = 0.6, kInkMirrored = 0.8,
                 kOtherLinesInked = 0.6, kSlantedThinner = 0.1;
// Drawn in fewer pixels a side, a ring with a letter in it (®) is one too.
constexpr int kRingLeast = 9;

namespace {
bool roundAndCrossed(const cv::Mat &glyph) {
    const int width = glyph.cols, height = glyph.rows;
    if (width < kRingLeast || height < kRingLeast) return false;
    cv::Mat outside(height + 2, width + 2, CV_8U, cv::Scalar(255));
    outside(cv::Rect(1, 1, width, height)).setTo(0, glyph);
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(), cv::Scalar(), 4);
    const cv::Mat filled = outside(cv::Rect(1, 1, width, height)) != 128;
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0, rx = width / 2.0, ry = height / 2.0;
    const auto inked = [&](const cv::Mat &m, double x, double y) {
        const int c = int(std::lround(x)), r = int(std::lround(y));
        return c >= 0 && r >= 0 && c < width && r < height && m.at<uint8_t>(r, c) != 0;
    };
    // How far out the disc reaches each way, in shares of the box's half sides.
    std::array<double, 2> reaches{};
    for (int turn = 0; turn < 8; ++turn) {
        const double dx = std::cos(turn * std::numbers::pi / 4), dy = std::sin(turn * std::numbers::pi / 4);
        double reach = 0;
        for (double t = 0; t <= 2; t += 0.05)
            if (inked(filled, cx + t * dx * rx, cy + t * dy * ry)) reach = t;
        reaches[size_t(turn % 2)] += reach;
    }
    if (!(reaches[0] > 0) || reaches[1] > kRoundMost * reaches[0]) return false;
    // The share of a line through the middle inked, moved by up to a pixel
    // across it: along (dx, dy) in shares of the half sides.
    const auto lineInked = [&](double dx, double dy, double reach) {
        double best = 0;
        for (const int shift : {-1, 0, 1}) {
            if (shift != 0 && reach < kCrossReach) continue;
            int on = 0, all = 0;
            for (double t = -reach; t <= reach; t += 0.05) {
                const double x = cx + t * dx * rx + shift * std::abs(dy), y = cy + t * dy * ry + shift * std::abs(dx);
                if (!inked(filled, x, y)) continue;
                ++all;
                on += inked(glyph, x, y);
            }
            if (all > 0) best = std::max(best, double(on) / all);
        }
        return best;
    };
    // A cross in a ring is its own mirror image both ways, to a pixel's
    // shift; a letter or digit in one (®, ⑩, ©, @) is not.
    cv::Mat inner(height, width, CV_8U, cv::Scalar(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            inner.at<uint8_t>(y, x) = std::hypot((x - cx) / rx, (y - cy) / ry) < kInsideRing && glyph.at<uint8_t>(y, x);
    const int ink = cv::countNonZero(inner);
    for (const int axis : {0, 1}) {
        cv::Mat flipped;
        cv::flip(inner, flipped, axis);
        int best = 0;
        for (const int shift : {-1, 0, 1}) {
            const cv::Rect from(axis == 1 ? std::max(0, shift) : 0, axis == 0 ? std::max(0, shift) : 0,
                                width - (axis == 1 ? std::abs(shift) : 0), height - (axis == 0 ? std::abs(shift) : 0));
            const cv::Rect to(axis == 1 ? std::max(0, -shift) : 0, axis == 0 ? std::max(0, -shift) : 0, from.width,
                              from.height);
            best = std::max(best, cv::countNonZero(inner(from) & flipped(to)));
        }
        if (best < kInkMirrored * ink) return false;
    }
    const double d = std::numbers::sqrt2 / 2;
    const double across = std::min(lineInked(1, 0, kCrossReach), lineInked(0, 1, kCrossReach)),
                 slant = std::min(lineInked(d, d, kCrossReach), lineInked(d, -d, kCrossReach));
    // Inside the ring, the other pair of lines crosses paper the most of the
    // way: a letter there (a bold ®) is inked along both.
    const double acrossInside = std::max(lineInked(1, 0, kInsideRing), lineInked(0, 1, kInsideRing)),
                 slantInside = std::max(lineInked(d, d, kInsideRing), lineInked(d, -d, kInsideRing));
    return (across >= kCrossInked && slantInside <= kOtherLinesInked) ||
           (slant >= kCrossInked && acrossInside <= kOtherLinesInked - kSlantedThinner);
}
} // namespace

bool drawnAsACrossInARing(const cv::Mat &ink, const cv::Rect &box) {
    return drawnAsAQuarteredRing(ink, box) && roundAndCrossed(ink(box) > 0);
}

// Whether the ink in `box` is a ring quartered by strokes reaching it. The
// CJK faces draw the circled plus's strokes a pixel short of the ring at
// 15-24 px, so the quarters run together through that gap: bridged, they
// count too where they stand round the middle.
bool drawnAsAQuarteredRing(const cv::Mat &ink, const cv::Rect &box) {
    if (box.width < kDiscSquare * box.height || box.height < kDiscSquare * box.width) return false;
    const cv::Mat glyph = ink(box) > 0;
    if (quarteredRingOf(glyph, false)) return true;
    cv::Mat bridged;
    cv::morphologyEx(glyph, bridged, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
    if (quarteredRingOf(bridged, true)) return true;
    // Drawn in few pixels, closing fills the quarters too: bridge only a
    // pixel of paper with ink on both sides of it, across or down.
    bridged = glyph.clone();
    for (int y = 0; y < glyph.rows; ++y)
        for (int x = 0; x < glyph.cols; ++x) {
            if (glyph.at<uint8_t>(y, x)) continue;
            const bool across =
                x > 0 && x + 1 < glyph.cols && glyph.at<uint8_t>(y, x - 1) && glyph.at<uint8_t>(y, x + 1);
            const bool down = y > 0 && y + 1 < glyph.rows && glyph.at<uint8_t>(y - 1, x) && glyph.at<uint8_t>(y + 1, x);
            if (across || down) bridged.at<uint8_t>(y, x) = 255;
        }
    return quarteredRingOf(bridged, true);
}

// The glyphs read on a line's first or last word of ink, one too narrow to be
// more than a sign: those centred nearer it than the word beside it. Empty
// where the word is wider.
std::vector<size_t> glyphsOnEndWord(const std::vector<Glyph> &glyphs, const std::vector<std::pair<int, int>> &words,
                                    bool last, int textRows, int lineCols, const auto &blank) {
    const size_t w = last ? words.size() - 1 : 0;
    const auto [from, to] = words[w];
    if (to - from > kUnreadKanaWidest * textRows) return {};
    const double lo = last ? (words[w - 1].second + from) / 2.0 : -1.0,
                 hi = last ? double(lineCols) + 1 : (to + words[w + 1].first) / 2.0;
    std::vector<size_t> on;
    for (size_t k = 0; k < glyphs.size(); ++k)
        if (!blank(glyphs[k]) && glyphs[k].center >= lo && glyphs[k].center < hi) on.push_back(k);
    return on;
}

// Takes the glyphs first..last out, with the space that parted them from
// their word.
void eraseWithItsSpace(std::vector<Glyph> &glyphs, size_t first, size_t lastGlyph, bool atLineEnd, const auto &blank) {
    glyphs.erase(glyphs.begin() + std::ptrdiff_t(first), glyphs.begin() + std::ptrdiff_t(lastGlyph + 1));
    if (!atLineEnd && first < glyphs.size() && blank(glyphs[first]))
        glyphs.erase(glyphs.begin() + std::ptrdiff_t(first));
    else if (atLineEnd && first > 0 && first == glyphs.size() && blank(glyphs[first - 1]))
        glyphs.pop_back();
}

void dropRingIconsAtLineEnds(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty()) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> words = wordsBesideWords(line, textRows);
    if (words.empty()) return;
    const auto blank = [&](const Glyph &g) { return isSpaceRead(g, dictionary); };
    cv::Mat ink;
    for (const bool last : {false, true}) {
        const std::vector<size_t> on = glyphsOnEndWord(glyphs, words, last, textRows, line.cols, blank);
        if (on.size() != 1) continue;
        const auto [from, to] = words[last ? words.size() - 1 : 0];
        const Glyph &g = glyphs[on[0]];
        // A letter, digit or sign of the keyboard is a class of the model's own.
        if (g.sign || dictionary.codePoint(g.index) < 0x80) continue;
        if (ink.empty()) ink = inkMask(line);
        const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(from, to))) + cv::Point(from, 0);
        if (!drawnAsAQuarteredRing(ink, box)) continue;
        if (!(g.score < kDoubtedRingIcon) && !drawnAsACrossInARing(ink, box)) continue;
        eraseWithItsSpace(glyphs, on[0], on[0], last, blank);
        if (glyphs.empty()) return;
    }
}

// A note (♪) is a stem at least this share of its height tall with a head
// at its foot on the left, filled, and a flag at its top on the right: the
// head's ink stands only below this share of the height, reaching the stem
// on at least two rows, at least this share of the width wide; the flag's
// only above this share, but for the head's own ink running past the stem.
constexpr double kNoteStem = 0.6, kNoteHeadBelow = 0.5, kNoteHeadWide = 0.25, kNoteFlagAbove = 0.75;
// The stem starts within this share of the height from the top; the flag
// reaches as far right of it as the head reaches left.
constexpr double kNoteStemTop = 0.15;
// A filled head's ink covers this share of its box left of the stem at least.
constexpr double kNoteHeadFilled = 0.65;
// The note stands at least this share of the letters' height tall and is at
// most this share of its own height wide.
constexpr double kNoteLowest = 0.6, kNoteWidest = 0.9;
// A column left of the stem inked over this share of its length is the
// stem's; the flag leaves the stem within this share of the height from
// the top, and a pixel (the bar of "よ" lower down, the stem rising past it).
constexpr double kNoteStemBeside = 0.5, kNoteFlagFrom = 0.2;

bool drawnAsANote(const cv::Mat &ink, const cv::Rect &box, int textRows) {
    const int w = box.width, h = box.height;
    if (h < 6 || h < kNoteLowest * textRows || w > kNoteWidest * h || w < 3) return false;
    const cv::Mat glyph = ink(box) > 0;
    // The stem: the columns whose longest run of ink is the note's upright.
    std::vector<int> longest(size_t(w), 0), from(size_t(w), 0);
    for (int x = 0; x < w; ++x)
        for (int y = 0, run = 0; y < h; ++y) {
            run = glyph.at<uint8_t>(y, x) ? run + 1 : 0;
            if (run > longest[size_t(x)]) longest[size_t(x)] = run, from[size_t(x)] = y - run + 1;
        }
    const int tallest = int(std::max_element(longest.begin(), longest.end()) - longest.begin());
    // Upright from the note's top, where its flag hangs (a check's steep arm
    // starts lower down).
    if (longest[size_t(tallest)] < kNoteStem * h || from[size_t(tallest)] > kNoteStemTop * h) return false;
    // A stem drawn on a fraction of a pixel runs wider down its foot, where
    // the head meets it: a column left of it inked half its length is the
    // stem's too (right of it, the flag's first columns are).
    const double stem = std::min(kNoteStem * h, kNoteStemBeside * longest[size_t(tallest)]);
    int left = tallest, right = tallest;
    while (left > 0 && longest[size_t(left - 1)] >= stem) --left;
    while (right + 1 < w && longest[size_t(right + 1)] >= kNoteStem * h) ++right;
    if (left < 2 || right >= w - 1) return false;
    int headRows = 0, headLeft = left, headTop = h, headInk = 0, flag = 0, flagReach = 0, flagTop = h;
    for (int y = 0; y < h; ++y) {
        int first = -1;
        for (int x = 0; x < left; ++x)
            if (glyph.at<uint8_t>(y, x)) {
                if (first < 0) first = x;
                ++headInk;
            }
        if (first >= 0) {
            if (y < kNoteHeadBelow * h) return false;
            headLeft = std::min(headLeft, first);
            headTop = std::min(headTop, y);
            // One run of ink from its left end to the stem.
            bool solid = true;
            for (int x = first; x < left; ++x) solid = solid && glyph.at<uint8_t>(y, x);
            headRows += solid;
        }
        // Low down, only the head's own ink running on past the stem.
        for (int x = right + 1, onHead = 1; x < w; ++x) {
            const bool inked = glyph.at<uint8_t>(y, x) != 0;
            onHead = onHead && inked;
            if (inked && !onHead && y >= kNoteFlagAbove * h) return false;
            if (inked && y < kNoteHeadBelow * h)
                ++flag, flagReach = std::max(flagReach, x - right), flagTop = std::min(flagTop, y);
        }
    }
    // Filled: its ink covers most of the head's box left of the stem.
    const int headBox = (left - headLeft) * (h - headTop);
    return headRows >= 2 && left - headLeft >= std::max(2.0, kNoteHeadWide * w) &&
           headInk >= kNoteHeadFilled * headBox && flag > 0 && flagReach >= std::max(2.0, kNoteHeadWide * w) &&
           flagTop <= kNoteFlagFrom * h + 1;
}

void dropNotesAtLineEnds(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty()) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> words = wordsBesideWords(line, textRows);
    if (words.empty()) return;
    const auto blank = [&](const Glyph &g) { return isSpaceRead(g, dictionary); };
    cv::Mat ink;
    for (const bool last : {true, false}) {
        const std::vector<size_t> on = glyphsOnEndWord(glyphs, words, last, textRows, line.cols, blank);
        if (on.empty() || on.size() == glyphs.size()) continue;
        const auto [from, to] = words[last ? words.size() - 1 : 0];
        if (ink.empty()) ink = inkMask(line);
        const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(from, to))) + cv::Point(from, 0);
        if (!drawnAsANote(ink, box, textRows)) continue;
        eraseWithItsSpace(glyphs, on.front(), on.back(), last, blank);
        if (glyphs.size() < 2) return;
    }
}

// A turning arrow (↻, ↺) is a bowl rising on both sides to a head at one top
// corner, the other corner open: the top this share of its height inked on
// the head's half alone; the head's quarter of the box inked over this share
// and holding a solid square this share of the height wide; below the
// middle, a row of ink at each side, the middle third blank between these
// shares of the height, the bowl closed at the foot; the open side reaching
// up past this share of the height. The head's bar reaches the top corner
// (within this share of the width) and runs this share of the width along
// the top row; the foot's last row keeps this share of the width off each
// side. "u", "ひ", "c" and "の" reach the top on both halves, "J", "d" and
// "ら" have no head as solid, "b" and "h" stand on a stem, "わ" and "れ"
// leave the corner blank.
// Drawn in fewer pixels a side, a small kana ("ィ") passes for one.
constexpr int kTurnLeast = 6;
constexpr double kTurnSquare = 0.75, kTurnTop = 0.12, kTurnHeadInked = 0.55, kTurnHeadCore = 0.2, kTurnSide = 0.3,
                 kTurnHollowFrom = 0.55, kTurnHollowTo = 0.75, kTurnOpenSide = 0.35, kTurnCorner = 0.12,
                 kTurnBar = 0.35, kTurnFootSide = 0.2, kTurnSidesTo = 0.8;

bool drawnAsATurningArrow(const cv::Mat &ink, const cv::Rect &box) {
    const int w = box.width, h = box.height;
    if (w < kTurnLeast || h < kTurnLeast || w < kTurnSquare * h || h < kTurnSquare * w) return false;
    cv::Mat glyph = ink(box) > 0;
    for (const bool mirrored : {false, true}) {
        if (mirrored) cv::flip(glyph, glyph, 1);
        // The head at the top left, the gap at the top right.
        const int top = std::max(1, int(std::lround(kTurnTop * h)));
        if (cv::countNonZero(glyph(cv::Range(0, top), cv::Range((w + 1) / 2, w))) > 0) continue;
        const cv::Mat head = glyph(cv::Range(0, (h + 1) / 2), cv::Range(0, (w + 1) / 2));
        if (cv::countNonZero(head) < kTurnHeadInked * double(head.total())) continue;
        const int side = std::max(2, int(std::lround(kTurnHeadCore * h)));
        cv::Mat core;
        cv::erode(head, core, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)), cv::Point(-1, -1), 1,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
        if (cv::countNonZero(core) == 0) continue;
        // The head's bar runs out to the box's corner along its top row.
        const int corner = std::max(1, int(std::lround(kTurnCorner * w)));
        if (cv::countNonZero(glyph(cv::Range(0, corner), cv::Range(0, corner))) == 0) continue;
        int topRun = 0;
        for (int x = 0; x < w && glyph.at<uint8_t>(0, x); ++x) ++topRun;
        for (int x = 0; x < w && topRun == 0 && x < corner; ++x)
            for (int run = x; run < w && glyph.at<uint8_t>(0, run); ++run) ++topRun;
        if (topRun < kTurnBar * w) continue;
        // The bowl: ink at both sides below the middle, blank between.
        bool bowl = true;
        const int hollowTo = std::max(h / 2 + 1, int(std::lround(kTurnHollowTo * h)));
        for (int y = h / 2; y < kTurnSidesTo * h && bowl; ++y) {
            const cv::Mat row = glyph.row(y);
            int first = -1, last = -1;
            for (int x = 0; x < w; ++x)
                if (row.at<uint8_t>(x)) last = x, first = first < 0 ? x : first;
            bowl = first >= 0 && first <= kTurnSide * (w - 1) && last >= (1 - kTurnSide) * (w - 1);
            if (y >= kTurnHollowFrom * h && y < hollowTo)
                for (int x = int(std::ceil(w / 3.0)); x < w - int(std::ceil(w / 3.0)) && bowl; ++x)
                    bowl = !row.at<uint8_t>(x);
        }
        if (!bowl) continue;
        // Round at the foot: its last row of ink in the middle only (a stem
        // of "b", "d" or "h" stands on it at a side).
        int footFirst = -1, footLast = -1;
        for (int x = 0; x < w; ++x)
            if (glyph.at<uint8_t>(h - 1, x)) footLast = x, footFirst = footFirst < 0 ? x : footFirst;
        if (footFirst < kTurnFootSide * w || footLast > (1 - kTurnFootSide) * (w - 1)) continue;
        // The open side rises past the middle.
        int risesTo = h;
        for (int y = 0; y < h; ++y)
            if (cv::countNonZero(glyph.row(y).colRange(int((1 - kTurnSide) * (w - 1)), w)) > 0) {
                risesTo = y;
                break;
            }
        if (risesTo <= kTurnOpenSide * h) return true;
    }
    return false;
}

// A turning arrow stands at least this share of the letters' height (a
// small kana, "ィ", lower).
constexpr double kIconPieceGap = 0.12, kTurnLowest = 0.55;

bool eraseIconsAtLineEnds(cv::Mat &line) {
    if (line.empty()) return false;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.size() < 2 || textRows < 1) return false;
    // Pieces of ink parted by a blank narrower than a word space: a CJK
    // face's space after a kana's marks may leave the icon a pixel or two
    // from them at small sizes.
    std::vector<std::pair<int, int>> words{runs.front()};
    const double apart = std::max(2.0, kIconPieceGap * textRows);
    for (size_t j = 1; j < runs.size(); ++j)
        if (runs[j].first - words.back().second >= apart)
            words.push_back(runs[j]);
        else
            words.back().second = runs[j].second;
    if (words.size() < 2) return false;
    const cv::Mat ink = inkMask(line);
    const auto pictogram = [&](const std::pair<int, int> &word) {
        const auto [from, to] = word;
        if (to - from > kUnreadKanaWidest * textRows) return false;
        const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(from, to))) + cv::Point(from, 0);
        if (box.height < kIconSpace * textRows) return false;
        return box.height >= kTurnLowest * textRows && drawnAsATurningArrow(ink, box);
    };
    // Cut off, not painted over: the model reads a wide blank before the
    // first letter as a letter of its own. The line's own paper at each end
    // is set back beside the letters kept.
    size_t first = 0, last = words.size() - 1;
    if (pictogram(words[first])) ++first;
    if (last > first && pictogram(words[last])) --last;
    if ((first == 0 && last == words.size() - 1) || first > last) return false;
    const int leftPaper = words.front().first, rightPaper = line.cols - words.back().second;
    const int from = first == 0 ? 0 : words[first].first,
              to = last + 1 == words.size() ? line.cols : words[last].second;
    std::vector<cv::Mat> parts;
    if (first > 0 && leftPaper > 0) parts.push_back(line(cv::Range::all(), cv::Range(0, leftPaper)));
    parts.push_back(line(cv::Range::all(), cv::Range(from, to)));
    if (last + 1 < words.size() && rightPaper > 0)
        parts.push_back(line(cv::Range::all(), cv::Range(line.cols - rightPaper, line.cols)));
    cv::Mat kept;
    cv::hconcat(parts, kept);
    line = kept;
    return true;
}

// A toolbar is a row of icons, each a piece of ink about as wide as tall (a
// drop-down arrow or a separator beside it narrower), which the model reads
// as Han, kana and stray letters it doubts. A line of text has words wider
// than its letters are tall, or its letters set apart ("月 火 水 木 金",
// "1 2 3 4 5") read surely, over half of them.
// The icons of a toolbar drawn at twice the scale stand under a word space
// apart, over this share of their height; letters of a word and Han of a
// line stand closer. Every piece of ink so parted is at most this share of
// the height wide, at least this many of them at least this share of it
// wide; at most this share of the letters read on the line (not spaces,
// dashes, stops or the long-vowel mark, which a drop-down arrow or a
// separator reads as) are read at this score or more.
constexpr double kIconGap = 0.18, kIconWordWidest = 1.4, kIconWordNarrowest = 0.6, kIconLineSure = 0.5;
constexpr size_t kIconLineLeast = 5;
constexpr float kSureGlyph = 0.8f;
// Icons read as letters of one script stand at least this share of the
// line's height apart, between most of them.
constexpr double kIconsSetApart = 0.4;
// A page whose lines read kana or Han at this score holds Japanese or Chinese text.
constexpr float kSureCjkGlyph = 0.9f;

// Whether the ink of a line stands in pieces as a toolbar's icons do;
// `gapShare`, when given, gets the middle blank between them as a share of
// the line's height.
bool inkInPiecesOfIcons(const cv::Mat &line, double *gapShare = nullptr) {
    if (line.empty()) return false;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.empty() || textRows < 1) return false;
    std::vector<std::pair<int, int>> pieces{runs.front()};
    for (size_t j = 1; j < runs.size(); ++j)
        if (runs[j].first - pieces.back().second >= kIconGap * textRows)
            pieces.push_back(runs[j]);
        else
            pieces.back().second = runs[j].second;
    size_t iconWide = 0;
    for (const auto &[from, to] : pieces) {
        if (to - from > kIconWordWidest * textRows) return false;
        iconWide += to - from >= kIconWordNarrowest * textRows;
    }
    if (gapShare && pieces.size() > 1) {
        std::vector<int> gaps;
        for (size_t j = 1; j < pieces.size(); ++j) gaps.push_back(pieces[j].first - pieces[j - 1].second);
        std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
        *gapShare = double(gaps[gaps.size() / 2]) / textRows;
    }
    return iconWide >= kIconLineLeast;
}

bool readAsALineOfIcons(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.empty() || !inkInPiecesOfIcons(line)) return false;
    size_t read = 0, sure = 0;
    for (const Glyph &g : glyphs) {
        const std::string entry = g.sign ? std::string(g.sign) : dictionary.at(g.index);
        if (isSpaceRead(g, dictionary) || entry == "-" || entry == "." || entry == "," || entry == "|" ||
            (!g.sign && isKanaMark(dictionary.codePoint(g.index))))
            continue;
        ++read;
        sure += g.score >= kSureGlyph;
    }
    return read > 0 && double(sure) <= kIconLineSure * double(read);
}

// The scripts of the letters read on a line, a bit each: Latin letters and
// figures, kana, Han, other signs.
constexpr unsigned kLatinRead = 1, kKanaRead = 2, kHanRead = 4, kSignsRead = 8;

unsigned scriptsRead(const std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    unsigned scripts = 0;
    for (const Glyph &g : glyphs) {
        if (isSpaceRead(g, dictionary)) continue;
        const std::string entry = g.sign ? std::string(g.sign) : dictionary.at(g.index);
        const int32_t cp = g.sign ? -1 : dictionary.codePoint(g.index);
        if (isLatinLetter(entry) || isDigit(entry))
            scripts |= kLatinRead;
        else if (isKana(cp) && !isKanaMark(cp))
            scripts |= kKanaRead;
        else if (isIdeograph(entry))
            scripts |= kHanRead;
        else if (!isPrintableAscii(entry) && !isKanaMark(cp))
            scripts |= kSignsRead;
    }
    return scripts;
}

// Whether a line reads a word of kana or Han surely: two letters or more,
// where an icon alone (a close button) may read as one ("メ").
bool readsCjkSurely(const std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    return std::count_if(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
               if (g.sign || g.score < kSureCjkGlyph) return false;
               const int32_t cp = dictionary.codePoint(g.index);
               return (isKana(cp) && !isKanaMark(cp)) || isIdeograph(dictionary.at(g.index));
           }) >= 2;
}

// Whether a line reads as Latin alone, this many letters or figures of it
// surely: a menu bar's words, where a kana word the model cannot read may
// read as a few figures and letters among kana ("7y 7マーフ").
constexpr long kSureLatinLeast = 4;

bool readsLatinSurely(const std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    if (scriptsRead(glyphs, dictionary) != kLatinRead) return false;
    return std::count_if(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
               if (g.sign || g.score < kSureCjkGlyph) return false;
               const std::string &entry = dictionary.at(g.index);
               return isLatinLetter(entry) || isDigit(entry);
           }) >= kSureLatinLeast;
}

std::vector<bool> linesOfIcons(const std::vector<std::vector<Glyph>> &glyphs, const Dictionary &dictionary,
                               const std::vector<cv::Mat> &lines) {
    std::vector<bool> icons(glyphs.size(), false);
    bool cjkPage = false, latinPage = false;
    for (size_t i = 0; i < glyphs.size() && i < lines.size(); ++i) {
        // Text: words of ink, not pieces of icons, read surely.
        double gap = 0;
        if (!inkInPiecesOfIcons(lines[i], &gap)) {
            cjkPage = cjkPage || readsCjkSurely(glyphs[i], dictionary);
            latinPage = latinPage || readsLatinSurely(glyphs[i], dictionary);
            continue;
        }
        // A row of icons reads some letters no Latin line has; read as one
        // script only, its icons stand further apart than the kana of a
        // word set loosely at small sizes ("オプション" at 9 px).
        const unsigned scripts = scriptsRead(glyphs[i], dictionary);
        icons[i] = readAsALineOfIcons(glyphs[i], dictionary, lines[i]) &&
                   (scripts & (kKanaRead | kHanRead | kSignsRead)) != 0 &&
                   (std::has_single_bit(scripts) ? gap >= kIconsSetApart : true);
    }
    // Rows of icons are told on a page of Latin text. On a page of Japanese
    // or Chinese, kana or Han set apart, and kana of a word set loosely at
    // small sizes, stand in pieces as icons do and may be read as doubtfully;
    // a page with no line of words may be all such kana: there no line is
    // left out.
    if (cjkPage || !latinPage) return std::vector<bool>(glyphs.size(), false);
    return icons;
}

void restoreKanaPastRead(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                         const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty() || frameCount < 1) return;
    const auto codePoint = [&dictionary, classCount](int64_t index) {
        return index > 0 && index < classCount && size_t(index) < dictionary.size() ? dictionary.codePoint(index) : -1;
    };
    const auto kanaLetter = [&](int64_t index) {
        const int32_t cp = codePoint(index);
        return isKana(cp) && !isKanaMark(cp);
    };
    // The line's last glyph read, a kana; past a space read after it the
    // ink is a word of its own.
    const size_t k = glyphs.size() - 1;
    if (!isKana(codePoint(glyphs[k].index))) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < 1 || runs.empty()) return;
    const double step = glyphs.front().center / (double(glyphs.front().firstFrame) + 0.5);
    if (!(step > 0)) return;
    // The kana's pitch: between kana read side by side, else the letters' height.
    std::vector<double> gaps;
    for (size_t j = 1; j <= k; ++j)
        if (isKana(codePoint(glyphs[j - 1].index)) && isKana(codePoint(glyphs[j].index)))
            gaps.push_back(glyphs[j].center - glyphs[j - 1].center);
    double pitch = textRows;
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
        pitch = gaps[gaps.size() / 2];
    }
    if (pitch < 2) return;
    // The ink past the last glyph's own half of its pitch.
    const double from = glyphs[k].center + 0.6 * pitch;
    int first = line.cols, last = -1;
    for (const auto &[a, end] : runs)
        if ((a + end) / 2.0 >= from) first = std::min(first, a), last = std::max(last, end - 1);
    if (last < first) return;
    const double width = (last - first + 1) / pitch;
    if (first < glyphs[k].center + 0.3 * pitch || width < kUnreadKanaNarrowest || width > kUnreadKanaWidest) return;
    const cv::Mat ink = inkMask(line);
    int top = ink.rows, bottom = -1, inked = 0;
    for (int y = 0; y < ink.rows; ++y)
        for (int x = first; x <= last; ++x)
            if (ink.at<uint8_t>(y, x)) top = std::min(top, y), bottom = std::max(bottom, y), ++inked;
    if (bottom < top || bottom - top + 1 < kUnreadKanaLowest * textRows) return;
    if (inked > kUnreadKanaFullest * (bottom - top + 1) * (last - first + 1)) return;
    // An icon set apart from the word by a word space (a gear, a target)
    // closes paper in over much of its box; a kana's loops and rings close
    // little of theirs.
    {
        int wordEnd = -1;
        for (const auto &[a, end] : runs)
            if ((a + end) / 2.0 < from) wordEnd = std::max(wordEnd, end);
        if (wordEnd >= 0 && first - wordEnd >= kIconSpace * textRows &&
            closesPaperAsAnIcon(ink, cv::Rect(first, top, last - first + 1, bottom - top + 1)))
            return;
    }
    {
        const int reach = std::max(1, int(std::lround(textRows / 7.0)));
        cv::Mat core;
        cv::erode(ink(cv::Rect(first, 0, last - first + 1, ink.rows)), core,
                  cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
        if (cv::countNonZero(core) >= kUnreadKanaCore) return;
    }
    // The frames over that ink, none of them read.
    const int64_t lo = std::max<int64_t>(glyphs[k].lastFrame + 1, int64_t(std::ceil(first / step - 0.5)));
    const int64_t hi = std::min<int64_t>(frameCount - 1, int64_t(std::floor((last + 1) / step - 0.5)));
    if (hi < lo) return;
    std::vector<float> sums(size_t(classCount), 0.0f), most(size_t(classCount), 0.0f);
    for (int64_t t = lo; t <= hi; ++t)
        for (int64_t c = 1; c < classCount; ++c) {
            sums[size_t(c)] += frames[t * classCount + c];
            most[size_t(c)] = std::max(most[size_t(c)], frames[t * classCount + c]);
        }
    // The kana the model gives most on a frame, but not the last glyph's own
    // (its frames trail into the next glyph's: "ヤマ" read "ヤヤ").
    int64_t kana = -1;
    float kanaSum = 0;
    for (int64_t c = 1; c < classCount; ++c) {
        if (!kanaLetter(c)) continue;
        kanaSum = std::max(kanaSum, sums[size_t(c)]);
        if (c != glyphs[k].index && (kana < 0 || most[size_t(c)] > most[size_t(kana)])) kana = c;
    }
    if (kana < 0 || most[size_t(kana)] < kKanaPastRead) return;
    // A sign the model gives more there than any kana is that sign ("✓", "、").
    for (int64_t c = 1; c < classCount; ++c) {
        const int32_t cp = codePoint(c);
        if (cp != ' ' && cp != 0x3000 && !isKana(cp) && sums[size_t(c)] > kanaSum) return;
    }
    // A letter with no marked form the model leans to where the ink shows a
    // mark rising at the top right ("ワ" for "プ") is the marked kana it gives
    // most there. A letter with a marked form of its own is left to the mark
    // steps after (the ha row's).
    if (const int32_t cp = codePoint(kana); !isVoicedKana(cp) && !isSemiVoicedKana(cp) && !isVoicedKana(cp + 1) &&
                                            textRows >= kMarkedRows && markRises(ink, first, last, top, bottom)) {
        int64_t marked = -1;
        for (int64_t c = 1; c < classCount; ++c) {
            const int32_t m = codePoint(c);
            if (kanaLetter(c) && (isVoicedKana(m) || isSemiVoicedKana(m)) && c != glyphs[k].index &&
                (marked < 0 || most[size_t(c)] > most[size_t(marked)]))
                marked = c;
        }
        if (marked >= 0 && most[size_t(marked)] >= kKanaPastRead) kana = marked;
    }
    // The model leans to the ring (プ) over the two strokes (ブ) of a glyph
    // it barely reads: a ring closes paper in ink at the glyph's top right.
    if (const int32_t cp = codePoint(kana); isSemiVoicedKana(cp)) {
        const int h = bottom - top + 1, w = last - first + 1;
        const cv::Mat corner = ink(cv::Rect(first + w / 2, top, w - w / 2, std::max(1, (h + 1) / 2)));
        cv::Mat paper(corner.rows + 2, corner.cols + 2, CV_8U, cv::Scalar(255));
        for (int y = 0; y < corner.rows; ++y)
            for (int x = 0; x < corner.cols; ++x) paper.at<uint8_t>(y + 1, x + 1) = corner.at<uint8_t>(y, x) ? 0 : 255;
        cv::floodFill(paper, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
        if (cv::countNonZero(paper) == 0)
            for (int64_t c = 1; c < classCount; ++c)
                if (codePoint(c) == cp - 1) kana = c;
    }
    float best = 0;
    int64_t at = lo;
    for (int64_t t = lo; t <= hi; ++t)
        if (frames[t * classCount + kana] > best) best = frames[t * classCount + kana], at = t;
    glyphs.push_back(Glyph{static_cast<int32_t>(kana), best, step * (double(at) + 0.5), static_cast<int32_t>(at),
                           static_cast<int32_t>(at)});
}

// The least summed share the model gives the marked form on the glyph.
constexpr float kMarkedKana = 0.002f;
// The frames over a plain kana's ink reach this many letter heights from
// its centre.
constexpr double kMarkFramesReach = 0.6;

namespace {
double columnsPerFrame(const std::vector<Glyph> &glyphs);
} // namespace

void settleVoicingMarks(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty()) return;
    const auto codePoint = [&dictionary, classCount](int32_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    // A plain ha-row kana: は..ほ, ハ..ホ.
    const auto plain = [](int32_t cp) {
        for (const int32_t first : {0x306F, 0x30CF})
            if (cp >= first && cp < first + 15 && (cp - first) % 3 == 0) return true;
        return false;
    };
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return plain(codePoint(g.index)); })) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < kMarkedRows) return;
    const cv::Mat ink = inkMask(line);
    const std::vector<InkBox> boxes = glyphInkBoxes(glyphs, runs, ink, textRows);
    const double step = std::max(1e-3, columnsPerFrame(glyphs));
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        const int32_t cp = codePoint(g.index);
        const InkBox &box = boxes[k];
        if (!plain(cp) || box.empty() || box.height() < textRows / 2 || box.width() < 3) continue;
        const int split = box.right + 1 - std::max(1, int(std::lround(kMarkColumns * box.width())));
        int leftTop = ink.rows, rightTop = ink.rows;
        for (int y = box.top; y <= box.bottom; ++y)
            for (int x = box.left; x <= box.right; ++x)
                if (ink.at<uint8_t>(y, x)) {
                    int &side = x < split ? leftTop : rightTop;
                    side = std::min(side, y);
                }
        if (leftTop >= ink.rows || rightTop >= ink.rows || leftTop - rightTop < kMarkRise * box.height()) continue;
        // A ring closes paper in ink above the rest of the letter; two strokes do not.
        const cv::Mat corner = ink(cv::Rect(split, rightTop, box.right + 1 - split, leftTop - rightTop));
        cv::Mat paper(corner.rows + 2, corner.cols + 2, CV_8U, cv::Scalar(255));
        for (int y = 0; y < corner.rows; ++y)
            for (int x = 0; x < corner.cols; ++x) paper.at<uint8_t>(y + 1, x + 1) = corner.at<uint8_t>(y, x) ? 0 : 255;
        cv::floodFill(paper, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
        const int32_t marked = cp + (cv::countNonZero(paper) > 0 ? 2 : 1);
        int64_t wanted = -1;
        for (int64_t c = 1; c < classCount && wanted < 0; ++c)
            if (codePoint(int32_t(c)) == marked) wanted = c;
        if (wanted < 0) continue;
        // The model peaks on a frame or two of the letter and spreads what
        // it gives the marked form over the rest of its ink: the share is
        // taken over the frames the ink spans within a letter's width of the
        // glyph (a box may hold a lost neighbour's ink too), short of the
        // neighbours' own frames.
        const double left = std::max<double>(box.left, g.center - kMarkFramesReach * textRows);
        const double right = std::min<double>(box.right, g.center + kMarkFramesReach * textRows);
        const int64_t from = std::max<int64_t>(
            {0, k > 0 ? glyphs[k - 1].lastFrame + 1 : 0, std::min<int64_t>(g.firstFrame, int64_t(left / step))});
        const int64_t to =
            std::min<int64_t>({frameCount - 1, k + 1 < glyphs.size() ? glyphs[k + 1].firstFrame - 1 : frameCount - 1,
                               std::max<int64_t>(g.lastFrame, int64_t(right / step))});
        float share = 0;
        for (int64_t t = from; t <= to; ++t) share += frames[t * classCount + wanted];
        if (share < kMarkedKana) continue;
        // The letter's shape and score stay: only its mark is put in.
        g.index = static_cast<int32_t>(wanted);
    }
}

// How much of a kana's share its voiced form needs on the glyph's frames for
// the ink to decide between them.
constexpr float kTiedMark = 0.8f;

void settleTiedVoicing(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                       const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty()) return;
    const auto codePoint = [&dictionary, classCount](int64_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    // The class of the voiced form of each plain kana read, or -1.
    std::vector<int64_t> voiced(glyphs.size(), -1);
    bool any = false;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const int32_t cp = codePoint(glyphs[k].index);
        if (!isKana(cp) || isVoicedKana(cp) || isSemiVoicedKana(cp) || !isVoicedKana(cp + 1)) continue;
        for (int64_t c = 1; c < classCount; ++c)
            if (codePoint(c) == cp + 1) {
                voiced[k] = c;
                any = true;
                break;
            }
    }
    if (!any) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < kMarkedRows) return;
    const cv::Mat ink = inkMask(line);
    const std::vector<InkBox> boxes = glyphInkBoxes(glyphs, runs, ink, textRows);
    for (size_t k = 0; k < glyphs.size(); ++k) {
        if (voiced[k] < 0 || boxes[k].empty()) continue;
        Glyph &g = glyphs[k];
        float plainShare = 0, voicedShare = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) {
            plainShare += frames[t * classCount + g.index];
            voicedShare += frames[t * classCount + voiced[k]];
        }
        const InkBox &box = boxes[k];
        if (voicedShare < kTiedMark * plainShare || !markRises(ink, box.left, box.right, box.top, box.bottom)) continue;
        g.index = static_cast<int32_t>(voiced[k]);
    }
}

// A ha-row kana's mark, where it stands apart from the letter at its top
// right, is told by its parts: a ring is one part closing paper, the two
// strokes two parts closing none. Under this many rows they run together.
constexpr int kPartedMarkRows = 12;
// A mark's part lies in the right half of the glyph's box, starts in its top
// quarter and ends above its middle, and is small against the box.
constexpr double kMarkPartLeft = 0.5, kMarkPartTop = 0.25, kMarkPartBottom = 0.5, kMarkPartLargest = 0.45;
// The ink's core: pixels this share of the way from the paper to the ink.
constexpr double kMarkCoreReach = 0.5;
// A ring closes paper over 6 % of its box or more; two strokes drawn close
// shut in a pixel or two.
constexpr double kRingPaper = 0.06;

namespace {
// Whether the 8-connected part `label` of `labels` closes paper within its
// box, at least `share` of the box (two strokes drawn close shut a pixel in).
bool partClosesPaper(const cv::Mat &labels, int label, const cv::Rect &box, double share) {
    cv::Mat paper(box.height + 2, box.width + 2, CV_8U, cv::Scalar(255));
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            if (labels.at<int>(box.y + y, box.x + x) == label) paper.at<uint8_t>(y + 1, x + 1) = 0;
    cv::floodFill(paper, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    const int closed = cv::countNonZero(paper);
    return closed > 0 && closed >= share * box.area();
}
} // namespace

namespace {
// The plain ha-row letter under a marked one (ば → は, ポ → ホ), or -1.
int32_t plainOfMarked(int32_t cp) {
    for (const int32_t first : {0x306F, 0x30CF})
        if (cp > first && cp < first + 15 && (cp - first) % 3 != 0) return cp - (cp - first) % 3;
    return -1;
}
} // namespace

void settleMarkByItsParts(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty()) return;
    const auto codePoint = [&dictionary, classCount](int64_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(int32_t(index)) : -1;
    };
    if (std::none_of(glyphs.begin(), glyphs.end(),
                     [&](const Glyph &g) { return plainOfMarked(codePoint(g.index)) >= 0; }))
        return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < kPartedMarkRows) return;
    const cv::Mat ink = inkMask(line), core = inkMask(line, kMarkCoreReach);
    const std::vector<InkBox> boxes = glyphInkBoxes(glyphs, runs, ink, textRows);
    // The mark in `mask` over `box`: 2 for one part closing paper, 1 for two
    // parts closing none, 0 for neither.
    const auto markIn = [](const cv::Mat &mask, const InkBox &box) {
        cv::Mat labels, stats, centroids;
        cv::connectedComponentsWithStats(mask(cv::Rect(box.left, box.top, box.width(), box.height())), labels, stats,
                                         centroids, 8, CV_32S);
        std::vector<int> parts;
        for (int label = 1; label < stats.rows; ++label) {
            const int left = stats.at<int>(label, cv::CC_STAT_LEFT), top = stats.at<int>(label, cv::CC_STAT_TOP);
            const int width = stats.at<int>(label, cv::CC_STAT_WIDTH),
                      height = stats.at<int>(label, cv::CC_STAT_HEIGHT);
            if (left >= kMarkPartLeft * box.width() && top <= kMarkPartTop * box.height() &&
                top + height <= kMarkPartBottom * box.height() && width <= kMarkPartLargest * box.width() &&
                height <= kMarkPartLargest * box.height())
                parts.push_back(label);
        }
        const auto closes = [&](int label, double share) {
            const cv::Rect at(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                              stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
            return partClosesPaper(labels, label, at, share);
        };
        if (parts.size() == 1 && closes(parts[0], kRingPaper)) return 2;
        if (parts.size() == 2 && !closes(parts[0], 0) && !closes(parts[1], 0)) return 1;
        return 0;
    };
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        const int32_t cp = codePoint(g.index), plain = plainOfMarked(cp);
        const InkBox &box = boxes[k];
        if (plain < 0 || box.empty() || box.height() < textRows / 2 || box.width() < 4) continue;
        // Faint pixels join two strokes drawn close; the ink's core alone
        // breaks a thin ring: the mark is taken where both agree.
        const int mark = markIn(ink, box);
        if (mark == 0 || markIn(core, box) != mark || plain + mark == cp) continue;
        int64_t wanted = -1;
        for (int64_t c = 1; c < classCount && wanted < 0; ++c)
            if (codePoint(c) == plain + mark) wanted = c;
        if (wanted < 0) continue;
        float share = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) share += frames[t * classCount + wanted];
        if (share < kMarkedKana) continue;
        g.index = static_cast<int32_t>(wanted);
    }
}

// A fused mark lies in the glyph's right 0.4, above the bar it runs into
// (フ's top, ホ's cross bar: a row inked over 0.6 of the glyph's width in its
// top half); it is read with ink taken at each of these shares of the way
// from paper to ink, the fainter catching a thin ring, the deeper the paper
// left in a small one.
constexpr double kFusedMarkColumns = 0.4, kFusedMarkBar = 0.6, kFusedMarkBarDepth = 0.5;
constexpr std::array<double, 3> kFusedMarkReaches{0.4, 0.55, 0.7};
// Under this many rows of ink a glyph's mark is too small to tell.
constexpr int kFusedMarkLeast = 8;
// Two strokes drawn close pinch a grey pixel or two shut where they meet the
// bar; a ring holds paper: a hole of a pixel per nine rows of text (two at
// least), or up to 15 rows a single pixel within 0.14 of the paper's grey.
constexpr int kRingPixelRows = 9, kOnePixelRingRows = 15;
constexpr double kOnePixelRingLight = 0.86;
// Where the model gives the ringed form this share of the glyph's frames it
// is torn between the two, and a one-pixel hole a little greyer tells.
constexpr float kTornRingShare = 0.1f;
constexpr double kTornRingLight = 0.75;

namespace {
// Whether the ink of `mask` over `window` closes in paper as a ring does
// (`large`: a hole twice the size, no lone pixel). `grey` is the line,
// `paper` and `ink` its levels.
bool fusedRingIn(const cv::Mat &mask, const cv::Rect &window, const cv::Mat &grey, int paper, int ink, int textRows,
                 bool large, double lightNeeded = kOnePixelRingLight) {
    cv::Mat outside(window.height + 2, window.width + 2, CV_8U, cv::Scalar(255));
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x)
            if (mask.at<uint8_t>(window.y + y, window.x + x)) outside.at<uint8_t>(y + 1, x + 1) = 0;
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    const int hole = cv::countNonZero(outside);
    if (hole >= 2 && hole * kRingPixelRows >= textRows * (large ? 2 : 1)) return true;
    if (large || hole != 1 || textRows > kOnePixelRingRows || paper == ink) return false;
    double light = 0;
    int holeRow = 0;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x)
            if (outside.at<uint8_t>(y + 1, x + 1)) {
                light = double(grey.at<uint8_t>(window.y + y, window.x + x) - ink) / (paper - ink);
                holeRow = y;
            }
    // Taken greyer, the hole must stand clear of the bar, the ring's foot
    // under it: two strokes pinch theirs where they meet the bar.
    if (lightNeeded < kOnePixelRingLight && light < kOnePixelRingLight && holeRow + 2 >= window.height) return false;
    return light >= lightNeeded;
}
} // namespace

// Two strokes standing on the bar part the mark from its top down to the
// bar: paper open above runs between two inks in two rows or more. A ring's
// top closes that way even where it is drawn faint, so the strokes are taken
// only where the paper runs through at the faint depth too, and only from
// this many rows of text, under which the strokes blur into one blot.
constexpr double kFusedStrokesFaintReach = 0.25;
constexpr int kFusedStrokesLeast = 12, kFusedStrokesPartedRows = 2;
// A ring hung beside the bar's end reaches down to this share of the
// glyph's height; strokes fading into the bar are told from this many rows.
constexpr double kHangingRingRows = 0.45;
constexpr int kFadingStrokesLeast = 14;

namespace {
// Whether paper open at the top of `window` runs down between two inks of
// `mask` in enough rows, the window's last among them unless `footParted`
// is false.
bool paperPartsStrokes(const cv::Mat &mask, const cv::Rect &window, bool footParted = true) {
    const auto inked = [&](int y, int x) { return mask.at<uint8_t>(window.y + y, window.x + x) != 0; };
    std::vector<char> open(size_t(window.width), 1);
    int parted = 0;
    bool between = false;
    for (int y = 0; y < window.height; ++y) {
        // Paper reached from the row above (a leaning gap moves a column a
        // row), then spread along the row.
        std::vector<char> next(size_t(window.width), 0);
        for (int x = 0; x < window.width; ++x)
            for (int dx = -1; dx <= 1 && !next[size_t(x)]; ++dx)
                next[size_t(x)] = !inked(y, x) && x + dx >= 0 && x + dx < window.width && open[size_t(x + dx)] != 0;
        for (int x = 1; x < window.width; ++x)
            if (next[size_t(x - 1)] && !inked(y, x)) next[size_t(x)] = 1;
        for (int x = window.width - 2; x >= 0; --x)
            if (next[size_t(x + 1)] && !inked(y, x)) next[size_t(x)] = 1;
        between = false;
        for (int x = 1; x + 1 < window.width && !between; ++x) {
            if (!next[size_t(x)]) continue;
            bool left = false, right = false;
            for (int l = 0; l < x && !left; ++l) left = inked(y, l);
            for (int r = x + 1; r < window.width && !right; ++r) right = inked(y, r);
            between = left && right;
        }
        parted += between;
        open = std::move(next);
    }
    // The last row is the one on the bar: a ring's foot closes it there.
    return parted >= kFusedStrokesPartedRows && (between || !footParted);
}
} // namespace

void settleFusedMarks(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary,
                      const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty()) return;
    const auto codePoint = [&dictionary, classCount](int64_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(int32_t(index)) : -1;
    };
    if (std::none_of(glyphs.begin(), glyphs.end(),
                     [&](const Glyph &g) { return plainOfMarked(codePoint(g.index)) >= 0; }))
        return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows < kFusedMarkLeast) return;
    const cv::Mat ink = inkMask(line);
    cv::Mat grey;
    if (line.channels() == 3)
        cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    else if (line.channels() == 4)
        cv::cvtColor(line, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = line;
    const int paper = paperLevel(grey);
    std::vector<cv::Mat> depths;
    for (const double reach : kFusedMarkReaches) depths.push_back(inkMask(line, reach));
    const cv::Mat faint = inkMask(line, kFusedStrokesFaintReach);
    const std::vector<InkBox> boxes = glyphInkBoxes(glyphs, runs, ink, textRows);
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        const int32_t cp = codePoint(g.index), plain = plainOfMarked(cp);
        const InkBox &box = boxes[k];
        if (plain < 0 || box.empty() || box.height() < kFusedMarkLeast || box.height() < textRows / 2 ||
            box.width() < 4)
            continue;
        int bar = -1;
        for (int y = box.top; bar < 0 && y <= box.top + kFusedMarkBarDepth * box.height(); ++y)
            if (cv::countNonZero(ink(cv::Range(y, y + 1), cv::Range(box.left, box.right + 1))) >=
                kFusedMarkBar * box.width())
                bar = y;
        if (bar - box.top < 2) continue;
        const int columns = std::max(2, int(std::lround(kFusedMarkColumns * box.width())));
        const int rows = bar - box.top;
        const cv::Rect window(box.right + 1 - columns, box.top, columns, rows);
        // The ink's level is the box's extreme away from the paper.
        double darkest = 0, lightest = 0;
        cv::minMaxLoc(grey(cv::Rect(box.left, box.top, box.width(), box.height())), &darkest, &lightest);
        const int inkLevel = std::abs(darkest - paper) >= std::abs(lightest - paper) ? int(darkest) : int(lightest);
        // Some faces hang the ring beside the bar's end, its hole reaching
        // below the bar's top: the window then runs down over the bar too,
        // where the bar's own end may shut in a pixel or two, so a ring there
        // needs a hole twice the size.
        cv::Rect hanging = window;
        hanging.height = std::max(window.height, int(std::lround(kHangingRingRows * box.height())));
        int64_t ringed = -1;
        for (int64_t c = 1; c < classCount && ringed < 0; ++c)
            if (codePoint(c) == plain + 2) ringed = c;
        float ringShare = 0;
        if (ringed > 0)
            for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) ringShare += frames[t * classCount + ringed];
        const double lightNeeded = ringShare >= kTornRingShare ? kTornRingLight : kOnePixelRingLight;
        const auto closesIn = [&](const cv::Rect &area, bool large) {
            return std::any_of(depths.begin(), depths.end(), [&](const cv::Mat &depth) {
                return fusedRingIn(depth, area, grey, paper, inkLevel, textRows, large, lightNeeded);
            });
        };
        const bool ring = closesIn(window, false) || closesIn(hanging, true);
        // Faint ink just above the window is a mark cut off at the box's
        // top: a ring whose top is unseen looks open.
        const bool markWhole =
            window.y > 0 && cv::countNonZero(faint(cv::Rect(window.x, window.y - 1, window.width, 1))) == 0;
        const bool strokes = !ring && markWhole && textRows >= kFusedStrokesLeast && paperPartsStrokes(faint, window) &&
                             std::all_of(depths.begin(), depths.end(),
                                         [&](const cv::Mat &depth) { return paperPartsStrokes(depth, window); });
        // From this size the right stroke may fade into the bar, its foot
        // lighter than the deeper masks: taken from the faint mask's foot and
        // the faintest depth's parting, where no paper at all is shut in
        // beside the bar's end.
        const bool fadingStrokes = !ring && !strokes && markWhole && textRows >= kFadingStrokesLeast &&
                                   paperPartsStrokes(faint, window) &&
                                   paperPartsStrokes(depths.front(), window, false) &&
                                   !std::any_of(depths.begin(), depths.end(), [&](const cv::Mat &depth) {
                                       return fusedRingIn(depth, hanging, grey, paper, inkLevel, textRows, false);
                                   });
        const int32_t mark = ring ? plain + 2 : strokes || fadingStrokes ? plain + 1 : -1;
        if (mark < 0 || cp == mark) continue;
        int64_t wanted = -1;
        for (int64_t c = 1; c < classCount && wanted < 0; ++c)
            if (codePoint(c) == mark) wanted = c;
        if (wanted < 0) continue;
        float share = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) share += frames[t * classCount + wanted];
        if (share < kMarkedKana) continue;
        g.index = static_cast<int32_t>(wanted);
    }
}

// A mark the line's crop cut is read where it stands whole only where the
// model was torn between the two forms: the form its ink shows holds this
// share of the one read at least, over the glyph's frames.
constexpr double kTornMark = 0.2;

void settleCutMarks(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary,
                    const cv::Mat &whole) {
    std::vector<Glyph> settled = glyphs;
    settleMarkByItsParts(settled, frames, classCount, dictionary, whole);
    settleFusedMarks(settled, frames, classCount, dictionary, whole);
    const auto share = [&](const Glyph &g, int32_t index) {
        float sum = 0;
        for (int64_t t = g.firstFrame; t <= g.lastFrame; ++t) sum += frames[t * classCount + index];
        return sum;
    };
    for (size_t k = 0; k < glyphs.size(); ++k)
        if (settled[k].index != glyphs[k].index &&
            share(glyphs[k], settled[k].index) >= kTornMark * share(glyphs[k], glyphs[k].index))
            glyphs[k].index = settled[k].index;
}

namespace {
// Kana whose hiragana and katakana forms are drawn alike (べ and ベ, ぺ and
// ペ): only the letters beside them tell the script. The plain へ is left
// alone, as the particle follows katakana words ("メニューへ").
bool hasTwinInOtherScript(int32_t cp) {
    return cp == 0x3079 || cp == 0x307A || cp == 0x30D9 || cp == 0x30DA;
}
bool isKatakanaLetter(int32_t cp) {
    return cp >= 0x30A1 && cp <= 0x30FA;
}
bool isHiraganaLetter(int32_t cp) {
    return cp >= 0x3041 && cp <= 0x3096;
}
} // namespace

void readTwinKanaInTheirScript(std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    const auto codePoint = [&dictionary](int32_t index) { return index > 0 ? dictionary.codePoint(index) : -1; };
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const int32_t cp = codePoint(glyphs[k].index);
        if (!hasTwinInOtherScript(cp)) continue;
        // The letters next to it, past a long-vowel mark, which both scripts use.
        int katakana = 0, hiragana = 0;
        for (const int side : {-1, 1}) {
            for (size_t at = k + side; at < glyphs.size(); at += side) {
                const int32_t next = codePoint(glyphs[at].index);
                if (next == 0x30FC) continue;
                // Small hiragana vowels stand in katakana words more than in
                // hiragana ones, and the model reads ィ as ぃ: they tell nothing.
                const bool smallVowel = next >= 0x3041 && next <= 0x3049 && next % 2 == 1;
                if (!hasTwinInOtherScript(next) && next != 0x3078 && next != 0x30D8 && !smallVowel) {
                    katakana += isKatakanaLetter(next);
                    hiragana += isHiraganaLetter(next);
                }
                break;
            }
        }
        const int32_t twin = isKatakanaLetter(cp) ? cp - 0x60 : cp + 0x60;
        if ((isKatakanaLetter(cp) && hiragana > 0 && katakana == 0) ||
            (isHiraganaLetter(cp) && katakana > 0 && hiragana == 0)) {
            const char text[] = {char(0xE0 | (twin >> 12)), char(0x80 | ((twin >> 6) & 0x3F)),
                                 char(0x80 | (twin & 0x3F))};
            const int32_t index = dictionary.indexOf(std::string_view(text, 3));
            if (index > 0) glyphs[k].index = index;
        }
    }
}

namespace {
// Han characters drawn as a katakana letter is (卜 and ト, 夕 and タ): in a
// word of katakana the model may give the Han one the larger share.
constexpr std::array<std::pair<int32_t, int32_t>, 10> kKanaDrawnAsHan{{{0x535C, 0x30C8},
                                                                       {0x5915, 0x30BF},
                                                                       {0x516B, 0x30CF},
                                                                       {0x529B, 0x30AB},
                                                                       {0x53E3, 0x30ED},
                                                                       {0x5DE5, 0x30A8},
                                                                       {0x4E8C, 0x30CB},
                                                                       {0x513F, 0x30EB},
                                                                       {0x624D, 0x30AA},
                                                                       {0x5315, 0x30D2}}};
// The share of a glyph's frames the katakana needs to be read in the Han's place.
constexpr float kKanaOfHan = 0.002f;
// 力 ends many words after katakana as a suffix (チーム力, デザイン力), where
// the model gives カ as large a share as it gives a drawn カ; at a word's end
// it stays.
bool hanSuffix(int32_t cp) {
    return cp == 0x529B;
}
} // namespace

int32_t katakanaDrawnAs(int32_t cp) {
    for (const auto &[han, kana] : kKanaDrawnAsHan)
        if (han == cp) return kana;
    return 0;
}

void readHanTwinsAsKatakana(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                            const Dictionary &dictionary) {
    if (!frames) return;
    const auto codePoint = [&](int32_t index) {
        return index > 0 && index < classCount ? dictionary.codePoint(index) : -1;
    };
    // What stands next to the glyph at `k` on `side`, past long-vowel marks
    // both scripts use: a katakana letter (1), nothing or a space (0), or
    // any other letter (-1). The counters ヵ and ヶ go with Han numbers.
    const auto beside = [&](size_t k, int side) {
        for (size_t at = k + side; at < glyphs.size(); at += side) {
            const int32_t next = codePoint(glyphs[at].index);
            if (isLongVowelMark(next)) continue;
            if (next == ' ' || next == 0x3000) return 0;
            return isKatakanaLetter(next) && next != 0x30F5 && next != 0x30F6 ? 1 : -1;
        }
        return 0;
    };
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const int32_t kana = katakanaDrawnAs(codePoint(glyphs[k].index));
        if (!kana) continue;
        const int before = beside(k, -1), after = beside(k, 1);
        if (before < 0 || after < 0 || before + after < 1) continue;
        if (after == 0 && hanSuffix(codePoint(glyphs[k].index))) continue;
        const char text[] = {char(0xE0 | (kana >> 12)), char(0x80 | ((kana >> 6) & 0x3F)), char(0x80 | (kana & 0x3F))};
        const int64_t index = dictionary.indexOf(std::string_view(text, 3));
        if (index <= 0 || index >= classCount) continue;
        float share = 0;
        for (int64_t t = std::max(0, glyphs[k].firstFrame); t <= std::min<int64_t>(glyphs[k].lastFrame, frameCount - 1);
             ++t)
            share += frames[t * classCount + index];
        if (share >= kKanaOfHan) glyphs[k].index = int32_t(index);
    }
}

void restoreDoubledStems(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                         const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty()) return;
    const auto entry = [&dictionary](const Glyph &g) -> const std::string & { return dictionary[size_t(g.index)]; };
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return stemEntry(entry(g)); })) return;
    int textRows = 0;
    letterInkColumns(line, &textRows);
    if (textRows < 1) return;
    const cv::Mat clean = withoutRules(line), ink = inkMask(clean);
    cv::Mat grey;
    cv::cvtColor(clean, grey, clean.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    const int paper = paperLevel(grey);
    // Stems: runs of columns each inked by one stroke alone, two thirds of
    // the letters' height or more (Han beside them stands taller) and all of
    // one height, a stroke's width.
    struct Stem {
        int first, end, top, bottom;
    };
    std::vector<Stem> stems;
    const auto paperColumn = [&](int c) { return c < 0 || c >= ink.cols || cv::countNonZero(ink.col(c)) == 0; };
    for (int x = 0; x < ink.cols;) {
        const std::vector<std::pair<int, int>> strokes = inkStrokesOf(ink, x);
        if (strokes.size() != 1 || (strokes[0].second - strokes[0].first + 1) * 3 < textRows * 2) {
            ++x;
            continue;
        }
        Stem stem{x, x + 1, strokes[0].first, strokes[0].second};
        while (stem.end < ink.cols) {
            const std::vector<std::pair<int, int>> next = inkStrokesOf(ink, stem.end);
            if (next.size() != 1 || std::abs(next[0].first - stem.top) > 1 ||
                std::abs(next[0].second - stem.bottom) > 1)
                break;
            ++stem.end;
        }
        // A serif or a tail at its foot or top (a CJK face's "l" turns right
        // at its foot) is the stem's own: a column or two of a short stroke
        // at either end of it.
        const int serif = std::max(1, textRows / 6);
        const auto ofSerif = [&](int c) {
            if (c < 0 || c >= ink.cols) return false;
            const std::vector<std::pair<int, int>> strokes = inkStrokesOf(ink, c);
            return strokes.size() == 1 && strokes[0].second - strokes[0].first < serif &&
                   (std::abs(strokes[0].first - stem.top) <= 1 || std::abs(strokes[0].second - stem.bottom) <= 1);
        };
        const int core = stem.end - stem.first;
        int left = stem.first, right = stem.end;
        while (stem.first - left < 2 && ofSerif(left - 1)) --left;
        while (right - stem.end < 2 && ofSerif(right)) ++right;
        // Of one shade down its length: at small sizes an "i"'s dot runs
        // into its stem, parted by a lighter row only.
        bool even = true;
        {
            std::vector<int> depth;
            for (int y = stem.top; y <= stem.bottom; ++y) {
                int most = 0;
                for (int c = stem.first; c < stem.end; ++c)
                    most = std::max(most, std::abs(int(grey.at<uint8_t>(y, c)) - paper));
                depth.push_back(most);
            }
            std::vector<int> sorted = depth;
            std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
            const int usual = sorted[sorted.size() / 2];
            // The first and last rows are the ends, antialiased.
            for (size_t y = 1; y + 1 < depth.size(); ++y) even = even && depth[y] * 10 >= usual * 7;
        }
        // Paper on both sides, past a serif: no bowl, bar or curve joins it
        // to a letter ("L" has its bar, "U" its curve).
        if (even && core <= std::max(2, textRows / 4) && paperColumn(left - 1) && paperColumn(right))
            stems.push_back({left, right, stem.top, stem.bottom});
        x = std::max(stem.end, right);
    }
    std::vector<std::pair<size_t, Glyph>> added;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Glyph &g = glyphs[k];
        if (!stemEntry(entry(g)) || g.index >= classCount) continue;
        // The glyphs read beside it; a stem read beside it is that stem's.
        const Glyph *before = k > 0 ? &glyphs[k - 1] : nullptr,
                    *after = k + 1 < glyphs.size() ? &glyphs[k + 1] : nullptr;
        if ((before && stemEntry(entry(*before))) || (after && stemEntry(entry(*after)))) continue;
        const double low = before ? before->center : -1, high = after ? after->center : ink.cols + 1.0;
        std::vector<const Stem *> between;
        for (const Stem &stem : stems)
            if ((stem.first + stem.end) / 2.0 > low && (stem.first + stem.end) / 2.0 < high) between.push_back(&stem);
        // Two stems alike a few paper columns apart, where one glyph was read.
        if (between.size() != 2) continue;
        const Stem &a = *between[0], &b = *between[1];
        if (std::abs(a.top - b.top) > 1 || std::abs(a.bottom - b.bottom) > 1 ||
            std::abs((a.end - a.first) - (b.end - b.first)) > 1 || b.first - a.end > std::max(2, textRows / 2))
            continue;
        bool parted = true;
        for (int c = a.end; c < b.first; ++c) parted = parted && paperColumn(c);
        if (!parted) continue;
        // The model's word: the letter's share on a frame between the glyphs
        // beside it, outside its own frames.
        const int64_t start = before ? int64_t(before->lastFrame) + 1 : 0;
        const int64_t end = after ? int64_t(after->firstFrame) : frameCount;
        int64_t at = -1;
        float best = kSecondStem;
        for (int64_t t = std::max<int64_t>(0, start); t < end && t < frameCount; ++t) {
            if (t >= g.firstFrame && t <= g.lastFrame) continue;
            if (frames[t * classCount + g.index] >= best) best = frames[t * classCount + g.index], at = t;
        }
        if (at < 0) continue;
        const double ca = (a.first + a.end) / 2.0, cb = (b.first + b.end) / 2.0;
        // It keeps its twin's frames: the frames between glyphs still tell
        // the blanks and spaces there.
        Glyph twin = g;
        twin.score = best;
        twin.spaceBefore = 0;
        if (std::abs(g.center - ca) <= std::abs(g.center - cb)) {
            twin.center = std::clamp(g.center + (cb - ca), g.center + 0.5, std::max(g.center + 0.5, high - 0.5));
            added.emplace_back(k + 1, twin);
        } else {
            twin.center = std::clamp(g.center - (cb - ca), std::min(g.center - 0.5, low + 0.5), g.center - 0.5);
            added.emplace_back(k, twin);
        }
    }
    for (size_t n = added.size(); n-- > 0;)
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(added[n].first), added[n].second);
}

namespace {

// A full-width comma, semicolon, colon, exclamation or question mark read
// after a Latin letter or digit and before a Latin letter or ASCII sign
// ("-a，--all"), a space or the line's end is the ASCII mark: the dictionary holds both, and a monospaced
// face sets ", " so wide that the model takes it for the full-width one ("them，add").
void foldFullWidthMarks(std::vector<Glyph> &glyphs, const Dictionary &dictionary, int32_t space) {
    auto latinOrDigit = [&dictionary](int32_t index) {
        const int32_t cp = singleCodePoint(dictionary[static_cast<size_t>(index)]);
        return isLatinLetter(dictionary[static_cast<size_t>(index)]) || (cp >= '0' && cp <= '9');
    };
    for (size_t k = 1; k < glyphs.size(); ++k) {
        const int32_t cp = singleCodePoint(dictionary[static_cast<size_t>(glyphs[k].index)]);
        if (cp != 0xFF0C && cp != 0xFF1B && cp != 0xFF1A && cp != 0xFF01 && cp != 0xFF1F) continue;
        if (!latinOrDigit(glyphs[k - 1].index)) continue;
        if (k + 1 < glyphs.size() && glyphs[k + 1].index != space &&
            !isPrintableAscii(dictionary[static_cast<size_t>(glyphs[k + 1].index)]))
            continue;
        const char ascii[2] = {static_cast<char>(cp - 0xFEE0), 0};
        const int32_t index = dictionary.indexOf(ascii);
        if (index >= 0) glyphs[k].index = index;
    }
}

// A monospaced face's pitch from a line's ink, in pixels: the centres of
// the runs that hold a letter each stand on a grid of one step, the least
// step between neighbouring runs. 0 where eight such runs or more do not
// (a proportional face), -1 where the line has too few to tell: a few runs
// of any face fall on some grid.
double monospacePitchOf(const std::vector<uint8_t> &ink, int textRows) {
    std::vector<double> centres;
    for (const auto &[first, last] : inkRunsOf(ink))
        if (last - first <= 0.8 * textRows) centres.push_back((first + last) / 2.0);
    if (centres.size() < 8) return -1;
    std::vector<double> steps;
    for (size_t i = 1; i < centres.size(); ++i) steps.push_back(centres[i] - centres[i - 1]);
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 4), steps.end());
    const double least = steps[steps.size() / 4];
    double best = 0, bestSpread = 1;
    for (double pitch = 0.85 * least; pitch <= 1.15 * least; pitch += 0.05) {
        if (pitch < 2) continue;
        // Every centre within a sixth of a step of one grid line (a narrow
        // letter's ink stands off its cell's middle).
        constexpr double turn = 2 * std::numbers::pi;
        double c = 0, s = 0;
        for (double x : centres) c += std::cos(turn * x / pitch), s += std::sin(turn * x / pitch);
        const double phase = std::atan2(s, c);
        double spread = 0;
        for (double x : centres) {
            const double off = std::remainder(turn * x / pitch - phase, turn) / turn;
            spread = std::max(spread, std::abs(off));
        }
        if (spread < bestSpread) bestSpread = spread, best = pitch;
    }
    return bestSpread <= 0.16 ? best : 0;
}

// The space's least share of a frame between two glyphs for the model to
// have all but read it there.
constexpr float kAlmostReadSpace = 0.2f;
// Between Latin and Han the model gives a word space a tenth at small
// sizes, and nothing where the two are set close.
constexpr float kAlmostReadSpaceBesideHan = 0.1f;
// Under a twentieth of a frame the space's share says nothing; from there up
// to kAlmostReadSpace it counts for more and more of the way from the blank a
// word space needs down to the letters' own blank.
constexpr float kSpaceEvidence = 0.05f;
// Between a closing and an opening bracket set close ("x){y}", "f(a)(b)")
// in a proportional face the model gives the space a hundredth of a frame at
// most; from a fiftieth up it saw one there, even where it read the line's
// other spaces surely. (A monospaced face sets the two a cell apart, and the
// model gives its blank more: not where the line or its page keeps a pitch.)
constexpr float kSpaceSeenBetweenBrackets = 0.02f;
// A space read at half a frame or more: the model is sure of the line's spaces.
constexpr float kSurelyReadSpace = 0.5f;
// Without a space read, a blank of this share of the line's height is a word
// space in any proportional face.
constexpr double kWordBlank = 0.22;
// Without a space read, a blank between a word and a bracket of this share
// of the letters' own height is a word space in a proportional face.
constexpr double kBracketSpaceOfLetters = 0.25;
// A figure's advance, of its height, and the ink narrower than this share
// of it, a narrow figure's ("1") that stands in the middle of its cell.
constexpr double kFigureCell = 0.8;
constexpr double kNarrowFigure = 0.45;
// Past a figure's cell, the blank of a word space beside it, of the
// figure's height; the second where the model gave the space this share.
constexpr double kFigureSpace = 0.33;
constexpr double kFigureSpaceSeen = 0.15;
constexpr float kFigureSpaceShare = 0.005f;
// A blank between two figures under this share of their height is a
// number's own; a space puts their middles this share of their height past
// the face's figure advance (a CJK face's narrow space a third).
constexpr double kFigureBlankInNumber = 0.25;
constexpr double kFigureSpaceApart = 0.15;
// Figures whose ink widths are this near fill their cells alike.
constexpr double kAlikeFigures = 0.75;

// Rows of `mask` inked over columns [from, to), but for those inked across
// the blank [blankFrom, blankTo) too: an underline's.
int inkHeightOver(const cv::Mat &mask, int from, int to, int blankFrom, int blankTo) {
    int top = mask.rows, bottom = -1;
    for (int y = 0; y < mask.rows; ++y)
        if (cv::countNonZero(mask.row(y).colRange(from, to)) > 0 &&
            cv::countNonZero(mask.row(y).colRange(blankFrom, blankTo)) == 0)
            top = std::min(top, y), bottom = y;
    return bottom - top + 1;
}

// A face's figure advance: how far apart the middles of neighbouring
// figures' ink stand where a number sets them close ("2011", "1,284"), in
// pixels, with the figures' height, each pair's. A wide blank (a narrow
// "1" beside a figure, figures a space apart) says nothing of it.
struct FigurePair {
    double apart;
    int height;
    // The blank between their ink.
    int blank;
};
std::vector<FigurePair> figureAdvancesOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary,
                                         const std::vector<uint8_t> &ink, const cv::Mat &line, cv::Mat &mask) {
    std::vector<FigurePair> advances;
    std::vector<std::pair<int, int>> runs;
    for (size_t k = 0; k + 1 < glyphs.size(); ++k) {
        if (!isDigit(dictionary[glyphs[k].index]) || !isDigit(dictionary[glyphs[k + 1].index])) continue;
        int at = -1;
        const int blank = blankRunBetween(ink, glyphs[k].center, glyphs[k + 1].center, false, true, &at);
        if (at < 0 || blank < 1) continue;
        if (runs.empty()) runs = inkRunsOf(ink);
        const auto left = std::find_if(runs.begin(), runs.end(), [&](const auto &r) { return r.second == at; });
        const auto right = std::find_if(runs.begin(), runs.end(), [&](const auto &r) { return r.first == at + blank; });
        if (left == runs.end() || right == runs.end()) continue;
        if (mask.empty()) mask = inkMask(line);
        const int height = inkHeightOver(mask, left->first, right->second, at, at + blank);
        // Nor does a narrow "1": its ink stands off its cell's middle.
        const int narrower = std::min(left->second - left->first, right->second - right->first);
        if (height < 5 || left->second - left->first > 0.8 * height || right->second - right->first > 0.8 * height ||
            narrower < kNarrowFigure * height || blank >= kFigureBlankInNumber * height)
            continue;
        advances.push_back({(right->first + right->second - left->first - left->second) / 2.0, height, blank});
    }
    return advances;
}

// The advance of `advances`, of the tallest pair's height: a pair's
// height is a pixel short where neither figure is round over and under.
double figureAdvanceOf(const std::vector<FigurePair> &advances) {
    std::vector<double> apart;
    int height = 0;
    for (const FigurePair &pair : advances) apart.push_back(pair.apart), height = std::max(height, pair.height);
    std::nth_element(apart.begin(), apart.begin() + std::ptrdiff_t(apart.size() / 2), apart.end());
    return apart[apart.size() / 2] / height;
}

// The blank between the ink of a number's figures, in pixels.
double figureBlankOf(const std::vector<FigurePair> &advances) {
    std::vector<double> blanks;
    for (const FigurePair &pair : advances) blanks.push_back(pair.blank);
    std::nth_element(blanks.begin(), blanks.begin() + std::ptrdiff_t(blanks.size() / 2), blanks.end());
    return blanks[blanks.size() / 2];
}

} // namespace

LineSpacing lineSpacingOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    LineSpacing spacing;
    const int32_t space = dictionary.indexOf(" ");
    if (glyphs.size() < 2 || line.empty() || space < 0) return spacing;
    int textRows = 0;
    const std::vector<uint8_t> ink = letterInkColumns(line, &textRows);
    std::vector<double> letters;
    for (size_t k = 0; k + 1 < glyphs.size(); ++k)
        if (glyphs[k].index != space && glyphs[k + 1].index != space)
            letters.push_back(blankRunBetween(ink, glyphs[k].center, glyphs[k + 1].center));
    if (letters.size() >= 4) {
        std::nth_element(letters.begin(), letters.begin() + static_cast<std::ptrdiff_t>(letters.size() / 2),
                         letters.end());
        const double letter = letters[letters.size() / 2];
        if (letter < kWordBlank * line.rows) spacing.letterBlank = letter / line.rows;
    }
    // Per row of the letters' ink, not of the crop: the crop of small text
    // has twice the room around it that large text has.
    const double pitch = monospacePitchOf(ink, textRows);
    spacing.pitch = pitch > 0 && textRows > 0 ? pitch / textRows : std::min(pitch, 0.0);
    spacing.textRows = textRows;
    // Only a line with figures side by side measures them.
    bool figures = false;
    for (size_t k = 0; k + 1 < glyphs.size() && !figures; ++k)
        figures = isDigit(dictionary[glyphs[k].index]) && isDigit(dictionary[glyphs[k + 1].index]);
    if (figures) {
        cv::Mat mask;
        const std::vector<FigurePair> advances =
            figureAdvancesOf(glyphs, dictionary, letterInkColumns(line, nullptr, true), line, mask);
        if (!advances.empty()) {
            spacing.figureAdvance = figureAdvanceOf(advances);
            int height = 0;
            for (const FigurePair &pair : advances) height = std::max(height, pair.height);
            spacing.figureBlank = figureBlankOf(advances) / height;
        }
    }
    return spacing;
}

LineSpacing pageSpacingOf(const std::vector<LineSpacing> &lines) {
    LineSpacing page;
    std::vector<double> letters, pitches, advances, figureBlanks;
    size_t proportional = 0;
    for (const LineSpacing &line : lines) {
        if (line.letterBlank >= 0) letters.push_back(line.letterBlank);
        if (line.figureAdvance > 0) advances.push_back(line.figureAdvance), figureBlanks.push_back(line.figureBlank);
        if (line.pitch > 0) {
            pitches.push_back(line.pitch);
            page.cells.emplace_back(line.textRows, line.pitch * line.textRows);
        }
        if (line.pitch == 0) ++proportional;
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (!letters.empty()) page.letterBlank = median(letters);
    if (!advances.empty()) page.figureAdvance = median(advances), page.figureBlank = median(figureBlanks);
    // A page of one face says which it is; where its lines disagree it says nothing.
    const size_t told = pitches.size() + proportional;
    if (told > 0 && 3 * pitches.size() >= 2 * told)
        page.pitch = median(pitches);
    else if (told > 0 && 3 * proportional >= 2 * told)
        page.pitch = 0;
    if (page.pitch <= 0) page.cells.clear();
    // One line whose ink falls on a grid, on a page of proportional lines,
    // may do so by chance ("print(a)" alone among forty): two tell a face.
    page.monospacedLines = pitches.size() >= 2 || (!pitches.empty() && page.pitch != 0);
    return page;
}

// The least blank along a row between two runs of ink columns, over the
// rows both ink; rows inked across the blank between (an underline's) left
// out. -1 where no row inks both.
int edgeGapOf(const cv::Mat &mask, std::pair<int, int> left, std::pair<int, int> right) {
    int least = -1;
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t *m = mask.ptr<uint8_t>(y);
        bool across = false;
        for (int x = left.second; x < right.first && !across; ++x) across = m[x] != 0;
        if (across) continue;
        int l = -1, r = -1;
        for (int x = left.second - 1; x >= left.first && l < 0; --x)
            if (m[x]) l = x;
        for (int x = right.first; x < right.second && r < 0; ++x)
            if (m[x]) r = x;
        if (l < 0 || r < 0) continue;
        const int gap = r - l - 1;
        if (least < 0 || gap < least) least = gap;
    }
    return least;
}

void restoreWordSpaces(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line,
                       const LineSpacing &page) {
    if (glyphs.size() < 2 || line.empty()) return;
    const int32_t space = dictionary.indexOf(" ");
    if (space < 0) return;
    foldFullWidthMarks(glyphs, dictionary, space);
    int textRows = 0;
    const std::vector<uint8_t> ink = letterInkColumns(line, &textRows, true);
    // A short line's rule is left out between letters and figures only: a
    // sign's blank is judged on the ink as drawn ("-v" underlined, its
    // letter lost to the model, is no "- ").
    const std::vector<uint8_t> drawnInk = letterInkColumns(line);
    // The blanks of the spaces the model did read set the scale; the blanks
    // between letters show how tight this face sets its letters. A space
    // read stands in the blank nearest it, which is then no other space's.
    std::vector<double> spaces, letters, digits, inWordLetters;
    std::vector<size_t> letterPairs, inWordPairs;
    std::vector<std::pair<int, int>> spoken;
    const double reach = std::max(2.0, 0.5 * textRows);
    for (size_t k = 0; k + 1 < glyphs.size(); ++k) {
        if (glyphs[k + 1].index == space && k + 2 < glyphs.size() && glyphs[k].index != space) {
            const std::pair<int, int> run = paperRunNear(ink, glyphs[k + 1].center, reach);
            if (run.first >= 0) spoken.push_back(run);
            // Measured between its neighbours' centres, it comes out short
            // where the letter before it stands on its paper, emitted past
            // its own ink ("al l 列"): then it is the whole blank.
            const bool onIt = run.first >= 0 && glyphs[k].center >= run.first && glyphs[k].center < run.second;
            spaces.push_back(std::max(blankRunBetween(ink, glyphs[k].center, glyphs[k + 2].center),
                                      onIt ? run.second - run.first : 0));
        } else if (glyphs[k].index != space && glyphs[k + 1].index != space) {
            letters.push_back(blankRunBetween(ink, glyphs[k].center, glyphs[k + 1].center));
            letterPairs.push_back(k);
            if (isDigit(dictionary[glyphs[k].index]) && isDigit(dictionary[glyphs[k + 1].index]))
                digits.push_back(letters.back());
            if (isLatinLetter(dictionary[glyphs[k].index]) && isLatinLetter(dictionary[glyphs[k + 1].index]))
                inWordLetters.push_back(letters.back()), inWordPairs.push_back(k);
        }
    }
    if (letters.empty()) return;
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // The face's pitch, where it is monospaced: from the line's own ink, or
    // where it is too short to show it, from the page's other lines.
    const double ownPitch = monospacePitchOf(ink, textRows);
    // The page's pitch: that of its lines of this line's size, or scaled
    // from all of them where none is (a letter's rows vary with the
    // letters, ascenders and descenders, a sixth or so).
    bool pitchOfThisSize = false;
    const double pagePitch = [&] {
        if (page.pitch <= 0) return page.pitch;
        std::vector<double> near;
        for (const auto &[rows, cellWidth] : page.cells)
            if (std::abs(rows - textRows) <= std::max(1, textRows / 8)) near.push_back(cellWidth);
        pitchOfThisSize = !near.empty();
        return near.empty() ? page.pitch * textRows : median(near);
    }();
    const double pitch = ownPitch >= 0 ? ownPitch : pagePitch;
    // A blank as wide as a word space in a proportional face is judged
    // below, so it is no measure of the letters' own: on a short line of
    // single letters ("a b c", "x = y") every blank is one. The letters'
    // blank is then taken from the blanks too narrow for a word space, or
    // where there are none, from the page's other lines. Not where the face
    // is monospaced or not known: a monospaced face sets its narrow letters
    // wide apart, and those blanks are its letters' own.
    const double wordBlank = kWordBlank * line.rows;
    // Whether there is a digits' blank to judge a blank between digits by:
    // two pairs of the line's own, or where its digits all stand a word
    // space apart ("1 2 3"), the letters' blank taken in their place.
    bool digitsMeasured = digits.size() > 1;
    if (pitch == 0 && median(letters) >= wordBlank) {
        std::vector<double> inWords;
        for (double blank : letters)
            if (blank < wordBlank) inWords.push_back(blank);
        if (inWords.empty() && page.letterBlank >= 0) inWords.push_back(page.letterBlank * line.rows);
        if (!inWords.empty()) {
            if (!digits.empty() && median(digits) >= wordBlank) digits = inWords, digitsMeasured = true;
            letters = std::move(inWords);
        }
    }
    const bool spacesUnsure = std::none_of(
        glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == space && g.score >= kSurelyReadSpace; });
    // A space read surely between two figures shows figures set apart on
    // this line ("12 3" of "1 2 3"): the others are judged by their ink too.
    bool figuresSetApart = false;
    for (size_t k = 1; k + 1 < glyphs.size(); ++k)
        figuresSetApart |= glyphs[k].index == space && glyphs[k].score >= kSurelyReadSpace &&
                           glyphs[k - 1].index != space && glyphs[k + 1].index != space &&
                           isDigit(dictionary[glyphs[k - 1].index]) && isDigit(dictionary[glyphs[k + 1].index]);
    const double letter = median(letters);
    auto lowerQuartile = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 4), v.end());
        return v[v.size() / 4];
    };
    // Without a space to measure, a blank of a fifth of the line's height is
    // a word space in any proportional face; monospaced faces have wide letter
    // blanks and are left alone by the letter term (twice the usual blank).
    // With spaces, the narrower of them set the scale: small hinted text puts
    // 3 px between letters ("i|n") beside word spaces of 4-6 px, so a blank
    // must reach four-fifths of the lower quartile of the spaces read.
    const double wanted =
        spaces.empty() ? std::max(wordBlank, 2 * letter + 1) : std::max(0.8 * lowerQuartile(spaces), 2 * letter + 1);
    // Between digits and signs ("48000 04", "$ ls", "48% /") a terminal's or
    // a table's blank is a space too, but proportional text sets some of
    // them apart without one ("10:42", "1,284"), so such a blank must be as
    // wide as most of the spaces read, or a third of the line's height.
    const double wantedElsewhere =
        spaces.empty() ? std::max(0.35 * line.rows, 2 * letter + 1) : std::max(wanted, 0.9 * median(spaces));
    // After a sign beyond ASCII that stands alone ("✓ Saved"), a CJK face's
    // narrow Latin space is measured against the letters' own height (with a
    // margin), as a crop cut well above and below them says little of it,
    // and need only be wider than the blanks between its letters: at 9 px
    // such a space is two pixels beside letters one apart ("✓Saved").
    const double wantedAfterSign =
        spaces.empty() ? std::max(0.2 * std::min(double(line.rows), 1.25 * textRows), letter + 1) : wanted;
    // A proportional face sets a narrow "1" well apart from the digit beside
    // it ("12 Jan"): between digits a space must also stand out from the
    // line's other blanks between digits.
    const double digitBlank = digits.empty() ? 0 : median(digits);
    // The blank between letters of a word, taken between letters only: on a
    // short line ("1 of 20") most blanks are the spaces judged.
    const double inWord = inWordLetters.empty() ? letter : median(inWordLetters);
    const int firstInk = static_cast<int>(std::find(drawnInk.begin(), drawnInk.end(), uint8_t(1)) - drawnInk.begin());
    // Figures that stand alone ("1 2 3", "page 3 4") against a number's own
    // ("11:11", "2011", "3.14"): a face sets its figures on one advance, so
    // within a number the middles of two figures' ink stand about three
    // quarters of their height apart however narrow the ink ("1" beside
    // "1" leaves a blank as wide as a space), and a space puts them a full
    // height apart or more. Only where the blank parts two single figures
    // (ink wider than one figure holds figures set close) and the model
    // read no space surely: where it did, it knows the line's spaces.
    const std::vector<std::pair<int, int>> inkRuns = inkRunsOf(ink);
    cv::Mat mask;
    const auto inkHeightOver = [&](int from, int to, int blankFrom, int blankTo) {
        if (mask.empty()) mask = inkMask(line);
        return ocrtool::inkHeightOver(mask, from, to, blankFrom, blankTo);
    };
    // The face's figure advance: in pixels from the line's own numbers, or
    // where it has none, of the figures' height from the page's.
    const std::vector<FigurePair> ownAdvances = figureAdvancesOf(glyphs, dictionary, ink, line, mask);
    const double ownAdvance = [&] {
        if (ownAdvances.empty()) return -1.0;
        std::vector<double> apart;
        for (const FigurePair &pair : ownAdvances) apart.push_back(pair.apart);
        return median(apart);
    }();
    const double ownFigureBlank = ownAdvances.empty() ? -1.0 : figureBlankOf(ownAdvances);
    const auto figuresApart = [&](int at, int blank, bool ones) {
        if (at < 0 || blank < 2) return false;
        const auto left = std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.second == at; });
        const auto right =
            std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.first == at + blank; });
        if (left == inkRuns.end() || right == inkRuns.end()) return false;
        const int height = inkHeightOver(left->first, right->second, at, at + blank);
        if (height < 5) return false;
        const double apart = (right->first + right->second - left->first - left->second) / 2.0;
        // A pixel more for the rounding of small figures a height apart: at
        // 9 px a "3" is 5 px wide and 6 tall. Judged against the advance,
        // whose margin is a pixel or so, that pixel would split "12:30".
        const double widest = std::max(left->second - left->first, right->second - right->first);
        if (widest > 0.8 * height + 1) return false;
        if (blank >= 0.3 * height && apart > height) return true;
        if (widest > 0.8 * height) return false;
        // Where the face's own numbers show its advance, a space is judged
        // against it: a CJK face's narrow space puts "1 2 3" at about the
        // advance of a wide face's number. Only between figures whose ink
        // fills their cells alike: the middle of a narrow "1" stands off
        // its cell's, and two "1"s without round ink over and under are
        // short of the height the advance was measured by. The height is
        // the letters' where a rule over or under the figures cuts it
        // short (a sheet's cell border).
        const double narrower = std::min(left->second - left->first, right->second - right->first);
        const double wider = std::max(left->second - left->first, right->second - right->first);
        const int tall = std::max(height, textRows);
        const double advance = ownAdvance > 0 ? ownAdvance : page.figureAdvance * tall;
        if (advance <= 0 || ones || narrower < kAlikeFigures * wider || narrower < kNarrowFigure * tall ||
            blank < kFigureBlankInNumber * tall)
            return false;
        if (apart > advance + kFigureSpaceApart * tall) return true;
        // At small sizes, where that margin is under a pixel and a half, the
        // middles of spaced figures stand within a pixel of it ("1 2 3" at
        // 10 px in a CJK face, 1.15 px past the advance): there a pixel past
        // the advance is enough where the blank between their ink is a
        // pixel past a number's own, measured on this line's numbers or the
        // page's. The advance is then the wider of the line's and the
        // page's: a line's few figures set close may stand a pixel closer
        // than its face's ("2011" at 10 px, "20" a pixel under the page's
        // advance, "01" at it).
        if (kFigureSpaceApart * tall > 1.5) return false;
        const double numberBlank = ownFigureBlank >= 0 ? ownFigureBlank : page.figureBlank * tall;
        const double faceAdvance = std::max(advance, page.figureAdvance * tall);
        return numberBlank > 0 && blank >= numberBlank + 1 && apart >= faceAdvance + 1;
    };
    // Between a word and a figure ("of 9", "2 items" against "x86", "6kB",
    // "1st") the blank beside a narrow figure is measured from its cell: a
    // face sets its figures on one advance of about four fifths of their
    // height, and a "1" stands in the middle of it, with a blank as wide as
    // a space beside its ink. A third of the figure's height past
    // the cell is a space, a sixth where the model gave the space a share of
    // the frames between (a face that sets its space narrow, an "f" that
    // reaches over its blank); the blank must also stand out from the
    // line's blanks between letters ("H2O" set evenly). The line's height
    // says little here: a short line's crop has room above and below.
    // The blank between two runs of ink along the rows both ink: an "f"
    // reaches over the blank below its hook.
    const auto rowBlankAt = [&](std::pair<int, int> left, std::pair<int, int> right) {
        if (mask.empty()) mask = inkMask(line);
        return std::max(right.first - left.second, edgeGapOf(mask, left, right));
    };
    // The blank between the letters of a word along the rows, or where the
    // line has no two letters side by side, between its glyphs, but for the
    // pair `judged`; negative where there is no other ("i7", "v 2": then
    // the columns tell).
    const auto inWordAlongRows = [&](size_t judged) {
        std::vector<double> blanks;
        for (size_t k : inWordPairs.empty() ? letterPairs : inWordPairs) {
            if (k == judged) continue;
            int at = -1;
            const std::string &e = dictionary[glyphs[k].index], &f = dictionary[glyphs[k + 1].index];
            const int blank = blankRunBetween(ink, glyphs[k].center, glyphs[k + 1].center,
                                              !isLatinLetter(e) && !isDigit(e), !isLatinLetter(f), &at);
            const auto left =
                std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.second == at; });
            const auto right =
                std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.first == at + blank; });
            blanks.push_back(at >= 0 && blank > 0 && left != inkRuns.end() && right != inkRuns.end()
                                 ? rowBlankAt(*left, *right)
                                 : blank);
        }
        return blanks.empty() ? -1.0 : median(blanks);
    };
    const auto wordBesideFigure = [&](size_t k, int at, int blank, bool figureAfter, float share) {
        if (at < 0 || blank < 1) return false;
        const int columns = blank;
        // A letter after a figure is read ahead of its ink, on the blank:
        // the blank runs on to its ink.
        if (!figureAfter) blank = paperRunAt(ink, at).second - at;
        const auto left = std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.second == at; });
        const auto right =
            std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.first == at + blank; });
        if (left == inkRuns.end() || right == inkRuns.end()) return false;
        // An "f" reaches over its blank before a figure ("of 9"): where the
        // model gave the space a share, the blank is taken along the rows,
        // and so are the letters' own blanks it must stand out from.
        const double lettersAlongRows = figureAfter && share >= kFigureSpaceShare ? inWordAlongRows(k) : -1;
        const bool alongRows = lettersAlongRows >= 0;
        const int gap = alongRows ? rowBlankAt(*left, *right) : blank;
        const int judged = alongRows ? gap : columns;
        if (judged < 2 || judged < (alongRows ? lettersAlongRows : inWord) + 1) return false;
        // Where the model all but read the space, a blank past the letters' is enough.
        if (share >= kAlmostReadSpace) return true;
        const std::pair<int, int> figure = figureAfter ? *right : *left;
        const int height = inkHeightOver(figure.first, figure.second, at, at + blank);
        if (height < 5) return false;
        const double width = figure.second - figure.first;
        const bool narrow = width < kNarrowFigure * height;
        const double beside = narrow ? kFigureCell / 2 * height - width / 2 : 0;
        // Beside a narrow figure ("1st") the cell is a guess: only a share
        // the model gives no figure set close lowers the blank wanted
        // ("1 of" in a bold face, a twentieth and more, against "1st"'s
        // hundredth at most).
        const bool seen = share >= (narrow ? kSpaceEvidence : kFigureSpaceShare);
        const double wanted = (seen ? kFigureSpaceSeen : kFigureSpace) * height;
        return gap - beside >= std::max(1.0, wanted);
    };
    // A monospaced face's cell, from the line's own letters: the middles of
    // neighbouring letters' ink stand a whole number of cells apart, which
    // a pitch a fifth off still tells (the page's lines of another size
    // set letters of other heights, a line's own from a few letters is
    // rough). Between two letters a word space is a whole empty cell: their
    // middles stand two cells apart or more, however wide the blank between
    // a narrow letter's ink and the next ("ll" of "fellow" against "l l").
    // Where the line's own ink does not fall on a grid (a prompt's "@", "~"
    // and "$" stand off their cells) but the page's lines do, the cell
    // only refuses a space between letters a cell apart ("-j4").
    const bool pageCellOnly = pitch == 0 && page.pitch > 0;
    double cell = pageCellOnly ? pagePitch : pitch;
    if (cell > 0) {
        // The model reads a letter a cell: the steps between letters it read
        // side by side give the cell to a frame, the ink to a pixel. A
        // line's own ink on a grid is finer than the frames (at 10 px they
        // step a quarter off the cell).
        std::vector<double> steps;
        for (size_t k = 0; k + 1 < glyphs.size(); ++k) {
            const std::string &e = dictionary[glyphs[k].index], &f = dictionary[glyphs[k + 1].index];
            if ((isLatinLetter(e) || isDigit(e)) && (isLatinLetter(f) || isDigit(f)))
                steps.push_back(glyphs[k + 1].center - glyphs[k].center);
        }
        // Not over the page's pitch for letters of this height, taken from
        // ink too ("fellow" at 19 px: frames a fifth short of the cell).
        if (steps.size() >= 3 && ownPitch <= 0 && !pitchOfThisSize) cell = median(steps);
        std::vector<double> cells;
        for (size_t r = 1; r < inkRuns.size(); ++r) {
            const auto &[a0, a1] = inkRuns[r - 1];
            const auto &[b0, b1] = inkRuns[r];
            if (a1 - a0 > cell || b1 - b0 > cell) continue;
            const double apart = (b0 + b1 - a0 - a1) / 2.0;
            const double count = std::round(apart / cell);
            if (count >= 1 && count <= 3) cells.push_back(apart / count);
        }
        // Of an even count, the middle two's mean: two steps of a short
        // line ("a b c") stand a pixel either side of the cell.
        if (cells.size() >= 2) {
            std::sort(cells.begin(), cells.end());
            cell = (cells[(cells.size() - 1) / 2] + cells[cells.size() / 2]) / 2;
        }
        // A Latin cell is narrower than the letters' height but on a line of
        // small letters alone; wider, the measure is off (small text whose
        // letters touch in pairs): the blanks are judged as elsewhere.
        if (cell > textRows) cell = 0;
    }
    // How many cells apart the middles of the letters' ink on each side of
    // the blank [at, at + blank) stand; ink wider than a cell holds letters
    // set close, its last (or first) filling its cell.
    const auto cellsApart = [&](int at, int blank) {
        const auto left = std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.second == at; });
        const auto right =
            std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.first == at + blank; });
        if (left == inkRuns.end() || right == inkRuns.end()) return 0.0;
        const double from = left->second - std::min<double>(left->second - left->first, cell) / 2;
        const double to = right->first + std::min<double>(right->second - right->first, cell) / 2;
        return (to - from) / cell;
    };
    std::vector<Glyph> out;
    out.reserve(glyphs.size() + glyphs.size() / 4);
    for (size_t k = 0; k < glyphs.size(); ++k) {
        out.push_back(glyphs[k]);
        if (k + 1 == glyphs.size()) break;
        const Glyph &a = glyphs[k], &b = glyphs[k + 1];
        const std::string &before = dictionary[a.index], &after = dictionary[b.index];
        // A dot between words ("Home · Docs") is set as a word is.
        const auto dot = [](const std::string &e) { return e == "\xC2\xB7" || e == "\xE2\x80\xA2"; };
        // So is a sign beyond ASCII that stands alone at a word's start
        // ("✓ Saved", "© 2025"; an ASCII one may be an option's, "-g"), but
        // a currency sign before its amount ("€9").
        const bool aloneBefore =
            (k == 0 || glyphs[k - 1].index == space) && isSpacedSign(before) && !isPrintableAscii(before);
        const auto isCurrency = [](const std::string &e) {
            return e == "\xE2\x82\xAC" || e == "\xC2\xA3" || e == "\xC2\xA5";
        };
        const bool currency = isCurrency(before);
        // A sign that opens the line owns its first ink, whichever frame it
        // was emitted at; a blank as wide as a word's after it is a space
        // ("+ added", "- removed"), where an option's letter stands close ("-g").
        const bool opensLine = k == 0 && !isLatinLetter(before) && !isDigit(before);
        // After a comma a word is set as words are, whatever opens it: an
        // option's dash ("-a, --all"), a bracket or a quote; a digit not
        // ("1,284").
        const auto opensWord = [](const std::string &e) {
            return e == "-" || e == "(" || e == "[" || e == "{" || e == "\"" || e == "'" || e == "+" || e == "/" ||
                   e == "<" || e == "~" || e == "$" || e == "@" || e == "#";
        };
        const bool words =
            ((isLatinLetter(before) || isClosingPunctuation(before)) && isLatinLetter(after)) ||
            ((dot(before) || aloneBefore) && isLatinLetter(after)) || (aloneBefore && !currency && isDigit(after)) ||
            (isDigit(before) && isLatinLetter(after)) || (isLatinLetter(before) && isDigit(after)) ||
            ((isLatinLetter(before) || isClosingPunctuation(before)) && isCurrency(after)) ||
            (isLatinLetter(before) && dot(after)) || ((before == "," || before == ";") && opensWord(after));
        // An opening bracket after a closing one ("if (x) {y}") is spaced as
        // words are: no number or time sets them apart without a space. (A
        // word's own bracket may stand close or apart: "id[8]", "if (x)".)
        const bool bracketsApart =
            (before == ")" || before == "]" || before == "}") && (after == "(" || after == "[" || after == "{");
        // So is one after a word ("if (x)", "Call (555)"): a word's own
        // bracket stands a letter's blank from it ("f(y)", "id[8]"), not a
        // word's. Its blank is taken without an underline, whose rule runs
        // under both. Not in a monospaced face, which sets a bracket in a
        // cell of its own, nor on a page that holds such lines (an editor's
        // short line tells no face), nor before a brace, which some faces
        // set wide ("x{y}").
        const bool bracketAfterWord = isLatinLetter(before) && (after == "(" || after == "[");
        const bool bracketAfterWordApart = bracketAfterWord && cell <= 0 && pitch <= 0 && !page.monospacedLines;
        // Where the space held a fifth of a frame between the two and lost to
        // the blank, the model all but read it: a blank wider than the
        // line's blanks between letters is then enough. On a line where the
        // model read no space surely, a smaller share is weaker evidence: the
        // blank needed lies that much of the way there. (Where it did, it
        // knows this line's spaces, and "note books" would be read so.)
        // Latin beside Han ("--all 列出") is spaced as words are, where the
        // model gave the space some share there (a tenth at small sizes),
        // often on the frames of the letter or the Han character beside it;
        // set close, it gives the space nothing.
        const bool mixed = (isPrintableAscii(before) && isIdeograph(after)) ||
                           (isIdeograph(before) && isPrintableAscii(after) && !isClosingPunctuation(after));
        const float share = mixed ? std::max(b.spaceBefore, b.spaceBeside) : b.spaceBefore;
        const float almost = mixed ? kAlmostReadSpaceBesideHan : kAlmostReadSpace;
        const bool almostRead = share >= almost;
        const double letterBlank = std::max(2.0, letter + 1);
        const bool bracketSpaceSeen =
            bracketsApart && share >= kSpaceSeenBetweenBrackets && cell <= 0 && pitch <= 0 && page.pitch <= 0;
        const double evidence = almostRead || bracketSpaceSeen ? 1.0
                                : spacesUnsure
                                    ? std::clamp((share - kSpaceEvidence) / (almost - kSpaceEvidence), 0.0f, 1.0f)
                                    : 0.0;
        // Between a word and a figure the blank is judged from the figure's
        // cell (wordBesideFigure).
        const bool besideDigit = (isLatinLetter(before) && isDigit(after)) || (isDigit(before) && isLatinLetter(after));
        const auto needed = [&](double blank) { return blank + evidence * (letterBlank - blank); };
        // No space comes before a closing mark ("computer.").
        if (!words && !bracketsApart && !(mixed && share >= kSpaceEvidence) &&
            (!isSpacedSign(before) || !isSpacedSign(after) || isClosingPunctuation(after)))
            continue;
        // A letter or digit is emitted a frame before its ink, a sign may be after it.
        // Before Han the last Latin letter may have been emitted past its
        // ink ("all 列" read on the space): the blank is looked for from the
        // glyph before it on.
        const bool toHan = mixed && isIdeograph(after) && k > 0 && glyphs[k - 1].index != space;
        const bool leading = (!isLatinLetter(before) && !isDigit(before)) || toHan;
        // After a comma a word opened by a sign is spaced as words are, but a
        // face sets the comma's space narrow: a blank wider than the letters'
        // is enough ("-a, --all"), at small sizes two pixels beside letters
        // one apart. So is the space before a currency sign after a word
        // ("or ¥980"): no word runs into one.
        const bool narrowSpace =
            ((before == "," || before == ";") && opensWord(after) && after != "\"" && after != "'") ||
            ((isLatinLetter(before) || isClosingPunctuation(before)) && isCurrency(after));
        const double usual = aloneBefore && !currency ? wantedAfterSign
                             : narrowSpace            ? std::min(wanted, std::max(letter + 1, 2.0))
                             : words || mixed || bracketsApart || bracketAfterWordApart ? wanted
                                                                                        : wantedElsewhere;
        // With the line's own spaces to measure by, half of the narrower of
        // them is enough after the opening sign, where a face's space beside
        // a sign's side bearings is narrower than between words ("+ added").
        const double afterOpening =
            spaces.empty() ? std::min(usual, wanted)
                           : std::min({usual, wanted, std::max({letter + 1, 0.5 * lowerQuartile(spaces), 2.0})});
        if (opensLine && isSpacedSign(before) && isLatinLetter(after) && wanted >= 2 &&
            blankRunBetween(drawnInk, firstInk, b.center, false) >= needed(afterOpening)) {
            out.push_back(Glyph{space, (a.score + b.score) / 2, (a.center + b.center) / 2, a.lastFrame, b.firstFrame});
            continue;
        }
        // A letter emitted ahead of its ink, over the blank before it (the
        // "l" of "-g like" at 21 px, a frame early): the blank runs on to
        // the letter's ink. Not where the range up to it already holds two
        // runs of ink: then the letter was emitted past its own.
        double until = b.center;
        const auto inkRunsUpTo = [&](double from, double to) {
            int runs = 0;
            for (int x = std::max(0, int(std::floor(from))); x < std::min(int(ink.size()), int(std::ceil(to))); ++x)
                runs += ink[size_t(x)] && (x == 0 || !ink[size_t(x - 1)] || x == int(std::floor(from)));
            return runs;
        };
        if (isLatinLetter(before) && isLatinLetter(after) && inkRunsUpTo(a.center, b.center) <= 1) {
            int x = std::max(0, int(std::ceil(b.center)));
            const int last = std::min(int(ink.size()), x + std::max(2, textRows / 2));
            while (x < last && !ink[size_t(x)]) ++x;
            // The ink found is the letter's own: the glyph after it, a
            // letter, was read past its end.
            int end = x;
            while (end < int(ink.size()) && ink[size_t(end)]) ++end;
            const bool own = k + 2 < glyphs.size() && glyphs[k + 2].index != space && end <= glyphs[k + 2].center + 1;
            if (x < last && own) until = x;
        }
        // The paper before the line's first ink is no blank after its sign.
        const double from = opensLine ? std::max<double>(a.center, firstInk) : toHan ? glyphs[k - 1].center : a.center;
        // A letter whose centre stands on paper past two runs of ink that
        // begin after the glyph before it was emitted past its own ink (the
        // second "l" of "all to"): the paper from its ink on is the blank
        // before the next word, not the letter's own.
        bool pastOwnInk = false;
        if (!leading && (k == 0 || glyphs[k - 1].index != space)) {
            const int x = static_cast<int>(std::floor(a.center));
            int starts = 0;
            for (int c = k > 0 ? std::max(1, int(std::floor(glyphs[k - 1].center)) + 1) : 0;
                 c <= x && c < int(ink.size()); ++c)
                starts += ink[size_t(c)] && (c == 0 || !ink[size_t(c - 1)]);
            // Where the glyph before stands on its own ink, the one run
            // beginning after it is this letter's ("fill it" at 10 px
            // in a terminal's face, the second "l" read on the space). The
            // line's first glyph owns all the ink before it ("1 2 3" at
            // 23 px, the "1" read past its ink).
            const int before = k > 0 ? static_cast<int>(std::floor(glyphs[k - 1].center)) : -1;
            const bool onOwnInk = k == 0 || (before >= 0 && before < int(ink.size()) && ink[size_t(before)]);
            pastOwnInk = x >= 0 && x < int(ink.size()) && !ink[size_t(x)] && starts >= (onOwnInk ? 1 : 2);
        }
        int at = -1;
        const double start = pastOwnInk ? paperRunAt(ink, static_cast<int>(std::floor(a.center))).first : from;
        const bool letterOrFigure =
            (isLatinLetter(before) || isDigit(before)) && (isLatinLetter(after) || isDigit(after));
        const std::vector<uint8_t> &pairInk = letterOrFigure || bracketAfterWordApart ? ink : drawnInk;
        const int blank = blankRunBetween(pairInk, start, until, leading || pastOwnInk, !isLatinLetter(after), &at);
        // In a monospaced face, letters and figures a cell apart are one word
        // whatever the blank between their ink; two cells apart, a space
        // stands between.
        const bool cells = cell > 0 && letterOrFigure;
        const double apart = cells && at >= 0 && blank >= 2 ? cellsApart(at, blank) : 0;
        if (cells && apart < 1.25) continue;
        const bool wholeCell = apart >= 1.75 && !pageCellOnly;
        if (!wholeCell && besideDigit) {
            // A letter read past its ink, on the blank before a figure (the
            // second "l" of "all 12"), with the figure's ink alone after
            // it: the paper it stands on is the blank judged.
            int figureBlank = blank;
            const int x = static_cast<int>(std::floor(a.center));
            if (blank == 0 && isLatinLetter(before) && x > 0 && x < int(pairInk.size()) && !pairInk[size_t(x)]) {
                int starts = 0;
                for (int c = x + 1; c <= std::min(int(std::floor(b.center)), int(pairInk.size()) - 1); ++c)
                    starts += pairInk[size_t(c)] && !pairInk[size_t(c - 1)];
                const std::pair<int, int> run = paperRunAt(pairInk, x);
                if (starts == 1 && run.first > 0) at = run.first, figureBlank = run.second - run.first;
            }
            if (!wordBesideFigure(k, at, figureBlank, isDigit(after), share)) continue;
        } else if (!wholeCell && !(isDigit(before) && isDigit(after) && (spacesUnsure || figuresSetApart) &&
                                   figuresApart(at, blank, before == "1" && after == "1"))) {
            // An "f" reaches over the blank before the bracket: taken along
            // the rows, as the word's blank stands there.
            int judged = blank;
            if (bracketAfterWordApart && at >= 0 && blank > 0) {
                const auto left =
                    std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.second == at; });
                const auto right =
                    std::find_if(inkRuns.begin(), inkRuns.end(), [&](const auto &r) { return r.first == at + blank; });
                if (left != inkRuns.end() && right != inkRuns.end()) judged = rowBlankAt(*left, *right);
            }
            // The word space is a share of the letters' own height: a crop
            // cut well above and below them asks for more than the face's
            // space ("Call (555)", "a [b]" at 9-13 px). Taken along the rows
            // only a pixel past the columns' blank, as a "t" and a bracket
            // curve apart there ("print(a)").
            const bool spacedFromWord =
                bracketAfterWordApart &&
                std::min(blank + 1, judged) >= std::max({2.0, 2 * letter + 1, kBracketSpaceOfLetters * textRows});
            if (!spacedFromWord && (judged < 2 || judged < needed(usual))) continue;
            if (isDigit(before) && isDigit(after) && !(digitsMeasured && blank >= 2.5 * digitBlank + 1)) continue;
        }
        // A blank a space stands in takes no second one.
        const std::pair<int, int> run = paperRunAt(pairInk, at);
        if (std::any_of(spoken.begin(), spoken.end(),
                        [&](const std::pair<int, int> &s) { return s.first < run.second && run.first < s.second; }))
            continue;
        spoken.push_back(run);
        out.push_back(Glyph{space, (a.score + b.score) / 2, (a.center + b.center) / 2, a.lastFrame, b.firstFrame});
    }
    glyphs = std::move(out);
}

namespace {

int32_t entryIndex(const Dictionary &dictionary, const char *entry) {
    return dictionary.indexOf(entry);
}

// Rows of the line's ink within columns [from, to): first and last, or -1.
std::pair<int, int> inkRowsBetween(const cv::Mat &ink, double from, double to) {
    const int a = std::clamp(static_cast<int>(std::floor(from)), 0, ink.cols);
    const int b = std::clamp(static_cast<int>(std::ceil(to)), 0, ink.cols);
    int first = -1, last = -1;
    for (int y = 0; y < ink.rows && a < b; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        if (std::find(m + a, m + b, uint8_t(1)) == m + b) continue;
        if (first < 0) first = y;
        last = y;
    }
    return {first, last};
}

// The run of inked columns [first, last) of the glyph whose ink lies
// nearest `center` (a glyph is emitted about where its ink starts), or an
// empty run.
std::pair<int, int> glyphColumns(const cv::Mat &ink, double center, double textHeight) {
    auto inked = [&ink](int x) {
        for (int y = 0; y < ink.rows; ++y)
            if (ink.at<uint8_t>(y, x)) return true;
        return false;
    };
    const int reach = static_cast<int>(std::ceil(0.3 * textHeight)), at = static_cast<int>(std::lround(center));
    int found = -1;
    for (int d = 0; d <= reach && found < 0; ++d)
        for (int x : {at + d, at - d})
            if (found < 0 && x >= 0 && x < ink.cols && inked(x)) found = x;
    if (found < 0) return {0, 0};
    int a = found, b = found + 1;
    while (a > 0 && inked(a - 1)) --a;
    while (b < ink.cols && inked(b)) ++b;
    return {a, b};
}

// Whether the glyph ends in a flat bar along its whole foot, as the pound
// sign does; the euro's foot is a curve, an "f"'s a stem.
bool footBar(const cv::Mat &ink, std::pair<int, int> glyph) {
    const auto [a, b] = glyph;
    const auto [top, bottom] = inkRowsBetween(ink, a, b);
    if (bottom < 0 || b - a < 3) return false;
    int run = 0, longest = 0;
    const uint8_t *m = ink.ptr<uint8_t>(bottom);
    for (int x = a; x < b; ++x) longest = std::max(longest, run = m[x] ? run + 1 : 0);
    return longest >= 0.8 * (b - a);
}

// Whether the glyph's left edge is a stem down its whole height, as an "E"
// has; the euro's left edge is the ends of its two bars.
bool leftStem(const cv::Mat &ink, std::pair<int, int> glyph) {
    const auto [a, b] = glyph;
    const auto [top, bottom] = inkRowsBetween(ink, a, b);
    if (bottom < 0 || b - a < 3) return false;
    int rows = 0;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        rows += (m[a] || m[a + 1]) ? 1 : 0;
    }
    return rows >= 0.7 * (bottom - top + 1);
}

// Rows a column's ink spans, or {-1, -1} for paper.
std::pair<int, int> inkRowsOf(const cv::Mat &ink, int x) {
    int first = -1, last = -1;
    for (int y = 0; y < ink.rows; ++y)
        if (ink.at<uint8_t>(y, x)) last = y, first = first < 0 ? y : first;
    return {first, last};
}

// A dash's bar under a glyph: the column nearest `centre`, within `reach`
// either way, whose ink is no taller than `tallest`, with its rows; the
// column is -1 where there is none.
struct BarColumn {
    int x = -1, top = -1, bottom = -1;
};

BarColumn barColumnNear(const cv::Mat &ink, int centre, int reach, int tallest) {
    for (int d = 0; d <= reach; ++d)
        for (int x : {centre + d, centre - d}) {
            if (x < 0 || x >= ink.cols) continue;
            const auto [first, last] = inkRowsOf(ink, x);
            if (first >= 0 && last - first + 1 <= tallest) return {x, first, last};
        }
    return {};
}

} // namespace

// The least share of a dash on a frame beside a dash read, for a bar that
// runs into the next letter to be taken as two dashes. At 9 px the second
// dash of "--all" gets 0.2-0.47 of the frame after the first.
constexpr float kSecondDash = 0.15f;
// How far below both of its peaks the share of a dash read over a run of
// frames falls where the model saw two dashes (0.68 on "--" at 10 px).
constexpr float kDashValley = 0.8f;
// How long a bar two dashes set close make, against the letters' height:
// 0.86-0.88 at 9 px in the interface faces, 0.75 bold at 10 px, where a
// dash alone makes under 0.56 and an en dash under 0.7.
constexpr double kPairOfDashes = 0.74;
// How light the column parting two dashes run into one bar is against the
// bar's darkest on both sides: 0.7 bold at 10 px, where a dash or a long
// dash keeps one shade along its length.
constexpr double kDashParting = 0.75;

void restoreDoubledDashes(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t dash = entryIndex(dictionary, "-");
    if (dash < 0 || line.empty() ||
        std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == dash; }))
        return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.empty() || textRows < 1) return;
    const cv::Mat ink = inkMask(withoutRules(line));
    cv::Mat grey;
    cv::cvtColor(line, grey, line.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    // The paper's level: the line's median grey.
    int paper = 0;
    {
        std::array<int, 256> levels{};
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x) ++levels[grey.at<uint8_t>(y, x)];
        for (int seen = 0; paper < 255 && (seen += levels[size_t(paper)]) * 2 < grey.rows * grey.cols;) ++paper;
    }
    // A dash's ink: a bar a stroke's height, far wider than tall.
    const auto bar = [&](size_t r, int &top, int &bottom) {
        std::tie(top, bottom) = inkRowsBetween(ink, runs[r].first, runs[r].second);
        const int height = bottom - top + 1, width = runs[r].second - runs[r].first;
        return top >= 0 && height <= std::max(2, textRows / 5) && width * 2 >= height * 3;
    };
    // A column lighter than six tenths of the bar's usual darkness, two
    // columns in from its ends: the ends of two dashes set close.
    const auto partedBar = [&](int from, int to, int top, int bottom) {
        std::vector<int> depth;
        for (int x = from; x < to; ++x) {
            int most = 0;
            for (int y = top; y <= bottom; ++y) most = std::max(most, std::abs(int(grey.at<uint8_t>(y, x)) - paper));
            depth.push_back(most);
        }
        if (depth.empty()) return false;
        std::vector<int> sorted = depth;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const int usual = sorted[sorted.size() / 2];
        for (size_t x = 2; x + 2 < depth.size(); ++x)
            if (depth[x] * 10 < usual * 6) return true;
        return false;
    };
    // At the smallest sizes the model reads a dash before a word twice
    // ("--removed" for "- removed"): two dashes read side by side over one
    // run of ink, a bar shorter than two dashes set close and of one shade
    // along it, are one dash. A dash is at most half as long as an "l" is
    // tall in the interface faces at 9-16 px, a pair set close into one bar
    // 0.7 of it or more: under 0.55 of the letters' height is one. A pair
    // is also a bar parted by a lighter column, one that runs into the
    // letter after it, or two bars.
    for (size_t k = 0; k + 1 < glyphs.size();) {
        if (glyphs[k].index != dash || glyphs[k + 1].index != dash) {
            ++k;
            continue;
        }
        const double from = glyphs[k].center - textRows / 2.0, to = glyphs[k + 1].center;
        std::vector<size_t> under;
        for (size_t r = 0; r < runs.size(); ++r)
            if (runs[r].second > from && runs[r].first <= to) under.push_back(r);
        int top = 0, bottom = 0;
        if (under.size() == 1 && bar(under[0], top, bottom) &&
            runs[under[0]].second - runs[under[0]].first < 0.55 * textRows &&
            !partedBar(runs[under[0]].first, runs[under[0]].second, top, bottom)) {
            glyphs.erase(glyphs.begin() + std::ptrdiff_t(k) + 1);
            continue;
        }
        ++k;
    }
    // Runs of such bars side by side, of one height and width, and the dash
    // glyphs read over them: one fewer is a dash lost.
    std::vector<std::pair<size_t, Glyph>> added;
    for (size_t r = 0; r < runs.size() && runs.size() >= 2;) {
        int top = 0, bottom = 0;
        if (!bar(r, top, bottom)) {
            ++r;
            continue;
        }
        const int width = runs[r].second - runs[r].first;
        size_t last = r;
        for (int nextTop = 0, nextBottom = 0;
             last + 1 < runs.size() && bar(last + 1, nextTop, nextBottom) && std::abs(nextTop - top) <= 1 &&
             std::abs(nextBottom - bottom) <= 1 &&
             std::abs(runs[last + 1].second - runs[last + 1].first - width) <= std::max(1, width / 4) &&
             runs[last + 1].first - runs[last].second <= std::max(2, width / 2);)
            ++last;
        // Dashes set close run into one bar, parted by a column lighter than
        // the bar (its halves' ends, antialiased).
        size_t parted = 0;
        for (size_t b = r; b <= last; ++b) parted += partedBar(runs[b].first, runs[b].second, top, bottom);
        // The model may emit a dash up to a dash's width off its ink.
        const double from = runs[r].first - width, to = runs[last].second + width;
        std::vector<size_t> read;
        for (size_t k = 0; k < glyphs.size(); ++k)
            if (glyphs[k].index == dash && glyphs[k].center >= from && glyphs[k].center <= to) read.push_back(k);
        if (!read.empty() && read.size() == last - r + parted) {
            // After the last dash read, halfway to the glyph after it.
            Glyph g = glyphs[read.back()];
            const double next = read.back() + 1 < glyphs.size() ? glyphs[read.back() + 1].center : to;
            g.center = (g.center + std::max(g.center, next)) / 2;
            added.emplace_back(read.back() + 1, g);
        }
        r = last + 1;
    }
    std::sort(added.begin(), added.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[at, g] : added) glyphs.insert(glyphs.begin() + std::ptrdiff_t(at), g);
    if (!frames || dash >= classCount) return;
    // At the smallest sizes a pair set close is one bar that runs into the
    // letter after it ("--a"), so it is no run of its own. Where the model
    // all but read a second dash beside the one it read, the bar is followed
    // along its rows from that dash's ink, to the columns inked elsewhere
    // (the letter) or to paper, and a column under kDashParting of the bar's
    // darkest on both sides of it, two columns in from its ends (the ends of
    // two dashes, antialiased), parts it in two. A dash or a long dash is
    // of one shade along its length.
    const int tallest = std::max(2, textRows / 5);
    const auto rowsOf = [&ink](int x) { return inkRowsOf(ink, x); };
    std::vector<size_t> second;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Glyph &g = glyphs[k];
        if (g.index != dash || (k > 0 && glyphs[k - 1].index == dash) ||
            (k + 1 < glyphs.size() && glyphs[k + 1].index == dash))
            continue;
        // The model's word on the frames between the glyphs beside it.
        const int64_t start = k > 0 ? int64_t(glyphs[k - 1].lastFrame) + 1 : 0;
        const int64_t end = k + 1 < glyphs.size() ? int64_t(glyphs[k + 1].firstFrame) : frameCount;
        // Read over a run of frames, the dash's share falls between two
        // peaks where the model saw the two, or falls on the run's last
        // frame where the second ran into the letter after it ("--all" at
        // 9-13 px: 0.95 then 0.59).
        const auto shareAt = [&](int64_t u) { return frames[u * classCount + dash]; };
        bool allButRead = false;
        for (int64_t t = g.firstFrame + 1; t <= g.lastFrame && !allButRead; ++t) {
            float before = 0, after = t < g.lastFrame ? 0 : 1;
            for (int64_t u = g.firstFrame; u < t; ++u) before = std::max(before, shareAt(u));
            for (int64_t u = t + 1; u <= g.lastFrame; ++u) after = std::max(after, shareAt(u));
            allButRead = shareAt(t) < kDashValley * std::min(before, after);
        }
        for (int64_t t = start; t < end && !allButRead; ++t) {
            if (t >= g.firstFrame && t <= g.lastFrame) continue;
            // Ahead of every class but the blank and the space.
            const float *frame = frames + t * classCount;
            float rival = 0;
            for (int64_t c = 1; c + 1 < classCount; ++c)
                if (c != dash) rival = std::max(rival, frame[c]);
            allButRead = frame[dash] >= kSecondDash && frame[dash] >= rival;
        }
        // The dash's ink: the column of a bar nearest its centre.
        const auto [seed, top, bottom] =
            barColumnNear(ink, int(std::lround(g.center)), std::max(2, textRows / 2), tallest);
        if (seed < 0) continue;
        // Along the bar's rows both ways, over a paper column at most.
        const auto ofBar = [&](int x) {
            const auto [first, last] = rowsOf(x);
            return first >= 0 && first >= top - 1 && last <= bottom + 1 && last - first + 1 <= tallest;
        };
        const auto paperAt = [&](int x) { return rowsOf(x).first < 0; };
        int a = seed, b = seed + 1;
        while (a > 0 && (ofBar(a - 1) || (a > 1 && paperAt(a - 1) && ofBar(a - 2)))) --a;
        while (b < ink.cols && (ofBar(b) || (b + 1 < ink.cols && paperAt(b) && ofBar(b + 1)))) ++b;
        if (b - a > 2 * textRows) continue;
        // An option's pair opening a word ("--all"), a bar as long as two
        // dashes set close, needs no word of the model's: bold at 9 px it
        // gives the second dash nothing of its own. A dash between figures
        // or letters ("2024-04-13", "x-y") is one however it runs into them.
        if (!allButRead) {
            const int32_t space = entryIndex(dictionary, " ");
            const bool opensWord = (k == 0 || glyphs[k - 1].index == space) && k + 1 < glyphs.size() &&
                                   isLatinLetter(dictionary[size_t(glyphs[k + 1].index)]);
            if (!opensWord || b - a < kPairOfDashes * textRows) continue;
        }
        std::vector<int> depth;
        for (int x = a; x < b; ++x) {
            int sum = 0;
            for (int y = std::max(0, top - 1); y <= std::min(grey.rows - 1, bottom + 1); ++y)
                sum += std::abs(int(grey.at<uint8_t>(y, x)) - paper);
            depth.push_back(sum);
        }
        bool parted = false;
        for (size_t x = 2; x + 2 < depth.size() && !parted; ++x) {
            const int left = *std::max_element(depth.begin(), depth.begin() + std::ptrdiff_t(x));
            const int right = *std::max_element(depth.begin() + std::ptrdiff_t(x) + 1, depth.end());
            parted = depth[x] < kDashParting * std::min(left, right);
        }
        if (parted) second.push_back(k);
    }
    for (size_t n = second.size(); n-- > 0;) {
        const size_t k = second[n];
        Glyph g = glyphs[k];
        const double next = k + 1 < glyphs.size() ? glyphs[k + 1].center : g.center + textRows / 2.0;
        g.center = (g.center + std::max(g.center, next)) / 2;
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(k) + 1, g);
    }
}

namespace {
// The least share of a small letter the model gave beside a dash and the
// tall letter after it: 0.03-0.40 for the "a" of "--all" at 11-14 px.
constexpr float kLetterAfterDash = 0.03f;

bool hasAscender(const std::string &entry) {
    return entry.size() == 1 &&
           (std::isupper(static_cast<unsigned char>(entry[0])) || std::isdigit(static_cast<unsigned char>(entry[0])) ||
            std::strchr("bdfhklt", entry[0]) != nullptr);
}

bool xHeightLetter(const std::string &entry) {
    return entry.size() == 1 && std::strchr("acemnorsuvwxz", entry[0]) != nullptr;
}
} // namespace

void restoreLetterAfterDash(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t dash = entryIndex(dictionary, "-");
    if (dash < 0 || !frames || line.empty() || glyphs.size() < 2 ||
        std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == dash; }))
        return;
    int textRows = 0;
    letterInkColumns(line, &textRows);
    if (textRows < 1) return;
    const cv::Mat ink = inkMask(withoutRules(line));
    const auto entry = [&dictionary](int64_t index) -> const std::string & { return dictionary[size_t(index)]; };
    const auto rowsOf = [&ink](int x) { return inkRowsOf(ink, x); };
    const int tallest = std::max(2, textRows / 5);
    std::vector<std::pair<size_t, Glyph>> added;
    for (size_t k = 0; k + 1 < glyphs.size(); ++k) {
        const Glyph &g = glyphs[k], &next = glyphs[k + 1];
        if (g.index != dash || next.index < 0 || size_t(next.index) >= dictionary.size()) continue;
        // After the letter, a tall one ("--all") or a mark set low after a
        // word ("-a, --all").
        const bool mark = entry(next.index) == "," || entry(next.index) == ";";
        if (!hasAscender(entry(next.index)) && !mark) continue;
        // The model's doubt: a small letter on the dash's last frame or the
        // next glyph's first, or between them.
        int64_t at = -1, letter = -1;
        float best = kLetterAfterDash;
        for (int64_t t = g.lastFrame; t <= next.firstFrame && t < frameCount; ++t)
            for (int64_t c = 1; c < classCount && size_t(c) < dictionary.size(); ++c)
                if (c != next.index && c != dash && xHeightLetter(entry(c)) && frames[t * classCount + c] >= best)
                    best = frames[t * classCount + c], at = t, letter = c;
        // The letter read before the dash is the model's echo of it.
        const auto folded = [&](int64_t index) {
            std::string e = entry(index);
            for (char &ch : e) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            return e;
        };
        if (at < 0 || (k > 0 && glyphs[k - 1].index > 0 && size_t(glyphs[k - 1].index) < dictionary.size() &&
                       folded(glyphs[k - 1].index) == folded(letter)))
            continue;
        // The dash's bar: the column nearest its centre no taller than a
        // stroke, followed right along its rows.
        const int reach = std::max(2, textRows / 2);
        const auto [seed, top, bottom] = barColumnNear(ink, int(std::lround(g.center)), reach, tallest);
        if (seed < 0) continue;
        int x = seed;
        while (x + 1 < ink.cols) {
            const auto [first, last] = rowsOf(x + 1);
            if (first < 0 || first < top - 1 || last > bottom + 1) break;
            ++x;
        }
        // After a few paper columns at most, the letter's ink: first a body
        // of the small letters' height, then the tall letter read.
        int start = x + 1;
        while (start < ink.cols && rowsOf(start).first < 0 && start - x <= std::max(2, textRows / 3)) ++start;
        if (start >= ink.cols || rowsOf(start).first < 0) continue;
        if (mark) {
            // A body across the bar's rows, above and below them, then the
            // mark, its ink lower than the bar, down to the body's foot or
            // below, where the mark was read; the two may touch.
            int bodyEnd = start, bodyTop = ink.rows, bodyBottom = -1, raised = 0;
            for (; bodyEnd < ink.cols; ++bodyEnd) {
                const auto [first, last] = rowsOf(bodyEnd);
                if (first < 0 || (raised >= 2 && first > bottom)) break;
                raised += first < top;
                bodyTop = std::min(bodyTop, first), bodyBottom = std::max(bodyBottom, last);
            }
            int markStart = bodyEnd;
            while (markStart < ink.cols && rowsOf(markStart).first < 0 && markStart - bodyEnd <= reach) ++markStart;
            int markEnd = markStart, markTop = ink.rows, markBottom = -1;
            for (; markEnd < ink.cols && rowsOf(markEnd).first > bottom; ++markEnd)
                markTop = std::min(markTop, rowsOf(markEnd).first),
                markBottom = std::max(markBottom, rowsOf(markEnd).second);
            if (bodyTop >= top || bodyBottom <= bottom || bodyEnd - start < std::max(2, textRows / 4) ||
                markEnd == markStart || markEnd - markStart > std::max(2, textRows / 4) + 1 ||
                markBottom < bodyBottom || std::abs(markStart - next.center) > reach)
                continue;
            Glyph l{static_cast<int32_t>(letter), best, (start + bodyEnd) / 2.0, int32_t(at), int32_t(at)};
            l.center = std::clamp(l.center, g.center + 0.5, std::max(g.center + 0.5, next.center - 0.5));
            added.emplace_back(k + 1, l);
            continue;
        }
        // The body's first column may be the edge of its bowl, lower than its
        // top ("a" in DejaVu Sans): the tall letter is looked for past it.
        int tall = start, bodyTop = ink.rows, bodyBottom = -1, inked = 0;
        for (; tall < ink.cols; ++tall) {
            const auto [first, last] = rowsOf(tall);
            if (first >= 0 && inked >= 2 && first + std::max(2, textRows / 6) <= bodyTop) break;
            if (first >= 0) bodyTop = std::min(bodyTop, first), bodyBottom = std::max(bodyBottom, last), ++inked;
        }
        // A body rising above the dash's rows, a letter, not the bar's end,
        // and standing on the tall letter's foot (a "g" hangs below it).
        if (tall >= ink.cols || bodyTop >= top || std::abs(bodyBottom - rowsOf(tall).second) > 1) continue;
        // The body a letter's width, and the tall stroke where the letter
        // after it was read.
        if (inked < std::max(2, textRows / 4) || std::abs(tall - next.center) > reach) continue;
        Glyph l{static_cast<int32_t>(letter), best, (start + tall) / 2.0, int32_t(at), int32_t(at)};
        l.center = std::clamp(l.center, g.center + 0.5, std::max(g.center + 0.5, next.center - 0.5));
        added.emplace_back(k + 1, l);
    }
    for (size_t n = added.size(); n-- > 0;)
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(added[n].first), added[n].second);
}

namespace {
double columnsPerFrame(const std::vector<Glyph> &glyphs);
} // namespace

void restoreStemAfterDash(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t dash = entryIndex(dictionary, "-"), space = entryIndex(dictionary, " "),
                  comma = entryIndex(dictionary, ",");
    if (dash < 0 || !frames || line.empty() ||
        std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == dash; }))
        return;
    int textRows = 0;
    letterInkColumns(line, &textRows);
    if (textRows < 1) return;
    const cv::Mat ink = inkMask(withoutRules(line));
    const auto strokesOf = [&ink](int x) { return inkStrokesOf(ink, x); };
    // The stems the model may have seen there, of which it gives its word.
    std::vector<int32_t> stems;
    for (const char *e : {"l", "I", "|", "1"})
        if (const int32_t c = entryIndex(dictionary, e); c >= 0 && c < classCount) stems.push_back(c);
    if (stems.empty()) return;
    const int tallest = std::max(2, textRows / 5), reach = std::max(2, textRows / 2);
    std::vector<std::pair<size_t, Glyph>> added;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Glyph &g = glyphs[k];
        // A dash that ends its line or stands before a space, the next
        // option's dash (the space between lost too) or the comma that
        // ends an option of a list ("-l, --long").
        // Or a letter the model read early, from the stem's frames on to its
        // own ink past the stem ("--ong" for "--long").
        const bool beforeComma = k + 1 < glyphs.size() && glyphs[k + 1].index == comma;
        const bool beforeLetter = k + 1 < glyphs.size() && isLatinLetter(dictionary[size_t(glyphs[k + 1].index)]) &&
                                  glyphs[k + 1].lastFrame > glyphs[k + 1].firstFrame &&
                                  std::find(stems.begin(), stems.end(), glyphs[k + 1].index) == stems.end();
        if (g.index != dash || (k + 1 < glyphs.size() && glyphs[k + 1].index != space && glyphs[k + 1].index != dash &&
                                !beforeComma && !beforeLetter))
            continue;
        // The dash's bar: the column nearest its centre no taller than a
        // stroke, followed right along its rows.
        const int centre = int(std::lround(g.center));
        int seed = -1, top = -1, bottom = -1;
        for (int d = 0; d <= reach && seed < 0; ++d)
            for (int x : {centre + d, centre - d}) {
                if (seed >= 0 || x < 0 || x >= ink.cols) continue;
                const std::vector<std::pair<int, int>> strokes = strokesOf(x);
                if (strokes.size() == 1 && strokes[0].second - strokes[0].first + 1 <= tallest)
                    seed = x, top = strokes[0].first, bottom = strokes[0].second;
            }
        if (seed < 0) continue;
        int x = seed;
        while (x + 1 < ink.cols) {
            const std::vector<std::pair<int, int>> strokes = strokesOf(x + 1);
            if (strokes.size() != 1 || strokes[0].first < top - 1 || strokes[0].second > bottom + 1) break;
            ++x;
        }
        // Paper, then a stem of one stroke that rises well above the bar and
        // reaches below it, a stroke's width, with paper on its right.
        int start = x + 1;
        while (start < ink.cols && strokesOf(start).empty() && start - x <= reach) ++start;
        // At 9 px the bar may run into the stem with no paper between: the
        // stem's column then follows the bar's at once.
        const bool touching = start == x + 1 && beforeLetter;
        if ((start == x + 1 && !touching) || start >= ink.cols || strokesOf(start).empty()) continue;
        const std::vector<std::pair<int, int>> first = strokesOf(start);
        const int stemTop = first.front().first, stemBottom = first.front().second;
        const auto ofStem = [&](int c) {
            const std::vector<std::pair<int, int>> strokes = strokesOf(c);
            return strokes.size() == 1 && std::abs(strokes[0].first - stemTop) <= 1 &&
                   std::abs(strokes[0].second - stemBottom) <= 1;
        };
        int end = start;
        while (end < ink.cols && ofStem(end)) ++end;
        if (first.size() != 1 || end - start > tallest || (end < ink.cols && !strokesOf(end).empty())) continue;
        const int height = stemBottom - stemTop + 1;
        if (top - stemTop < 2 * (bottom - top + 1) || stemBottom <= bottom || height * 4 < textRows * 3) continue;
        // No glyph read on the stem: the model lost it.
        const double stemCentre = (start + end) / 2.0;
        // The comma after it is read on its own ink, past the stem's; a
        // letter read early on, its last frame past the paper after the stem.
        const double step = columnsPerFrame(glyphs);
        const auto readOnPast = [&](const Glyph &o) {
            if ((!beforeLetter && !beforeComma) || &o != &glyphs[k + 1]) return false;
            int past = end;
            while (past < ink.cols && strokesOf(past).empty()) ++past;
            if (past <= end) return false;
            // A comma read on the stem's frames, its own low mark past the
            // stem with no glyph read there ("-l," read "-,").
            if (beforeComma) {
                const bool low = past < ink.cols && past - end <= reach && strokesOf(past).back().second > stemBottom;
                size_t after = k + 2;
                while (after < glyphs.size() && glyphs[after].index == space) ++after;
                return low && (after >= glyphs.size() || glyphs[after].center > past + reach);
            }
            return step * (o.lastFrame + 0.5) >= past;
        };
        if (std::any_of(glyphs.begin() + std::ptrdiff_t(k) + 1, glyphs.end(), [&](const Glyph &o) {
                return o.index != space && !(o.index == comma && o.center >= end) && !readOnPast(o) &&
                       std::abs(o.center - stemCentre) < reach;
            }))
            continue;
        // The model's word between the dash and what follows: the stem it
        // gave the most.
        const int64_t endFrame = k + 1 < glyphs.size() ? glyphs[k + 1].firstFrame : frameCount - 1;
        int64_t at = -1;
        int32_t letter = -1;
        float best = 0;
        for (int64_t t = g.lastFrame; t <= endFrame && t < frameCount; ++t)
            for (int32_t c : stems)
                if (frames[t * classCount + c] > best) best = frames[t * classCount + c], at = t, letter = c;
        if (at < 0) continue;
        Glyph l{letter, best, stemCentre, int32_t(at), int32_t(at)};
        if (k + 1 < glyphs.size()) l.center = std::min(l.center, glyphs[k + 1].center - 0.5);
        l.center = std::max(l.center, g.center + 0.5);
        added.emplace_back(k + 1, l);
    }
    for (size_t n = added.size(); n-- > 0;)
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(added[n].first), added[n].second);
}

namespace {
// The least share of a comma over a low mark for it to be read there: the
// underlined comma of "-a," gets 0.009-0.024 at 11-17 px.
constexpr float kLowComma = 0.005f;

// Columns to a frame, as the glyphs were read: their median.
double columnsPerFrame(const std::vector<Glyph> &glyphs) {
    std::vector<double> steps;
    for (const Glyph &g : glyphs) steps.push_back(g.center / (double(g.firstFrame) + 0.5));
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// The frames over the ink between two columns, and where one class peaks
// there; a frame ahead counts, as the model emits a mark up to a frame
// ahead of its ink.
struct MarkFrames {
    int64_t from = 0, to = 0, ahead = 0;
    float share = 0;
    int64_t at = 0;
};

MarkFrames markFramesOver(const float *frames, int64_t frameCount, int64_t classCount, double step, int first,
                          int second, int32_t mark) {
    MarkFrames m;
    m.from = std::clamp(int64_t(first / step), int64_t(0), frameCount - 1);
    m.to = std::clamp(int64_t((second - 1) / step), m.from, frameCount - 1);
    m.ahead = std::max(int64_t(0), m.from - 1);
    m.at = m.from;
    for (int64_t t = m.ahead; t <= m.to; ++t)
        if (frames[t * classCount + mark] > m.share) m.share = frames[t * classCount + mark], m.at = t;
    return m;
}
} // namespace

void restoreLowCommas(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                      const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t comma = entryIndex(dictionary, ","), dash = entryIndex(dictionary, "-"),
                  space = entryIndex(dictionary, " ");
    if (!frames || frameCount < 1 || comma < 0 || comma >= classCount || line.empty() || glyphs.empty()) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.size() < 3 || textRows < 6) return;
    const cv::Mat ink = inkMask(withoutRules(line));
    std::vector<std::pair<int, int>> rows;
    for (const auto &[first, second] : runs) rows.push_back(inkRowsBetween(ink, first, second));
    const double step = columnsPerFrame(glyphs);
    if (!(step > 0)) return;
    for (size_t r = 1; r + 1 < runs.size(); ++r) {
        const auto [first, second] = runs[r];
        const auto [top, bottom] = rows[r];
        const auto [letterTop, letterBottom] = rows[r - 1];
        // A small mark low on the line after a letter, its foot below the
        // letter's (a Han character beside it stands lower than a Latin letter).
        const int baseline = letterBottom;
        if (top < 0 || letterTop < 0 || second - first > std::max(2, int(0.3 * textRows)) ||
            top < baseline - 0.4 * textRows || bottom < baseline + std::max(1, int(std::lround(textRows / 8.0))) ||
            2 * (letterBottom - letterTop + 1) < textRows)
            continue;
        const MarkFrames mark = markFramesOver(frames, frameCount, classCount, step, first, second, comma);
        if (mark.share < kLowComma) continue;
        // A mark read beside it, however far ahead of its ink, is its reading.
        if (std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
                const std::string &e = dictionary[size_t(g.index)];
                return (e == "," || e == "." || e == ";" || e == "\xEF\xBC\x8C") &&
                       std::abs(g.center - first) <= textRows;
            }))
            continue;
        // What the model read there: the first dash is the comma taken for
        // one; any other glyph but a space or a dash on the mark's own
        // frames is its reading.
        size_t on = glyphs.size(), next = glyphs.size();
        bool other = false;
        for (size_t k = 0; k < glyphs.size(); ++k) {
            if (glyphs[k].lastFrame < mark.ahead) continue;
            if (glyphs[k].firstFrame > mark.to) {
                next = std::min(next, k);
                continue;
            }
            if (glyphs[k].index == dash) {
                if (on == glyphs.size()) on = k;
            } else if (glyphs[k].index != space && glyphs[k].lastFrame >= mark.from) {
                other = true;
            }
        }
        if (other) continue;
        if (on < glyphs.size()) {
            glyphs[on].index = comma;
            glyphs[on].score = mark.share;
            continue;
        }
        // Before a space read with it or after it.
        size_t place = std::min(next, glyphs.size());
        while (place > 0 && glyphs[place - 1].index == space && glyphs[place - 1].lastFrame >= mark.from) --place;
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(place),
                      Glyph{comma, mark.share, step * (double(mark.at) + 0.5), int32_t(mark.at), int32_t(mark.at)});
    }
}

namespace {
// The least share of a full stop over a mark on the letters' foot between
// two letters for it to be read there: the stop of "main.c" over an
// underline gets 0.39 at 14 px, merged into the letter before it.
constexpr float kLowStop = 0.2f;
// The least share of a full stop over a comma read on a mark that stands on
// the letters' feet, no lower: "lib/util,h" at 9 px gives it 0.38.
constexpr float kFlatCommaStop = 0.1f;
} // namespace

void restoreLowStops(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                     const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t stop = entryIndex(dictionary, "."), space = entryIndex(dictionary, " ");
    if (!frames || frameCount < 1 || stop < 0 || stop >= classCount || line.empty() || glyphs.empty()) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.size() < 3 || textRows < 6) return;
    const cv::Mat ink = inkMask(withoutRules(line));
    const double step = columnsPerFrame(glyphs);
    if (!(step > 0)) return;
    const auto letterOrDigit = [&](const Glyph &g) {
        const std::string &e = dictionary[size_t(g.index)];
        return isLatinLetter(e) || isDigit(e);
    };
    const int small = std::max(2, int(0.3 * textRows));
    std::vector<Glyph> added;
    for (size_t r = 1; r + 1 < runs.size(); ++r) {
        const auto [first, second] = runs[r];
        const auto [top, bottom] = inkRowsBetween(ink, first, second);
        const auto [beforeTop, beforeBottom] = inkRowsBetween(ink, runs[r - 1].first, runs[r - 1].second);
        const auto [afterTop, afterBottom] = inkRowsBetween(ink, runs[r + 1].first, runs[r + 1].second);
        // A small mark standing apart on the foot of the letter before it,
        // a letter of half the line's height or more; a comma's or an
        // underscore's reaches below it.
        if (top < 0 || beforeTop < 0 || afterTop < 0 || second - first > small || bottom - top + 1 > small ||
            bottom > beforeBottom || bottom < beforeBottom - 1 || 2 * (beforeBottom - beforeTop + 1) < textRows)
            continue;
        const MarkFrames mark = markFramesOver(frames, frameCount, classCount, step, first, second, stop);
        if (mark.share < kLowStop) continue;
        // Read between two letters, with no mark near it and nothing read on
        // its own frames.
        const auto before =
            std::find_if(glyphs.rbegin(), glyphs.rend(), [&](const Glyph &g) { return g.center < first; });
        const auto after =
            std::find_if(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.center >= second; });
        if (before == glyphs.rend() || after == glyphs.end() || !letterOrDigit(*before) || !letterOrDigit(*after))
            continue;
        if (std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
                const std::string &e = dictionary[size_t(g.index)];
                return (g.index != space && g.lastFrame >= mark.from && g.firstFrame <= mark.to && g.center >= first &&
                        g.center < second) ||
                       ((e == "," || e == "." || e == ";" || e == ":") && std::abs(g.center - first) <= textRows);
            }))
            continue;
        added.push_back(Glyph{stop, mark.share, (first + second) / 2.0, int32_t(mark.at), int32_t(mark.at)});
    }
    for (const Glyph &g : added)
        glyphs.insert(std::find_if(glyphs.begin(), glyphs.end(), [&](const Glyph &o) { return o.center > g.center; }),
                      g);
}

void readFlatCommasAsStops(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                           const Dictionary &dictionary, const cv::Mat &line) {
    const int32_t stop = entryIndex(dictionary, "."), comma = entryIndex(dictionary, ",");
    if (!frames || frameCount < 1 || stop < 0 || comma < 0 || stop >= classCount || line.empty() || glyphs.size() < 3)
        return;
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == comma; })) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (runs.size() < 3 || textRows < 6) return;
    const cv::Mat ink = inkMask(withoutRules(line));
    const auto letterOrDigit = [&](const Glyph &g) {
        const std::string &e = dictionary[size_t(g.index)];
        return isLatinLetter(e) || isDigit(e);
    };
    const int small = std::max(2, int(0.3 * textRows));
    for (size_t k = 1; k + 1 < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        if (g.index != comma || !letterOrDigit(glyphs[k - 1]) || !letterOrDigit(glyphs[k + 1])) continue;
        // The mark's ink: the small run nearest where it was read, between
        // the letters beside it.
        size_t mark = runs.size();
        for (size_t r = 1; r + 1 < runs.size(); ++r) {
            const double middle = (runs[r].first + runs[r].second) / 2.0;
            if (runs[r].second - runs[r].first > small || std::abs(middle - g.center) > textRows) continue;
            if (mark == runs.size() ||
                std::abs(middle - g.center) < std::abs((runs[mark].first + runs[mark].second) / 2.0 - g.center))
                mark = r;
        }
        if (mark == runs.size()) continue;
        const auto [top, bottom] = inkRowsBetween(ink, runs[mark].first, runs[mark].second);
        const auto [beforeTop, beforeBottom] = inkRowsBetween(ink, runs[mark - 1].first, runs[mark - 1].second);
        const auto [afterTop, afterBottom] = inkRowsBetween(ink, runs[mark + 1].first, runs[mark + 1].second);
        // On the letters' feet, no lower: a comma's tail reaches below them.
        if (top < 0 || beforeTop < 0 || afterTop < 0 || bottom - top + 1 > small ||
            bottom > std::min(beforeBottom, afterBottom) || 2 * (beforeBottom - beforeTop + 1) < textRows)
            continue;
        float share = 0;
        for (int64_t t = std::max<int64_t>(0, g.firstFrame - 1);
             t <= std::min<int64_t>(frameCount - 1, g.lastFrame + 1); ++t)
            share = std::max(share, frames[t * classCount + stop]);
        if (share < kFlatCommaStop) continue;
        g.index = stop;
    }
}

namespace {
// The least share of the euro or pound on a frame before an amount that
// opens the line: underlined at 10 px the euro gets 0.13 there.
constexpr float kLeadingCurrency = 0.1f;

// An amount that opens the line may lose its currency sign where the model
// gave it a tenth of a frame before the first figure: it is read where the
// ink shows a glyph of its own there, as tall as the figure after it.
void restoreLeadingCurrency(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || line.empty() || glyphs.empty() || glyphs.front().firstFrame < 1) return;
    if (!isDigit(dictionary[size_t(glyphs.front().index)])) return;
    const int32_t space = dictionary.indexOf(" ");
    float best = kLeadingCurrency;
    int64_t at = -1, sign = -1;
    for (const char *entry : {"\xE2\x82\xAC", "\xC2\xA3"}) {
        const int64_t c = dictionary.indexOf(entry);
        if (c < 0 || c >= classCount) continue;
        for (int64_t t = 0; t < glyphs.front().firstFrame; ++t) {
            const float *frame = frames + t * classCount;
            const int64_t top = firstMaximum(frame, classCount);
            if ((top == 0 || top == space) && frame[c] >= best) best = frame[c], at = t, sign = c;
        }
    }
    if (at < 0) return;
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    const double step = glyphs.front().center / (double(glyphs.front().firstFrame) + 0.5);
    const double where = step * (double(at) + 0.5);
    // Ink from a frame or more before the first figure, the sign's own or
    // touching the figure (underlined at 10 px).
    const double signEnd = glyphs.front().center - step;
    const auto own = std::find_if(runs.begin(), runs.end(), [&](const std::pair<int, int> &run) {
        return run.first < signEnd &&
               std::abs((run.first + std::min<double>(run.second, signEnd)) / 2.0 - where) <= textRows;
    });
    if (own == runs.end()) return;
    const cv::Mat ink = inkMask(line);
    const auto [signTop, signBottom] = inkRowsBetween(ink, own->first, std::min<double>(own->second, signEnd));
    const auto [figureTop, figureBottom] =
        inkRowsBetween(ink, glyphs.front().center - step / 2, glyphs.front().center + step);
    if (signTop < 0 || figureTop < 0 || 4 * (signBottom - signTop + 1) < 3 * (figureBottom - figureTop + 1)) return;
    glyphs.insert(glyphs.begin(), Glyph{static_cast<int32_t>(sign), best, std::min(where, glyphs.front().center - 0.5),
                                        static_cast<int32_t>(at), static_cast<int32_t>(at)});
}

// The euro's least share of the frames of a small letter read for it, or of
// the frame before: 0.07-0.23 where it stands, under 0.01 for a letter.
constexpr float kSmallEuroShare = 0.05f;

// At 9 px the euro before an amount ("Starter €9") may be read as a small
// "e" or "c", the euro a runner-up or not even that in bold. A small letter
// stands as high as the small letters; the euro rises to the figure's top,
// as a capital does, which the ink shows.
void readSmallEuroBeforeFigures(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                                const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty() || !frames) return;
    const int64_t euro = dictionary.indexOf("\xE2\x82\xAC");
    if (euro < 0 || euro >= classCount) return;
    const auto entry = [&](const Glyph &g) -> const std::string & { return dictionary[size_t(g.index)]; };
    const cv::Mat ink = inkMask(line);
    const auto [lineTop, lineBottom] = inkRowsBetween(ink, 0, ink.cols);
    if (lineTop < 0) return;
    const double textHeight = lineBottom - lineTop + 1;
    for (size_t k = 0; k + 1 < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        if ((entry(g) != "e" && entry(g) != "c") || !isDigit(entry(glyphs[k + 1]))) continue;
        // At a word's start or after a sign ("=€9"); "1e9" and "abc9" are words.
        if (k > 0 && (isLatinLetter(entry(glyphs[k - 1])) || isDigit(entry(glyphs[k - 1])))) continue;
        const Glyph &figure = glyphs[k + 1];
        // Touching at 9 px, the two part halfway between their centres.
        const int middle = int(std::lround((g.center + figure.center) / 2));
        std::pair<int, int> sign = glyphColumns(ink, g.center, textHeight);
        sign.second = std::min(sign.second, middle);
        // An underline joins the letters' ink: the sign starts past the glyph before it.
        if (k > 0) sign.first = std::max(sign.first, int(std::lround((glyphs[k - 1].center + g.center) / 2)));
        const double next = k + 2 < glyphs.size() ? glyphs[k + 2].center : double(ink.cols);
        std::pair<int, int> digit = glyphColumns(ink, figure.center, textHeight);
        digit.first = std::max(digit.first, middle);
        digit.second = std::min(digit.second, int(std::floor(next)));
        if (sign.second <= sign.first || digit.second <= digit.first) continue;
        const int signTop = inkRowsBetween(ink, sign.first, sign.second).first,
                  digitTop = inkRowsBetween(ink, digit.first, digit.second).first;
        float share = 0;
        for (int32_t t = std::max(0, g.firstFrame - 1); t <= g.lastFrame; ++t)
            share = std::max(share, frames[t * classCount + euro]);
        if (signTop < 0 || digitTop < 0 || signTop > digitTop || share < kSmallEuroShare) continue;
        g.index = static_cast<int32_t>(euro);
        g.score = std::max(share, g.score);
    }
}
} // namespace

namespace {
// Whether a column within [from, to) holds ink unbroken over `rows` rows:
// a figure's stem, which a currency sign's open side and an amount's marks
// lack.
bool stemBetween(const cv::Mat &ink, int from, int to, int rows) {
    for (int x = std::max(0, from); x < std::min(ink.cols, to); ++x) {
        int run = 0;
        for (int y = 0; y < ink.rows; ++y) {
            run = ink.at<uint8_t>(y, x) ? run + 1 : 0;
            if (run >= rows) return true;
        }
    }
    return false;
}

// Bold at 10 px, the first figure after a currency sign ("€1,544.60") may
// go unread, the model giving it a fifth of a frame between the sign and
// the mark after it; where the ink shows a figure's stem there, it is read.
void restoreFigureAfterCurrency(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                                const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty() || !frames) return;
    const auto entry = [&](const Glyph &g) -> const std::string & { return dictionary[size_t(g.index)]; };
    const int64_t space = dictionary.indexOf(" ");
    const cv::Mat ink = inkMask(line);
    const auto [lineTop, lineBottom] = inkRowsBetween(ink, 0, ink.cols);
    if (lineTop < 0) return;
    const double textHeight = lineBottom - lineTop + 1;
    const double step = glyphs.front().center / (double(glyphs.front().firstFrame) + 0.5);
    for (size_t k = 0; k + 1 < glyphs.size(); ++k) {
        const std::string &next = entry(glyphs[k + 1]);
        if (!isCurrencySign(entry(glyphs[k])) || !(isDigit(next) || next == "," || next == ".")) continue;
        float best = kHiddenLetter;
        int64_t at = -1, figure = -1;
        for (int64_t t = int64_t(glyphs[k].lastFrame) + 1; t < glyphs[k + 1].firstFrame && t < frameCount; ++t) {
            const float *frame = frames + t * classCount;
            const int64_t top = firstMaximum(frame, classCount);
            if (top != 0 && top != space) continue;
            for (int64_t c = 1; c < classCount && size_t(c) < dictionary.size(); ++c)
                if (frame[c] >= best && isDigit(dictionary[size_t(c)])) best = frame[c], at = t, figure = c;
        }
        if (at < 0) continue;
        const double center = step * (double(at) + 0.5);
        if (!stemBetween(ink, int(std::floor(center - step / 2)), int(std::ceil(center + step / 2)),
                         int(std::ceil(0.6 * textHeight))))
            continue;
        glyphs.insert(glyphs.begin() + std::ptrdiff_t(k + 1),
                      Glyph{static_cast<int32_t>(figure), best,
                            std::clamp(center, glyphs[k].center, glyphs[k + 1].center), static_cast<int32_t>(at),
                            static_cast<int32_t>(at)});
        ++k;
    }
}
} // namespace

namespace {
// The least share of "=" on a frame of a dash for its ink to be looked at:
// at 9-13 px the model gives an equals sign read as a dash 0.07-0.48 there,
// a dash itself under 0.04.
constexpr float kEqualsBehindDash = 0.05f;

// The row an underline or a strike-through starts on: the first row whose
// ink runs unbroken from the line's first inked column to its last; -1
// without one.
int firstRuleRow(const cv::Mat &ink) {
    int first = ink.cols, last = -1;
    for (int y = 0; y < ink.rows; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (m[x]) first = std::min(first, x), last = std::max(last, x);
    }
    if (last - first < 4) return -1;
    for (int y = 0; y < ink.rows; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        if (std::find(m + first + 1, m + last, uint8_t(0)) == m + last) return y;
    }
    return -1;
}

// The line's ink without the rows an underline or a strike-through runs
// along (one run of ink from the line's first inked column to its last),
// nor any row under one: the letters stand on it.
cv::Mat inkAboveRules(const cv::Mat &line) {
    cv::Mat ink = inkMask(line);
    const int rule = firstRuleRow(ink);
    if (rule >= 0) ink.rowRange(rule, ink.rows).setTo(0);
    return ink;
}

// At 9-13 px the model may read "=" as a dash, "=" its runner-up. Its ink
// tells them apart: two thin bars with paper between, both above the feet
// of the letters beside it. An underline left in under small letters is no
// bar of the sign (it runs the whole line), and a dash standing over one
// stays a dash.
void readDoubleBarsAsEquals(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || glyphs.empty() || line.empty()) return;
    const int32_t dash = dictionary.indexOf("-"), equals = dictionary.indexOf("=");
    if (dash < 0 || equals < 0 || dash >= classCount || equals >= classCount) return;
    cv::Mat ink;
    int lineTop = -1, lineBottom = -1;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        if (g.index != dash) continue;
        float share = 0;
        for (int32_t t = g.firstFrame; t <= g.lastFrame; ++t) {
            const float *frame = frames + int64_t(t) * classCount;
            // "=" the runner-up: no other sign between it and the dash.
            bool second = true;
            for (int64_t c = 1; c < classCount && second; ++c)
                second = c == dash || c == equals || frame[c] <= frame[equals];
            if (second) share = std::max(share, frame[equals]);
        }
        if (share < kEqualsBehindDash) continue;
        if (ink.empty()) {
            ink = inkAboveRules(line);
            std::tie(lineTop, lineBottom) = inkRowsBetween(ink, 0, ink.cols);
        }
        if (lineTop < 0) return;
        const double textHeight = lineBottom - lineTop + 1;
        // The sign's columns: halfway to the glyphs beside it.
        const int from = k > 0 ? int(std::ceil((glyphs[k - 1].center + g.center) / 2)) : 0;
        const int to = k + 1 < glyphs.size() ? int(std::floor((g.center + glyphs[k + 1].center) / 2)) : ink.cols - 1;
        // The feet of the letters beside it: the lowest ink outside its columns.
        const int feet = std::max(inkRowsBetween(ink, 0, std::max(0, from)).second,
                                  inkRowsBetween(ink, std::min(ink.cols, to + 1), ink.cols).second);
        const int thin = std::max(2, int(std::lround(0.2 * textHeight)));
        const int widest = int(std::lround(0.35 * textHeight));
        int twoBars = 0, oneBar = 0, upper = -1, lower = -1;
        for (int x = std::max(0, from); x <= std::min(ink.cols - 1, to); ++x) {
            const std::vector<std::pair<int, int>> strokes = inkStrokesOf(ink, x);
            if (strokes.size() == 1 && strokes[0].second - strokes[0].first < thin) ++oneBar;
            if (strokes.size() != 2) continue;
            const std::pair<int, int> top = strokes[0], bottom = strokes[1];
            if (top.second - top.first >= thin || bottom.second - bottom.first >= thin ||
                bottom.first - top.second - 1 > widest || bottom.second >= feet)
                continue;
            // The bars lie level over the sign's columns.
            if (upper >= 0 && (std::abs(top.first - upper) > 1 || std::abs(bottom.first - lower) > 1)) continue;
            upper = top.first, lower = bottom.first;
            ++twoBars;
        }
        if (twoBars >= 2 && twoBars > oneBar) {
            g.index = equals;
            g.score = std::max(g.score, share);
        }
    }
}
} // namespace

namespace {
// The least share of "≠" on a glyph's frames for its ink to be looked at.
constexpr float kNotEqualBehind = 1e-5f;
// The fewest rows crossed bars take: a stroke's end, a bar, paper, a bar and
// the other end. Flatter parts (what an underline leaves) are no sign.
constexpr int kCrossedBarsRows = 5;

// Whether a part of the ink (its pixels labelled `label` in `box`) is drawn
// as a crossed equals sign: two thin level bars as wide as the part, paper
// between them but for a narrow stroke, and that stroke alone reaching above
// the upper bar and below the lower one. A "z" has its bars at its top and
// foot, "=" nothing beyond them, "x" and "*" no bars, "#", "¥" and "€" wide
// ink beyond them.
bool drawnAsCrossedBars(const cv::Mat &labels, int label, const cv::Rect &box, int thin) {
    if (box.width < 3 || box.height < kCrossedBarsRows) return false;
    std::vector<int> span(size_t(box.height), 0), firstOf(size_t(box.height), -1), lastOf(size_t(box.height), -1);
    std::vector<uint8_t> bar(size_t(box.height), 0), solid(size_t(box.height), 0);
    for (int y = 0; y < box.height; ++y) {
        const int32_t *l = labels.ptr<int32_t>(box.y + y) + box.x;
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < box.width; ++x)
            if (l[x] == label) {
                if (first < 0) first = x;
                last = x;
                ++count;
            }
        span[size_t(y)] = first < 0 ? 0 : last - first + 1;
        firstOf[size_t(y)] = first, lastOf[size_t(y)] = last;
        // A bar: one unbroken run over most of the part's width.
        solid[size_t(y)] = first >= 0 && count == span[size_t(y)];
        bar[size_t(y)] = solid[size_t(y)] && 10 * count >= 7 * box.width;
    }
    std::vector<std::pair<int, int>> bars;
    for (int y = 0; y < box.height; ++y) {
        if (!bar[size_t(y)]) continue;
        if (!bars.empty() && bars.back().second == y - 1)
            bars.back().second = y;
        else
            bars.emplace_back(y, y);
    }
    if (bars.size() != 2) return false;
    const auto [upperTop, upperBottom] = bars[0];
    const auto [lowerTop, lowerBottom] = bars[1];
    if (upperBottom - upperTop + 1 > thin || lowerBottom - lowerTop + 1 > thin) return false;
    if (upperTop < 1 || lowerBottom > box.height - 2 || lowerTop - upperBottom < 2) return false;
    // The bars lie one over the other, as wide; the stroke stands out about
    // as far above them as below ("f" and "t" have a bar near one end), and
    // leans forward, its top right of its foot.
    const size_t upper = size_t(upperTop), lower = size_t(lowerTop), foot = size_t(box.height - 1);
    if (std::abs(firstOf[upper] - firstOf[lower]) > 1 || std::abs(lastOf[upper] - lastOf[lower]) > 1) return false;
    const int above = upperTop, below = box.height - 1 - lowerBottom;
    if (std::abs(above - below) > std::max(1, std::max(above, below) / 3)) return false;
    if (firstOf[0] + lastOf[0] < firstOf[foot] + lastOf[foot] + 2) return false;
    // Beyond and between the bars only the narrow stroke: one run, never
    // more than half of the part's width ("#" has two). Where a row holds
    // more, ink past the bars' ends is a neighbour's the sign touches (a
    // bold letter's foot): the row is judged within the bars' columns.
    const int barFirst = std::min(firstOf[upper], firstOf[lower]), barLast = std::max(lastOf[upper], lastOf[lower]);
    for (int y = 0; y < box.height; ++y) {
        if ((y >= upperTop && y <= upperBottom) || (y >= lowerTop && y <= lowerBottom)) continue;
        if (solid[size_t(y)] && 2 * span[size_t(y)] <= box.width) continue;
        const int32_t *l = labels.ptr<int32_t>(box.y + y) + box.x;
        int first = -1, last = -1, count = 0;
        for (int x = barFirst; x <= barLast; ++x)
            if (l[x] == label) {
                if (first < 0) first = x;
                last = x;
                ++count;
            }
        if (first < 0 || count != last - first + 1 || 2 * count > box.width) return false;
    }
    return true;
}

cv::Rect partBox(const cv::Mat &stats, int label) {
    return {stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT)};
}

// Whether a part of the ink within columns [from, to) that spans column
// `at` (where the glyph was read) is drawn as crossed bars. Not only the
// largest: the letter after the sign, read a few columns past its ink, lies
// in the columns too, and a stem with its bowl outweighs the sign.
bool crossedBarsWithin(const cv::Mat &ink, int from, int to, int at, int thin) {
    if (to - from < 3) return false;
    cv::Mat own = cv::Mat::zeros(ink.size(), CV_8U), labels, stats, centroids;
    ink.colRange(from, to).copyTo(own.colRange(from, to));
    const int parts = cv::connectedComponentsWithStats(own, labels, stats, centroids, 8, CV_32S);
    for (int label = 1; label < parts; ++label) {
        const cv::Rect box = partBox(stats, label);
        if (box.height >= kCrossedBarsRows && at >= box.x && at < box.x + box.width &&
            drawnAsCrossedBars(labels, label, box, thin))
            return true;
    }
    return false;
}

// The model reads "≠" as a letter or sign of its outline ("azb", "axb",
// "a*b"), giving the sign itself little. Its ink tells it: two level bars
// with a stroke crossing both and standing out above and below them. The
// glyph's ink is the part of the line's ink (without an underline) nearest
// where it was read, no other glyph read on it; where the sign touches the
// letters beside it (set close, at small sizes), the ink from where it was
// read to where the next glyph was.
void readCrossedBarsAsNotEqual(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                               const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || glyphs.empty() || line.empty()) return;
    const int32_t notEqual = dictionary.indexOf("\u2260"), space = dictionary.indexOf(" ");
    if (notEqual < 0 || notEqual >= classCount) return;
    cv::Mat ink, labels, stats, centroids;
    int parts = 0, lineTop = -1, lineBottom = -1;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        if (g.index == notEqual || g.index == space) continue;
        float share = 0;
        for (int32_t t = g.firstFrame; t <= g.lastFrame; ++t)
            share = std::max(share, frames[int64_t(t) * classCount + notEqual]);
        if (share < kNotEqualBehind) continue;
        if (labels.empty()) {
            ink = inkAboveRules(line);
            std::tie(lineTop, lineBottom) = inkRowsBetween(ink, 0, ink.cols);
            if (lineTop < 0) return;
            parts = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
        }
        const double textHeight = lineBottom - lineTop + 1;
        const int thin = std::max(2, int(std::lround(0.2 * textHeight)));
        int best = -1;
        double distance = 0.5 * textHeight;
        for (int label = 1; label < parts; ++label) {
            const cv::Rect box = partBox(stats, label);
            if (box.height < kCrossedBarsRows) continue;
            const double d = std::max({0.0, box.x - g.center, g.center - (box.x + box.width)});
            if (d <= distance) best = label, distance = d;
        }
        if (best < 0) continue;
        const cv::Rect box = partBox(stats, best);
        const bool shared = std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &o) {
            return &o != &g && o.index != space && o.center > box.x + 1 && o.center < box.x + box.width - 1;
        });
        const int next = k + 1 < glyphs.size() ? std::min(ink.cols, int(std::ceil(glyphs[k + 1].center)) - 1) : -1;
        // The sign read right of its middle, run into the letter before it
        // by a bar: from the thinnest column between the two.
        int parting = -1;
        if (next > 0 && k > 0) {
            int least = ink.rows + 1;
            for (int x = std::max(0, int(std::ceil(glyphs[k - 1].center)) + 1); x < int(std::floor(g.center)) - 1; ++x)
                if (const int inked = cv::countNonZero(ink.col(x)); inked > 0 && inked < least)
                    least = inked, parting = x;
        }
        const bool crossed = (!shared && drawnAsCrossedBars(labels, best, box, thin)) ||
                             (next > 0 && crossedBarsWithin(ink, std::max(0, int(std::floor(g.center)) - 1), next,
                                                            int(g.center), thin)) ||
                             (parting >= 0 && crossedBarsWithin(ink, parting, next, int(g.center), thin));
        if (!crossed) continue;
        g.index = notEqual;
        g.score = std::max(g.score, share);
    }
}
} // namespace

namespace {
// The least share of "0" on a bracket's frames for its ink to be looked at:
// a zero after "==" read as a bracket at 10-12 px gives it 0.14-0.23, the
// ring of an empty "()" read as one bracket 0.05 at most.
constexpr float kZeroBehindBracket = 0.1f;

// The model may read a zero as a bracket, "0" its runner-up ("n==0" read
// "n==)" or "n==("). A bracket that pairs with none on the line and whose
// ink, between the glyphs beside it, is one closed ring is the zero: a
// bracket is an open arc. Straight after a letter a ring is the empty pair
// of a call drawn as one ("crop()" read "crop)"), which the brackets' own
// step reads.
void readClosedRingAsZero(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line) {
    if (!frames || glyphs.empty() || line.empty()) return;
    const int32_t zero = dictionary.indexOf("0"), opening = dictionary.indexOf("("), closing = dictionary.indexOf(")");
    if (zero < 0 || opening < 0 || closing < 0 || zero >= classCount || opening >= classCount || closing >= classCount)
        return;
    // Each bracket's partner: a ")" closes the nearest "(" still open before it.
    std::vector<uint8_t> paired(glyphs.size(), 0);
    std::vector<size_t> open;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        if (glyphs[k].index == opening) open.push_back(k);
        if (glyphs[k].index != closing || open.empty()) continue;
        paired[k] = paired[open.back()] = 1;
        open.pop_back();
    }
    cv::Mat ink;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        if ((g.index != opening && g.index != closing) || paired[k]) continue;
        if (k > 0 && isLatinLetter(dictionary[size_t(glyphs[k - 1].index)])) continue;
        float share = 0;
        for (int32_t t = g.firstFrame; t <= g.lastFrame; ++t)
            share = std::max(share, frames[int64_t(t) * classCount + zero]);
        if (share < kZeroBehindBracket) continue;
        if (ink.empty()) ink = inkAboveRules(line);
        // The glyph's columns: halfway to the glyphs beside it, so that a
        // sign set close ("==0") is no part of its ink.
        const int from = k > 0 ? int(std::ceil((glyphs[k - 1].center + g.center) / 2)) : 0;
        const int to = k + 1 < glyphs.size() ? int(std::floor((g.center + glyphs[k + 1].center) / 2)) : ink.cols;
        if (to - from < 3) continue;
        cv::Mat own = cv::Mat::zeros(ink.size(), CV_8U), labels, stats, centroids;
        ink.colRange(std::max(0, from), std::min(ink.cols, to))
            .copyTo(own.colRange(std::max(0, from), std::min(ink.cols, to)));
        const int parts = cv::connectedComponentsWithStats(own, labels, stats, centroids, 8, CV_32S);
        int largest = -1;
        for (int label = 1; label < parts; ++label)
            if (largest < 0 || stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
                largest = label;
        if (largest < 0) continue;
        const cv::Rect box = partBox(stats, largest);
        if (box.height < 4 || !partClosesPaper(labels, largest, box, kRingPaper)) continue;
        g.index = zero;
        g.score = std::max(g.score, share);
    }
}
} // namespace

namespace {
// How far a pixel of the hook's end must stand from the paper towards the
// line's ink, and how close to the paper the column parting it from the
// stem must be: at 9-11 px the hook's end beside an underline is a faint
// edge (0.11-0.2 of the way to the ink), the paper between it and the stem
// blank.
constexpr double kHookInk = 0.1, kPartingPaper = 0.05;
// Where a stroke's core ends: the stem's own columns are darker than this.
constexpr double kStemCore = 0.25;
// How far left of its place in the bowl's middle a stem's ink stands in the
// row over the rule where it bends into a "g"'s hook the rule wholly
// covers: 0.14-0.3 of a column at 9-11 px, where a "q"'s tail stays in
// place or leans right (up to 0.1 left of it).
constexpr double kStemBend = 0.08;
// Past half a column it is another stroke's ink, not the stem bending.
constexpr double kStemBendMost = 0.5;

// Whether a glyph's stem stands left in `hookRow`, the row over the rule,
// of where it stands in the middle of the letter, by kStemBend up to
// kStemBendMost of a column: each row's ink-weighted column over the three
// columns around the stem's darkest column in the middle. The stem ends at
// `stem` in `hookRow`, or where -1 at that row's darkest ink in the glyph's
// columns [from, to] (the next glyph is read a column into its own ink);
// the letter spans `top` (where -1, the first row of ink in those columns)
// to `baseline`.
bool stemBendsLeft(const cv::Mat &grey, const cv::Mat &ink, int paper, int reach, int from, int to, int baseline,
                   int hookRow, int stem, int top) {
    const auto darkness = [&](int y, int x) { return std::abs(int(grey.at<uint8_t>(y, x)) - paper) / double(reach); };
    for (int y = 0; y < hookRow && top < 0; ++y)
        if (cv::countNonZero(ink.row(y).colRange(from, to)) > 0) top = y;
    const int middle = (top + baseline) / 2;
    if (top < 0 || middle <= top || middle >= hookRow) return false;
    if (stem < 0) {
        stem = from;
        for (int x = from; x <= std::min(to, grey.cols - 1); ++x)
            if (darkness(hookRow, x) > darkness(hookRow, stem)) stem = x;
    }
    if (stem < 1 || stem + 1 >= grey.cols || darkness(hookRow, stem) < kStemCore) return false;
    int core = stem;
    for (int x = stem - 1; x <= stem + 1; ++x)
        if (darkness(middle, x) > darkness(middle, core)) core = x;
    if (core < 1 || core + 1 >= grey.cols || darkness(middle, core) < kStemCore) return false;
    const auto centre = [&](int y) {
        double weight = 0, sum = 0;
        for (int x = core - 1; x <= core + 1; ++x) weight += darkness(y, x), sum += x * darkness(y, x);
        return weight > 0 ? sum / weight : double(core);
    };
    const double bend = centre(middle) - centre(hookRow);
    return bend >= kStemBend && bend <= kStemBendMost;
}

// At 9-11 px an underline covers the end of a "g"'s hook, and over the
// rule a "g" and a "q" are drawn alike but for it: the model reads the "g"
// as "q". Where the row just over the rule, below the letters' baseline,
// holds beside the glyph's descending stem a faint piece of ink on its
// left, parted from the stem by paper, that is the hook curving up from
// under the rule: a "q"'s tail is a plain stem.
void readHookOverRuleAsG(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.empty() || line.empty() || line.type() != CV_8UC3) return;
    const int32_t smallQ = dictionary.indexOf("q"), smallG = dictionary.indexOf("g");
    if (smallQ < 0 || smallG < 0) return;
    if (std::none_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return g.index == smallQ; })) return;
    const cv::Mat whole = inkMask(line);
    const int rule = firstRuleRow(whole);
    if (rule < 2) return;
    cv::Mat ink = whole.clone();
    ink.rowRange(rule, ink.rows).setTo(0);
    // The baseline: the lowest row most letters reach.
    int most = 0, baseline = -1;
    std::vector<int> rowInk(size_t(rule), 0);
    for (int y = 0; y < rule; ++y) most = std::max(most, rowInk[size_t(y)] = cv::countNonZero(ink.row(y)));
    for (int y = 0; y < rule; ++y)
        if (most > 0 && 3 * rowInk[size_t(y)] >= most) baseline = y;
    const int hookRow = rule - 1;
    if (baseline < 0 || hookRow <= baseline) return;
    cv::Mat grey;
    cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    // The paper is the line's commonest level, the ink the level farthest from it.
    std::array<int, 256> levels{};
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) ++levels[grey.at<uint8_t>(y, x)];
    const int paper = int(std::max_element(levels.begin(), levels.end()) - levels.begin());
    int reach = 0;
    for (int level = 0; level < 256; ++level)
        if (levels[size_t(level)] > 0) reach = std::max(reach, std::abs(level - paper));
    if (reach == 0) return;
    const uint8_t *row = grey.ptr<uint8_t>(hookRow);
    const auto darkness = [&](int x) { return std::abs(int(row[x]) - paper) / double(reach); };
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        if (g.index != smallQ) continue;
        // Its columns: from past the column the glyph before it is read at
        // to where the next one's starts (a glyph is read about where its
        // ink starts), so that the bowl's left side and the stem on its
        // right are its own.
        const int from = std::max(0, k > 0 ? int(std::floor(glyphs[k - 1].center)) + 1 : 0);
        const int to = std::min(ink.cols, k + 1 < glyphs.size() ? int(std::floor(glyphs[k + 1].center)) : ink.cols);
        if (to - from < 3) continue;
        // The glyph's ink: the largest part between its neighbours, over the rule.
        cv::Mat own = cv::Mat::zeros(ink.size(), CV_8U), labels, stats, centroids;
        ink.colRange(from, to).copyTo(own.colRange(from, to));
        const int parts = cv::connectedComponentsWithStats(own, labels, stats, centroids, 8, CV_32S);
        int largest = -1;
        for (int label = 1; label < parts; ++label)
            if (largest < 0 || stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
                largest = label;
        if (largest < 0) continue;
        const cv::Rect box = partBox(stats, largest);
        // Its tail reaches the rule; a tail ending over paper shows its own
        // foot. A hook the rule covers whole leaves no end over it, but the
        // stem bends into it there: its ink stands left of where it stands
        // in the letter's middle (the stem parted from the bowl's part at
        // the smallest sizes is found by its ink over the rule).
        if (box.y + box.height - 1 != hookRow || box.width < 3) {
            if (stemBendsLeft(grey, ink, paper, reach, from, to, baseline, hookRow, -1, -1)) g.index = smallG;
            continue;
        }
        int stem = -1;
        for (int x = box.x + box.width - 1; x >= box.x && stem < 0; --x)
            if (labels.at<int>(hookRow, x) == largest) stem = x;
        if (stem < 0) continue;
        // Left from the stem's core, over paper, to the hook's end within the bowl's columns.
        int x = stem;
        while (x > box.x && darkness(x - 1) >= kStemCore) --x;
        bool parted = false, hook = false;
        for (--x; x >= box.x && !hook; --x) {
            if (darkness(x) < kPartingPaper)
                parted = true;
            else if (parted && darkness(x) >= kHookInk)
                hook = true;
        }
        if (!hook) hook = stemBendsLeft(grey, ink, paper, reach, from, to, baseline, hookRow, stem, box.y);
        if (!hook) continue;
        g.index = smallG;
    }
}
} // namespace

void restoreSigns(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.empty() || line.empty()) return;
    const cv::Mat ink = inkMask(line);
    const auto [lineTop, lineBottom] = inkRowsBetween(ink, 0, ink.cols);
    if (lineTop < 0) return;
    const double textHeight = lineBottom - lineTop + 1;
    const int32_t space = entryIndex(dictionary, " "), bullet = entryIndex(dictionary, "\xE2\x80\xA2"),
                  yen = entryIndex(dictionary, "\xC2\xA5");
    auto entry = [&dictionary](const Glyph &g) -> const std::string & {
        return dictionary[static_cast<size_t>(g.index)];
    };
    for (size_t k = 0; k < glyphs.size(); ++k) {
        Glyph &g = glyphs[k];
        const bool wordStart = k == 0 || glyphs[k - 1].index == space;
        const bool beforeDigit = k + 1 < glyphs.size() && isDigit(entry(glyphs[k + 1]));
        const std::string &read = entry(g);
        // The euro and pound signs are not in the model's alphabet: before an
        // amount they read as the element sign or epsilon (the euro's bowl and
        // bars), an "E" without the letter's stem, or an "f" with a bar along
        // its foot (the pound's).
        const bool euroLike = read == "\xE2\x88\x88" || read == "\xCE\xB5";
        // The element sign before a digit is the euro wherever it stands
        // ("Starter€9" with its space lost, "Sum=€1"); an "E" or "f" only
        // at a word's start ("=E1" is a cell).
        if (((euroLike && !(k > 0 && isDigit(entry(glyphs[k - 1])))) || ((read == "f" || read == "E") && wordStart)) &&
            beforeDigit) {
            const std::pair<int, int> columns = glyphColumns(ink, g.center, textHeight);
            if (columns.second <= columns.first) continue;
            if (footBar(ink, columns) && read != "E")
                g.sign = "\xC2\xA3";
            else if (euroLike || (read == "E" && !leftStem(ink, columns)))
                g.sign = "\xE2\x82\xAC";
        } else if (read == "\xEF\xBF\xA5" && beforeDigit && yen >= 0) {
            // The full-width yen before ASCII digits is the one of Latin text.
            g.index = yen;
        } else if (k == 0 && k + 1 < glyphs.size() && glyphs[k + 1].index == space &&
                   (read == "o" || read == "O" || read == "0" || read == "\xC2\xB0")) {
            // The white bullet, which the model's alphabet lacks, opens a
            // list's line as a ring smaller than an "o": inside the band
            // of the small letters after it, clear of its top and of the
            // baseline, and hollow.
            const auto [a, b] = glyphColumns(ink, g.center, textHeight);
            if (b - a < 3 || b >= ink.cols) continue;
            const auto [top, bottom] = inkRowsBetween(ink, a, b);
            std::vector<int> rowInk(size_t(ink.rows), 0);
            int most = 0, bandTop = -1, baseline = -1;
            for (int y = 0; y < ink.rows; ++y) {
                rowInk[size_t(y)] = cv::countNonZero(ink.row(y).colRange(b, ink.cols));
                most = std::max(most, rowInk[size_t(y)]);
            }
            for (int y = 0; y < ink.rows; ++y)
                if (most > 0 && 3 * rowInk[size_t(y)] >= most) {
                    if (bandTop < 0) bandTop = y;
                    baseline = y;
                }
            if (top < 0 || bandTop < 0 || !(top > bandTop && bottom < baseline)) continue;
            if (ink.at<uint8_t>((top + bottom) / 2, (a + b) / 2)) continue;
            g.sign = "\xE2\x97\xA6";
        } else if (read == "\xC2\xB7" && bullet >= 0) {
            // A list's bullet is a dot a third of the text's height or more;
            // the middle dot is far smaller.
            const auto [a, b] = glyphColumns(ink, g.center, textHeight);
            const auto [top, bottom] = inkRowsBetween(ink, a, b);
            if (b > a && top >= 0 && bottom - top + 1 >= 0.28 * textHeight) g.index = bullet;
        }
    }
}

namespace {
// Gives back a capital the model read small beside capitals where the two
// share their shape ("cosuvwxz"): one standing as tall as the line's
// capitals ("-cftuvSUx", "30 NoV") is that capital; one at the x-height
// beside capitals stays small ("NoSQL"). Each letter is measured on its own
// run of inked columns, where no other glyph was read on it.
void raiseCapitalShapes(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &ink) {
    const auto [lineTop, lineBottom] = inkRowsBetween(ink, 0, ink.cols);
    if (lineTop < 0) return;
    auto letterOf = [&dictionary](const Glyph &g) {
        const std::string &e = dictionary[static_cast<size_t>(g.index)];
        return e.size() == 1 ? e[0] : '\0';
    };
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    // A glyph is emitted about where its ink starts, a column before at
    // most: its run is the one holding the first inked column from there on
    // (within a third of the line's height), measured where no other glyph
    // has it.
    std::vector<uint8_t> inked(size_t(ink.cols), 0);
    for (int y = 0; y < ink.rows; ++y)
        for (int x = 0; x < ink.cols; ++x) inked[size_t(x)] |= ink.at<uint8_t>(y, x);
    const int reach = std::max(2, (lineBottom - lineTop + 1) / 3);
    std::vector<std::pair<int, int>> runOf(glyphs.size(), {0, 0});
    for (size_t k = 0; k < glyphs.size(); ++k) {
        int x = std::max(0, int(std::floor(glyphs[k].center)) - 1);
        const int last = std::min(ink.cols, x + reach + 1);
        while (x < last && !inked[size_t(x)]) ++x;
        if (x >= last) continue;
        int a = x, b = x;
        while (a > 0 && inked[size_t(a - 1)]) --a;
        while (b < ink.cols && inked[size_t(b)]) ++b;
        runOf[k] = {a, b};
    }
    // A word with a glyph read off any ink, or out of order, is not measured.
    const int32_t space = entryIndex(dictionary, " ");
    std::vector<uint8_t> sure(glyphs.size(), 1);
    for (size_t start = 0; start < glyphs.size();) {
        size_t end = start;
        while (end < glyphs.size() && glyphs[end].index != space) ++end;
        bool ordered = true;
        for (size_t k = start; k < end; ++k)
            ordered =
                ordered && runOf[k].second > runOf[k].first && (k == start || runOf[k].first >= runOf[k - 1].first);
        for (size_t k = start; k < end; ++k) sure[k] = ordered;
        start = end + 1;
    }
    std::vector<int> heights(glyphs.size(), -1);
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const auto [a, b] = runOf[k];
        if (b <= a || !sure[k] || std::count(runOf.begin(), runOf.end(), runOf[k]) != 1) continue;
        const auto [top, bottom] = inkRowsBetween(ink, a, b);
        if (top >= 0) heights[k] = bottom - top + 1;
    }
    std::vector<int> capitals;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const char c = letterOf(glyphs[k]);
        if (capital(c) && c != 'J' && c != 'Q' && heights[k] > 0) capitals.push_back(heights[k]);
    }
    if (capitals.empty()) return;
    std::nth_element(capitals.begin(), capitals.begin() + std::ptrdiff_t(capitals.size() / 2), capitals.end());
    const double capHeight = capitals[capitals.size() / 2];
    if (capHeight < 6) return;
    std::vector<size_t> raised;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const char c = letterOf(glyphs[k]);
        const bool besideCapital = (k > 0 && capital(letterOf(glyphs[k - 1])) && heights[k - 1] > 0) ||
                                   (k + 1 < glyphs.size() && capital(letterOf(glyphs[k + 1])) && heights[k + 1] > 0);
        if (c != '\0' && std::strchr("cosuvwxz", c) && besideCapital && heights[k] >= 0.92 * capHeight)
            raised.push_back(k);
    }
    for (size_t k : raised) {
        const char upper[2] = {static_cast<char>(letterOf(glyphs[k]) - 'a' + 'A'), 0};
        if (const int32_t index = entryIndex(dictionary, upper); index >= 0) glyphs[k].index = index;
    }
}
} // namespace

void restoreCapitals(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty()) return;
    const cv::Mat ink = inkMask(line);
    raiseCapitalShapes(glyphs, dictionary, ink);
    std::vector<uint8_t> inked(static_cast<size_t>(ink.cols), 0);
    for (int y = 0; y < ink.rows; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        for (int x = 0; x < ink.cols; ++x) inked[static_cast<size_t>(x)] |= m[x];
    }
    // The runs of inked columns, left to right.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < ink.cols;) {
        if (!inked[static_cast<size_t>(x)]) {
            ++x;
            continue;
        }
        const int a = x;
        while (x < ink.cols && inked[static_cast<size_t>(x)]) ++x;
        runs.emplace_back(a, x);
    }
    const int32_t space = entryIndex(dictionary, " ");
    auto letterOf = [&dictionary](const Glyph &g) {
        const std::string &e = dictionary[static_cast<size_t>(g.index)];
        return e.size() == 1 ? e[0] : '\0';
    };
    auto capital = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // Small letters without ascender or descender: their tops stand at the
    // x-height, well under a capital's.
    auto xLetter = [](char c) { return c != '\0' && std::strchr("acemnorsuvwxz", c) != nullptr; };
    // Each glyph's ink, where its word's runs of columns are one to a glyph
    // (letters that touch leave the word unmeasured).
    struct Ink {
        int top = -1, bottom = -1;
    };
    std::vector<Ink> inks(glyphs.size());
    for (size_t start = 0; start < glyphs.size();) {
        if (glyphs[start].index == space) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < glyphs.size() && glyphs[end].index != space) ++end;
        const double from = start > 0 ? glyphs[start - 1].center : -1.0;
        const double to = end < glyphs.size() ? glyphs[end].center : double(ink.cols) + 1;
        std::vector<std::pair<int, int>> own;
        for (const auto &run : runs)
            if (run.first > from && run.second <= to) own.push_back(run);
        // As many runs as glyphs is not enough: a quote's two ticks beside
        // two letters that touch ("ct" in a scan's serif face) give the count
        // too, and every height would be the next glyph's. Each glyph's run
        // is the one nearest where the model read it.
        auto nearest = [&own](double center) {
            size_t best = 0;
            double bestDistance = std::numeric_limits<double>::infinity();
            for (size_t r = 0; r < own.size(); ++r) {
                const double distance = std::max({0.0, own[r].first - center, center - own[r].second});
                if (distance < bestDistance) best = r, bestDistance = distance;
            }
            return best;
        };
        bool matched = own.size() == end - start;
        for (size_t k = start; matched && k < end; ++k) matched = nearest(glyphs[k].center) == k - start;
        if (matched)
            for (size_t k = start; k < end; ++k) {
                const auto [top, bottom] = inkRowsBetween(ink, own[k - start].first, own[k - start].second);
                inks[k] = {top, bottom};
            }
        start = end;
    }
    // Heights, not tops: a line cut out along a slanted box rises or falls
    // along its length.
    std::vector<int> capitalHeights;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const char c = letterOf(glyphs[k]);
        if (capital(c) && c != 'J' && c != 'Q' && inks[k].top >= 0)
            capitalHeights.push_back(inks[k].bottom - inks[k].top + 1);
    }
    if (capitalHeights.empty()) return;
    std::nth_element(capitalHeights.begin(),
                     capitalHeights.begin() + static_cast<std::ptrdiff_t>(capitalHeights.size() / 2),
                     capitalHeights.end());
    const double capHeight = capitalHeights[capitalHeights.size() / 2];
    if (capHeight < 6) return;
    // A capital "I" and a small "l" are one stem; the small one reaches the
    // ascender, above the capitals. An "I" a pixel or more taller than the
    // line's other capitals and digits is an "l" ("ls(1)").
    std::vector<int> otherHeights;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const char c = letterOf(glyphs[k]);
        if (capital(c) && c != 'I' && c != 'J' && c != 'Q' && inks[k].top >= 0)
            otherHeights.push_back(inks[k].bottom - inks[k].top + 1);
    }
    if (!otherHeights.empty()) {
        std::nth_element(otherHeights.begin(), otherHeights.begin() + std::ptrdiff_t(otherHeights.size() / 2),
                         otherHeights.end());
        const double others = otherHeights[otherHeights.size() / 2];
        const int32_t small = entryIndex(dictionary, "l");
        for (size_t k = 0; k < glyphs.size() && small >= 0; ++k)
            if (letterOf(glyphs[k]) == 'I' && inks[k].top >= 0 &&
                inks[k].bottom - inks[k].top + 1 >= others + std::max(1.0, 0.03 * others))
                glyphs[k].index = small;
    }
    // How high a small letter stands, as a share of the capitals' height.
    auto height = [&](size_t k) { return (inks[k].bottom - inks[k].top + 1) / capHeight; };
    for (size_t start = 0; start < glyphs.size();) {
        size_t end = start;
        while (end < glyphs.size() && isLatinLetter(dictionary[static_cast<size_t>(glyphs[end].index)])) ++end;
        if (end == start) {
            ++start;
            continue;
        }
        int capitals = 0, small = 0, tall = 0, others = 0, tallOthers = 0;
        for (size_t k = start; k < end; ++k) {
            const char c = letterOf(glyphs[k]);
            if (c >= 'A' && c <= 'Z') ++capitals;
            if (c < 'a' || c > 'z' || inks[k].top < 0) continue;
            // A descender makes a small letter as tall as a capital ("gRPC").
            const bool standsTall = height(k) >= 0.92 && !std::strchr("gjpqy", c);
            if (xLetter(c))
                ++small, tall += standsTall;
            else
                ++others, tallOthers += standsTall;
        }
        // A word in capitals read partly or wholly small: its small letters
        // stand as tall as the line's capitals, two of them at least or one
        // among more capitals than others. A lone small letter with an
        // ascender among three capitals or more ("MOSt") is a capital when it
        // stands as tall.
        const bool mostlyCapitals = capitals > 0 && 2 * capitals >= int(end - start);
        const bool lastOfCapitals = small == 0 && others == 1 && tallOthers == 1 && capitals >= 3;
        if ((tall == small && (small >= 2 || (small == 1 && mostlyCapitals))) || lastOfCapitals)
            for (size_t k = start; k < end; ++k) {
                const char c = letterOf(glyphs[k]);
                if (c < 'a' || c > 'z') continue;
                const char upper[2] = {static_cast<char>(c - 'a' + 'A'), 0};
                if (const int32_t index = entryIndex(dictionary, upper); index >= 0) glyphs[k].index = index;
            }
        start = end;
    }
}

std::optional<LineText> lineTextOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    LineText line;
    float sum = 0;
    for (const auto &g : glyphs) {
        const std::string &glyph = g.sign ? std::string(g.sign) : dictionary.at(g.index);
        line.text += glyph;
        sum += g.score;
        if ((isDigit(glyph) || isLatinLetter(glyph)) && (line.digitConfidence < 0 || g.score < line.digitConfidence))
            line.digitConfidence = g.score;
    }
    line.confidence = glyphs.empty() ? 0.0f : sum / static_cast<float>(glyphs.size());
    if (line.text.empty()) return std::nullopt;
    if (!isValidUtf8(line.text) || !std::isfinite(line.confidence)) throw OcrFailure("Invalid recognition text");
    return line;
}

namespace {

struct RereadContext {
    Model *recognition;
    const Dictionary *dictionary;
    const cv::Mat *line;
};

std::vector<Glyph> rereadColumns(void *context, int start, int end) {
    auto *c = static_cast<RereadContext *>(context);
    cv::Mat window = (*c->line)(cv::Range::all(), cv::Range(start, end));
    return readGlyphs(*c->recognition, *c->dictionary, window);
}

// The most a closing bracket alone is wide for its height: Liberation
// Sans's ")" at 16 px is 4 columns by 15 rows, the whole ring 10.
constexpr double kHalfRing = 0.4;

// A pair of brackets with nothing between them at a word's end ("crop()",
// "init()") is drawn in many faces as one ring, which the recogniser reads
// as one bracket alone, a capital "O" or "Q", a zero, or a stem and a
// bracket ("l)", "(l"); at the smallest sizes the ring touches the letter
// before it. Where the line ends in one or two such glyphs straight after a
// small letter, and the ink after that letter reaches below the baseline as
// brackets do, the line is read again with the ring parted from the letter
// and at its thinnest column by a quarter of the letters' height each:
// where the ring then reads as two glyphs, an opening one ("(", or a stem
// the parted half still looks like) and a closing one (")", or the "}" it
// is taken for), the pair "()" takes the place of those glyphs.
void repairEmptyBrackets(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &read,
                         Model &recognition) {
    if (glyphs.size() < 2 || read.empty()) return;
    const auto entry = [&dictionary](const Glyph &g) -> const std::string & {
        return dictionary[static_cast<size_t>(g.index)];
    };
    const auto any = [](const std::string &e, std::initializer_list<const char *> of) {
        return std::any_of(of.begin(), of.end(), [&e](const char *o) { return e == o; });
    };
    // A closing bracket alone is the ring's only where none opened before it.
    const bool opened = std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return entry(g) == "("; });
    const bool braced = std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) { return entry(g) == "{"; });
    const auto ringLike = [&](const Glyph &g) {
        return (entry(g) == ")" && !opened) || (entry(g) == "}" && !braced) ||
               any(entry(g), {"(", "O", "Q", "0", "o", "\xCE\xA9"});
    };
    const auto stemLike = [&](const Glyph &g) { return any(entry(g), {"l", "I", "1", "|"}); };
    size_t tail = glyphs.size();
    bool ring = false;
    while (tail > 0 && glyphs.size() - tail < 2 && (ringLike(glyphs[tail - 1]) || stemLike(glyphs[tail - 1]))) {
        ring = ring || ringLike(glyphs[tail - 1]);
        --tail;
    }
    if (!ring || tail == glyphs.size() || tail == 0) return;
    const std::string &last = entry(glyphs[tail - 1]);
    if (!(last.size() == 1 && std::islower(static_cast<unsigned char>(last[0])))) return;
    // An underline would join the word's letters and the ring.
    const cv::Mat line = withoutRules(read);
    const cv::Mat mask = inkMask(line);
    const std::vector<uint8_t> ink = inkColumns(line);
    // Where the letter ends: the first paper column after its centre, or
    // where it touches the ring, the column of least ink before the ring's
    // first glyph.
    const int from = std::clamp(static_cast<int>(std::ceil(glyphs[tail - 1].center)), 0, line.cols);
    const int until = std::clamp(static_cast<int>(std::ceil(glyphs[tail].center)), from, line.cols);
    int start = from;
    while (start < until && ink[static_cast<size_t>(start)]) ++start;
    // A blank with under three columns of ink after it parts the ring's
    // halves: the letter touches the ring before it.
    int inkAfter = 0;
    for (int x = start; x < line.cols; ++x) inkAfter += ink[static_cast<size_t>(x)];
    int limit = start >= until || inkAfter >= 3 ? until : start;
    bool touching = start >= until || inkAfter < 3;
    // A blank found inside the ring (its halves apart, the letter touching
    // its opening one) leaves only the closing half after it, far narrower
    // than it is tall.
    if (!touching) {
        int first = start, lastInk = line.cols - 1, top = line.rows, bottom = -1;
        while (first < line.cols && !ink[static_cast<size_t>(first)]) ++first;
        while (lastInk > first && !ink[static_cast<size_t>(lastInk)]) --lastInk;
        for (int y = 0; y < mask.rows; ++y)
            if (first < line.cols && cv::countNonZero(mask.row(y).colRange(first, lastInk + 1)) > 0)
                top = std::min(top, y), bottom = y;
        if (bottom >= top && lastInk - first + 1 < kHalfRing * (bottom - top + 1)) touching = true, limit = start;
    }
    // The ring begins by the first column reaching two rows above the small
    // letters' tops (their middle top), which a letter touching it does not.
    std::vector<int> tops;
    const auto topOf = [&mask](int x) {
        for (int y = 0; y < mask.rows; ++y)
            if (mask.at<uint8_t>(y, x)) return y;
        return mask.rows;
    };
    for (int x = 0; x < from; ++x)
        if (ink[static_cast<size_t>(x)]) tops.push_back(topOf(x));
    if (touching && !tops.empty()) {
        std::nth_element(tops.begin(), tops.begin() + std::ptrdiff_t(tops.size() / 2), tops.end());
        const int letterTop = tops[tops.size() / 2];
        for (int x = from + 1; x < limit; ++x)
            if (topOf(x) <= letterTop - 2) {
                limit = x + 1;
                break;
            }
    }
    if (touching) {
        int least = line.rows + 1;
        for (int x = from + 1; x < limit; ++x) {
            const int inked = cv::countNonZero(mask.col(x));
            if (inked <= least) least = inked, start = x;
        }
        if (least > line.rows) return;
    }
    if (start >= line.cols - 2) return;
    // The ring: the ink after the letter to the line's last ink, parted at
    // its thinnest column near its middle.
    int a = start + (touching ? 1 : 0);
    while (a < line.cols && !ink[static_cast<size_t>(a)]) ++a;
    int b = line.cols;
    while (b > a && !ink[static_cast<size_t>(b - 1)]) --b;
    if (b - a < 3) return;
    int middle = -1, least = line.rows + 1;
    for (int x = a + (b - a) / 3; x <= b - 1 - (b - a) / 3; ++x) {
        const int inked = cv::countNonZero(mask.col(x));
        if (inked < least) least = inked, middle = x;
    }
    if (middle < 0) return;
    // Brackets reach below the letters' baseline, where a round letter or a
    // zero ("Sato", "eth0") stands on it: the baseline is the lowest row
    // the line before it inks along a third of its most inked row.
    std::vector<int> rowInk(size_t(line.rows), 0);
    int most = 0, baseline = -1, ringBottom = -1;
    for (int y = 0; y < line.rows; ++y) {
        rowInk[size_t(y)] = cv::countNonZero(mask.row(y).colRange(0, start));
        most = std::max(most, rowInk[size_t(y)]);
        if (cv::countNonZero(mask.row(y).colRange(a, b)) > 0) ringBottom = y;
    }
    for (int y = 0; y < line.rows; ++y)
        if (most > 0 && 3 * rowInk[size_t(y)] >= most) baseline = y;
    if (baseline < 0 || ringBottom <= baseline) return;
    int textRows = 0;
    letterInkColumns(line, &textRows);
    const int gap = std::max(2, int(std::lround(0.25 * textRows)));
    // Paper to part with: the blank after the letter, or where the letter
    // touches the ring, the line's first column without ink.
    const auto paper = std::find(ink.begin(), ink.end(), uint8_t(0));
    if (paper == ink.end()) return;
    const int blank = touching ? int(paper - ink.begin()) : start;
    std::vector<int> cuts;
    if (touching) cuts.push_back(start);
    cuts.push_back(middle);
    cv::Mat parted(line.rows, line.cols + gap * int(cuts.size()), line.type());
    int to = 0, at = 0;
    for (int cut : cuts) {
        line(cv::Range::all(), cv::Range(at, cut)).copyTo(parted(cv::Range::all(), cv::Range(to, to + cut - at)));
        to += cut - at;
        for (int x = 0; x < gap; ++x) line.col(blank).copyTo(parted.col(to++));
        at = cut;
    }
    line(cv::Range::all(), cv::Range(at, line.cols)).copyTo(parted(cv::Range::all(), cv::Range(to, parted.cols)));
    const std::vector<Glyph> whole = readGlyphs(recognition, dictionary, parted);
    // After a Latin letter a full-width bracket is the ASCII one: the
    // dictionary holds both, and the parted ring's halves stand wide apart.
    const int32_t open = dictionary.indexOf("("), close = dictionary.indexOf(")");
    if (open < 0 || close < 0) return;
    const double ringFrom = start + (touching ? gap : 0);
    std::vector<Glyph> reread;
    for (const Glyph &g : whole)
        if (g.center >= ringFrom - 0.5 && entry(g) != " ") reread.push_back(g);
    // The letter before, where the ring touches it, may be read again on
    // the part of it the cut left with the ring ("t" of "init()").
    if (reread.size() == 3 && reread[0].index == glyphs[tail - 1].index) reread.erase(reread.begin());
    if (reread.size() != 2) return;
    const bool pair = any(entry(reread[0]), {"(", "\xEF\xBC\x88"}) && any(entry(reread[1]), {")", "\xEF\xBC\x89"});
    // Halves read as stems or braces are the pair only where the ring reaches
    // well below the baseline (two rows), as a round letter's or a zero's
    // antialiased foot never does.
    const bool lookalikes = ringBottom >= baseline + 2 &&
                            any(entry(reread[0]), {"(", "\xEF\xBC\x88", "l", "I", "1", "|", "{", "["}) &&
                            any(entry(reread[1]), {")", "\xEF\xBC\x89", "}", "]"});
    if (!pair && !lookalikes) return;
    reread[0].index = open;
    reread[1].index = close;
    glyphs.resize(tail);
    // Back to the columns of the line as it was read.
    for (Glyph g : reread) {
        double shift = 0;
        for (int cut : cuts)
            if (g.center > cut + shift) shift += gap;
        g.center = std::max(double(a), g.center - shift);
        glyphs.push_back(g);
    }
}

} // namespace

void closeOpenBrackets(std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    const int32_t round[2] = {dictionary.indexOf("("), dictionary.indexOf(")")},
                  brace[2] = {dictionary.indexOf("{"), dictionary.indexOf("}")};
    if (round[0] < 0 || round[1] < 0 || brace[0] < 0 || brace[1] < 0) return;
    std::vector<int32_t> open;
    for (Glyph &g : glyphs) {
        if (g.sign) continue;
        if (g.index == round[0] || g.index == brace[0]) {
            open.push_back(g.index);
            continue;
        }
        if (g.index != round[1] && g.index != brace[1]) continue;
        const int32_t own = g.index == round[1] ? round[0] : brace[0];
        if (open.empty()) continue;
        // Only a round one's closing half is taken from the pairing: where
        // a brace meets a round closing one ("{x)"), either may be misread.
        if (open.back() == round[0] && own == brace[0] && std::find(open.begin(), open.end(), own) == open.end())
            g.index = round[1];
        if (g.index == (open.back() == round[0] ? round[1] : brace[1])) open.pop_back();
    }
}

void dropKanaPastInk(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.empty() || line.empty()) return;
    const int32_t cp = singleCodePoint(dictionary[size_t(glyphs.back().index)]);
    if (!isKana(cp) || isKanaMark(cp)) return;
    int textRows = 0;
    const std::vector<uint8_t> ink = letterInkColumns(line, &textRows);
    const auto last = std::find(ink.rbegin(), ink.rend(), uint8_t(1));
    if (last == ink.rend() || textRows < 1) return;
    const double lastInk = double(ink.rend() - last - 1);
    if (glyphs.back().center > lastInk + 0.5 * textRows) glyphs.pop_back();
}

namespace {
// A kana's strokes stand within half the letters' height of its centre; a
// letter of its own beside it has its middle a cell away.
constexpr double kOwnStrokeReach = 0.5;
} // namespace

void dropKanaReadOnTheLetterBefore(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (line.empty() || glyphs.size() < 2) return;
    const auto kanaLetter = [&](const Glyph &g) {
        const int32_t cp = g.sign ? -1 : dictionary.codePoint(g.index);
        return isKana(cp) && !isKanaMark(cp);
    };
    int textRows = 0, lastInk = -1;
    std::vector<std::pair<int, int>> runs;
    for (size_t k = glyphs.size() - 1; k > 0; --k) {
        const Glyph &g = glyphs[k], &before = glyphs[k - 1];
        if (!kanaLetter(g) || !kanaLetter(before) || !(g.score < kDoubtedStroke) || !(before.score >= kFairKana))
            continue;
        if (textRows == 0) runs = inkRunsOf(letterInkColumns(line, &textRows));
        if (textRows < 1) return;
        if (g.center - before.center >= kKanaRepeatReach * textRows) continue;
        // A letter read early has ink of its own: a run whose middle lies
        // nearer it than the glyphs beside ("プ" of "オプション" read near "オ").
        // A run within the letter before's own cell is one of its strokes
        // (the right one of "ル", read again as "レ").
        const bool ownInk = std::any_of(runs.begin(), runs.end(), [&](const auto &r) {
            const double middle = (r.first + r.second) / 2.0, near = std::abs(middle - g.center);
            if (std::abs(middle - before.center) < kOwnStrokeReach * textRows) return false;
            return near < std::abs(middle - before.center) &&
                   (k + 1 == glyphs.size() || near < std::abs(middle - glyphs[k + 1].center));
        });
        // Nor may it leave a kana's cell unread before the next glyph or
        // the ink's end.
        if (textRows > 0 && lastInk < 0) lastInk = runs.empty() ? 0 : runs.back().second;
        const double next = k + 1 < glyphs.size() ? glyphs[k + 1].center : double(lastInk);
        if (ownInk || next - before.center >= kStrokeCellLeft * textRows) continue;
        // One letter read plain, then with its mark ("フプ", "シジ"): the
        // mark is ink the plain reading left out, and the marked one stays.
        const auto plain = [](int32_t cp) {
            return isSemiVoicedKana(cp) ? cp - 2 : isVoicedKana(cp) && cp != 0x3094 && cp < 0x30F7 ? cp - 1 : cp;
        };
        const int32_t cp = dictionary.codePoint(g.index), was = dictionary.codePoint(before.index);
        if (plain(cp) == was && cp != was) glyphs[k - 1].index = g.index;
        glyphs[k - 1].lastFrame = g.lastFrame;
        glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

namespace {
// Signs the model reads a voicing mark as, and a ring as, when it reads the
// mark once more beside its kana.
bool readsAsVoicingMark(int32_t cp) {
    return cp == '"' || cp == '`' || cp == '\'' || cp == 0x2018 || cp == 0x2019 || cp == 0x201C || cp == 0x201D ||
           cp == 0xFF02 || cp == 0xFF40 || cp == 0x309B || cp == 0xFF9E;
}
bool readsAsRing(int32_t cp) {
    return cp == 0xB0 || cp == 0xBA || cp == 0x2DA || cp == 0x309C || cp == 0xFF9F;
}
} // namespace

namespace {
// The long-vowel mark is a bar about as long as a kana is wide; a hyphen is
// under half that. Its ink is no taller than this share of the letters.
constexpr double kLongMarkLength = 0.6, kLongMarkThickness = 0.3;
} // namespace

void readLongBarsAfterKatakanaAsTheMark(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty()) return;
    const int32_t mark = dictionary.indexOf("\u30FC");
    if (mark <= 0) return;
    const auto codePoint = [&](const Glyph &g) { return g.sign ? -1 : dictionary.codePoint(g.index); };
    const auto dash = [&](const Glyph &g) { return !g.sign && dictionary[size_t(g.index)] == "-"; };
    int textRows = 0;
    std::vector<std::pair<int, int>> runs;
    cv::Mat ink;
    for (size_t k = 1; k < glyphs.size(); ++k) {
        if (!dash(glyphs[k]) || !isKatakanaLetter(codePoint(glyphs[k - 1]))) continue;
        // The dashes read on one bar ("ユ--ザ") are one mark.
        size_t last = k;
        while (last + 1 < glyphs.size() && dash(glyphs[last + 1])) ++last;
        // A hyphen joins what follows: figures, letters, a kana word's end
        // only where the line or a space follows.
        if (last + 1 < glyphs.size()) {
            const int32_t next = codePoint(glyphs[last + 1]);
            if (!isKana(next) && next != ' ' && next != 0x3000) continue;
        }
        if (runs.empty()) {
            runs = inkRunsOf(letterInkColumns(line, &textRows));
            ink = inkMask(line);
        }
        if (textRows < 1) return;
        // The bar: the one run under the dashes, clear of the kana before.
        const auto under = [&](const std::pair<int, int> &r) {
            return r.first <= glyphs[last].center + 0.25 * textRows && r.second >= glyphs[k].center - 0.25 * textRows &&
                   r.first > glyphs[k - 1].center;
        };
        const auto bar = std::find_if(runs.begin(), runs.end(), under);
        if (bar == runs.end() || std::any_of(bar + 1, runs.end(), under)) continue;
        const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(bar->first, bar->second + 1)));
        if (box.width < kLongMarkLength * textRows || box.height > kLongMarkThickness * textRows) continue;
        glyphs[k].index = mark;
        glyphs[k].lastFrame = glyphs[last].lastFrame;
        glyphs.erase(glyphs.begin() + std::ptrdiff_t(k + 1), glyphs.begin() + std::ptrdiff_t(last + 1));
    }
}

void dropMarksReadAgain(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    if (glyphs.size() < 2 || line.empty()) return;
    const auto codePoint = [&](const Glyph &g) { return g.sign ? -1 : dictionary.codePoint(g.index); };
    std::vector<std::pair<int, int>> runs;
    bool dropped = false;
    for (size_t k = glyphs.size() - 1; k > 0; --k) {
        const int32_t sign = codePoint(glyphs[k]), kana = codePoint(glyphs[k - 1]);
        if (!(readsAsVoicingMark(sign) && isVoicedKana(kana)) && !(readsAsRing(sign) && isSemiVoicedKana(kana)))
            continue;
        // What follows is the word's next kana or nothing: a quote closing
        // a word stands before a space or other script.
        if (k + 1 < glyphs.size() && !isKana(codePoint(glyphs[k + 1]))) continue;
        if (runs.empty()) runs = inkRunsOf(letterInkColumns(line));
        // No ink of its own: none begins between the kana and the sign.
        const double from = glyphs[k - 1].center, to = glyphs[k].center;
        if (std::any_of(runs.begin(), runs.end(), [&](const auto &r) { return r.first > from && r.first <= to; }))
            continue;
        glyphs.erase(glyphs.begin() + std::ptrdiff_t(k));
        dropped = true;
    }
    // The sign stood between the kana and the letters that tell its script
    // ("べ"ータ"): read with them now.
    if (dropped) readTwinKanaInTheirScript(glyphs, dictionary);
}

void trimSpaces(std::vector<Glyph> &glyphs, const Dictionary &dictionary) {
    auto isSpace = [&dictionary](const Glyph &g) { return dictionary[static_cast<size_t>(g.index)] == " "; };
    size_t first = 0, last = glyphs.size();
    while (first < last && isSpace(glyphs[first])) ++first;
    while (last > first && isSpace(glyphs[last - 1])) --last;
    if (first == 0 && last == glyphs.size()) return;
    glyphs = std::vector<Glyph>(glyphs.begin() + static_cast<std::ptrdiff_t>(first),
                                glyphs.begin() + static_cast<std::ptrdiff_t>(last));
}

// The detector's box around a short line reaches far above and below its
// letters (29 rows for 13 px text), and the recogniser then sees them at half
// the scale it was trained at, where doubled dashes and "l"s run into one and
// spaces close. In training the crops reached a twentieth to a third of the
// letters' size past their ink: a crop 1.4 times the ink's height or more is
// cut to the ink with 0.15 of its height above and below, never under half
// of the crop.
constexpr double kLooseCrop = 1.4, kInkMargin = 0.15, kShortestFit = 0.5;
constexpr int kSmallestFittedInk = 10;
// Letters under ten rows in a box over twice their height (9 px text whose
// box is 20 rows, its ink 6) are seen at a fraction of their scale, a digit
// on a frame and a half: two zeros, or two "t"s, run into one frame and are
// read once, "=" is read "-". Such a crop is cut to 1.6 times the ink's
// height around it, a room that still tells "I" from "l". Ink that is mostly rules (an
// icon's bars, an "=" alone) and a character or two alone (ink under 3 of
// its heights wide in under three runs of columns: "ヨコ", which reads by
// its room, not "ls(1)") keep theirs.
constexpr double kSmallLettersLooseCrop = 2.08, kSmallLettersRoom = 1.6, kSmallLettersShortest = 3;

// A screen's lines lie level, and most of the detector's boxes around them
// too, but a short line's box often leans (an underline running on past the
// letters, a bracket's foot at one end): cut along it, letters and rule slant
// across the crop, the rule no longer parts the words, and the model reads
// tilted letters. Where three quarters of a page's boxes (three at least)
// lie level, a box leaning by under a tenth is cut level; a page leaning as
// a whole (a scan) is left as it is.
constexpr size_t kLevelPageLines = 3;
constexpr double kLevelSlope = 0.1;
// A short underlined word's box leans more: its rule runs on past a word of
// a few letters (a slope of 0.12-0.2 at 12 px).
constexpr double kUnderlinedSlope = 0.25;

// Rows from the line's first row of letters to its last: a row inked along
// most of the inked columns is a rule (an underline), not a letter's.
int letterRowsOf(const cv::Mat &line) {
    const cv::Mat ink = inkMask(line);
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_MAX);
    const int span = cv::countNonZero(columns);
    int top = -1, bottom = -1;
    for (int y = 0; y < ink.rows; ++y) {
        const int inked = cv::countNonZero(ink.row(y));
        if (inked == 0 || inked >= 0.85 * span) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    return top < 0 ? 0 : bottom - top + 1;
}

cv::Mat centredOnInk(const cv::Mat &line, double room);

namespace {
// Runs of columns holding letters' ink: rows inked along most of the ink's
// span (an underline, an icon's bars) are left out.
int letterColumnRuns(const cv::Mat &ink) {
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_MAX);
    const int span = cv::countNonZero(columns);
    std::vector<uint8_t> letters(size_t(ink.cols), 0);
    for (int y = 0; y < ink.rows; ++y) {
        if (cv::countNonZero(ink.row(y)) >= 0.85 * span) continue;
        const uint8_t *m = ink.ptr<uint8_t>(y);
        for (int x = 0; x < ink.cols; ++x) letters[size_t(x)] |= m[x];
    }
    return int(inkRunsOf(letters).size());
}

// The crop of letters under ten rows (`inkRows` of `ink`) in a box over twice
// their height, in a room of their own; empty where the crop stays.
cv::Mat smallLettersInRoom(const cv::Mat &line, const cv::Mat &ink, int inkRows) {
    if (line.rows < kSmallLettersLooseCrop * inkRows || letterRowsOf(line) * 2 < inkRows ||
        (cv::boundingRect(ink).width < kSmallLettersShortest * inkRows && letterColumnRuns(ink) < 3))
        return {};
    const cv::Mat centred = centredOnInk(line, std::max(kSmallLettersRoom, kShortestFit * line.rows / inkRows));
    return centred.empty() || modelWidthOf(centred) < kShortLine ? cv::Mat() : centred;
}
} // namespace

cv::Mat fittedToInk(const cv::Mat &line, bool *inRoom) {
    if (inRoom) *inRoom = false;
    const cv::Mat ink = inkMask(line);
    int top = -1, bottom = -1;
    for (int y = 0; y < ink.rows; ++y)
        if (cv::countNonZero(ink.row(y)) > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    // Ink at the crop's edge may be a neighbouring line's, or this line's cut
    // short: either way its rows say nothing of the letters' height.
    if (top <= 0 || bottom >= ink.rows - 1) return line;
    const int inkRows = bottom - top + 1;
    // Under ten rows of ink the model tells "I" from "l" and small letters
    // from capitals by the room around them: cut tight, "Item" read "ltem"
    // and "ocrw" "oCrW". In a box over twice their height it sees them
    // too small to part ("00" read "0"): they keep a room of their own.
    if (inkRows < kSmallestFittedInk) {
        const cv::Mat room = smallLettersInRoom(line, ink, inkRows);
        if (inRoom) *inRoom = !room.empty();
        return room.empty() ? line : room;
    }
    if (line.rows < kLooseCrop * inkRows) return line;
    const int margin = static_cast<int>(std::lround(kInkMargin * inkRows));
    int first = std::max(0, top - margin), last = std::min(line.rows, bottom + 1 + margin);
    // Never under half of the crop, however little ink it holds.
    const int floor = static_cast<int>(std::ceil(kShortestFit * line.rows));
    while (last - first < floor) {
        if (first > 0) --first;
        if (last - first < floor && last < line.rows) ++last;
    }
    if (first == 0 && last == line.rows) return line;
    // A character or two alone (a gutter's line number, an "=") reads by the
    // room around it: taller, a "5" read as the full-width one.
    if (modelWidthOf(line(cv::Range(first, last), cv::Range::all())) < kShortLine) return line;
    return line(cv::Range(first, last), cv::Range::all()).clone();
}

// A line with ink the model read as nothing at all: at 9-16 px a short line of
// kana fitted to its ink, or its detector's box sitting below its letters,
// read blank whole ("ショップ"), where more room around the same letters reads
// them. It is read again centred on its ink, 1.6, then 2 and 2.4 times the
// ink's height tall, the paper at its edges carried on.
constexpr std::array<double, 3> kBlankReadRooms{1.6, 2.0, 2.4};
// The score under which a lone glyph is taken for a mark, not text.
constexpr float kDoubtfulLone = 0.5f;
constexpr double kWidestGlyph = 1.4, kNarrowestFullWidth = 0.8;

// Whether the model read nothing on ink wider than two of its heights (a
// word, not a mark): no glyph but spaces, or a lone glyph it doubts (the
// text is then left out as a lone mark).
bool readAsNothing(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    const size_t read = glyphsRead(glyphs, dictionary);
    if (read > 1) return false;
    if (read == 1 && !std::any_of(glyphs.begin(), glyphs.end(), [&](const Glyph &g) {
            return g.score < kDoubtfulLone && dictionary[size_t(g.index)] != " " &&
                   dictionary[size_t(g.index)] != "\u3000";
        }))
        return false;
    const cv::Rect box = cv::boundingRect(inkMask(line));
    return box.height > 0 && box.width > 2 * box.height;
}

// Whether a reading is of kana or Han alone and holds as many glyphs as
// its ink: a full-width glyph is about as wide as the ink is tall, so glyphs
// more than 1.4 heights apart on average leave ink unread (an icon row read
// as two kana), and under 0.8 heights apart are more than the ink holds
// ("ヤヤマ"). Latin read on a second look is no surer than the blank was.
bool fullWidthReadingFillsInk(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    const cv::Rect box = cv::boundingRect(inkMask(line));
    if (box.height <= 0) return false;
    size_t fullWidth = 0;
    for (const Glyph &g : glyphs) {
        const int32_t cp = dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        if (!isJapaneseContext(cp) && !isKana(cp)) return false;
        fullWidth += isKanaMark(cp) ? 0 : 1;
    }
    return double(glyphsRead(glyphs, dictionary)) * kWidestGlyph * box.height >= box.width &&
           double(fullWidth) * kNarrowestFullWidth * box.height <= box.width;
}

// A word's ink ends at a blank past its last glyph read that is wider than
// the blanks between its letters: 1.5 times their middle one, and 0.45 of
// the ink's height at least (0.6 where the word has no other), as before an
// icon after a word ("カメラ ✓"). Kana stand 0.1-0.6 of their height apart.
constexpr double kWordInkBlank = 0.45, kLoneWordBlank = 0.6, kWiderBlank = 1.5;

int wordInkEnd(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line) {
    double lastRead = -1;
    for (const Glyph &g : glyphs)
        if (const int32_t cp = dictionary.codePoint(g.index); cp != ' ' && cp != 0x3000) lastRead = g.center;
    const cv::Rect box = cv::boundingRect(inkMask(line));
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line));
    if (lastRead < 0 || box.height <= 0 || runs.size() < 2) return line.cols;
    std::vector<int> blanks;
    for (size_t j = 1; j < runs.size(); ++j) blanks.push_back(runs[j].first - runs[j - 1].second);
    for (size_t j = 1; j < runs.size(); ++j) {
        if (runs[j].first <= lastRead) continue;
        std::vector<int> others;
        for (size_t o = 0; o < blanks.size(); ++o)
            if (o != j - 1) others.push_back(blanks[o]);
        const double blank = blanks[j - 1];
        bool wide = blank >= kLoneWordBlank * box.height;
        if (!others.empty()) {
            std::nth_element(others.begin(), others.begin() + std::ptrdiff_t(others.size() / 2), others.end());
            wide = blank >= kWordInkBlank * box.height && blank >= kWiderBlank * others[others.size() / 2];
        }
        if (wide) return runs[j - 1].second;
    }
    return line.cols;
}

// Where an icon stands past the first reading's last glyph: ink a sign (no
// letter, digit, kana or Han) was read on at any of the rooms tried, or
// filled ink. The first column of its ink, or the line's end.
int signAfterWord(const std::vector<Glyph> &first, const std::vector<std::pair<std::vector<Glyph>, cv::Mat>> &tried,
                  const Dictionary &dictionary, const cv::Mat &line) {
    double lastRead = -1, sign = line.cols;
    for (const Glyph &g : first)
        if (const int32_t cp = dictionary.codePoint(g.index); cp != ' ' && cp != 0x3000) lastRead = g.center;
    for (const auto &[reading, roomier] : tried)
        for (const Glyph &g : reading) {
            const std::string &entry = dictionary[size_t(g.index)];
            const int32_t cp = dictionary.codePoint(g.index);
            if (g.center <= lastRead || cp == ' ' || cp == 0x3000 || isLatinLetter(entry) || isDigit(entry) ||
                isKana(cp) || isJapaneseContext(cp))
                continue;
            sign = std::min(sign, g.center);
        }
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    const cv::Mat ink = inkMask(line);
    const int reach = std::max(1, int(std::lround(textRows / 7.0)));
    for (const auto &[from, to] : runs) {
        if (to <= lastRead) continue;
        // The run of ink the sign stands on, or the first one past it.
        if (to > sign) return std::max(from, int(std::ceil(lastRead)));
        // A filled sign (▶, ★) holds a square a seventh of the letters'
        // height wide on more than a few of its pixels; kana strokes are thin.
        if (from <= lastRead) continue;
        cv::Mat core;
        cv::erode(ink(cv::Rect(from, 0, to - from, ink.rows)), core,
                  cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
        if (cv::countNonZero(core) >= kUnreadKanaCore) return from;
    }
    return line.cols;
}

// Whether the model read fewer full-width glyphs than the ink of its word
// holds (the columns before `end`): a reading of kana or Han alone (or one
// glyph of any script) on ink more than 1.4 of its heights wide for each
// glyph read ("ヤ" for "ヤマ", "E" for "ヨコ").
bool kanaInkUnread(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line, int end) {
    const size_t read = glyphsRead(glyphs, dictionary);
    if (read < 1) return false;
    for (const Glyph &g : glyphs) {
        const int32_t cp = dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        if (read > 1 && !isJapaneseContext(cp) && !isKana(cp)) return false;
    }
    const cv::Mat word = line(cv::Range::all(), cv::Range(0, std::clamp(end, 1, line.cols)));
    const cv::Rect box = cv::boundingRect(inkMask(word));
    if (box.height <= 0 || box.width <= kWidestGlyph * double(read) * box.height) return false;
    // One wide glyph ("三", "✓", a cell's figure beside its border) is one
    // run of inked columns; glyphs left unread stand apart from those read.
    return inkRunsOf(letterInkColumns(word)).size() > read;
}

// The ink of a word's last glyphs the model left unread, read alone: at the
// end of a short line the model may see no glyph in ink it reads plainly
// with paper around it ("ヤ" for "ヤマ", "ショ" for "ショップ"). The runs of
// letters' ink before `end` that start past the last glyph read, when that
// reading is of kana alone, up to an icon set apart by a word space, cut out
// with paper of 0.4 of the ink's height on either side; `offset` gets the
// column of the line the cut's first column stands at; `context`, where
// given, gets the same cut begun at the last glyph read's ink instead. Empty
// where no such ink is.
constexpr double kTailPaper = 0.4, kTailCell = 0.8;

// The colour most of the line's paper (where `ink` holds none) has.
cv::Scalar paperColourOf(const cv::Mat &line, const cv::Mat &ink) {
    std::map<std::array<uint8_t, 4>, int> seen;
    std::array<uint8_t, 4> paper{255, 255, 255, 255};
    int most = 0;
    for (int y = 0; y < line.rows; ++y)
        for (int x = 0; x < line.cols; ++x) {
            if (ink.at<uint8_t>(y, x)) continue;
            std::array<uint8_t, 4> colour{};
            const uint8_t *p = line.ptr<uint8_t>(y) + size_t(x) * line.elemSize();
            std::copy(p, p + std::min<size_t>(4, line.elemSize()), colour.begin());
            if (const int n = ++seen[colour]; n > most) most = n, paper = colour;
        }
    return cv::Scalar(paper[0], paper[1], paper[2], paper[3]);
}

cv::Mat unreadTailOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line, int end,
                     int &offset, cv::Mat *context = nullptr, bool beforeSetApart = false) {
    double lastRead = -1;
    for (const Glyph &g : glyphs) {
        const int32_t cp = dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        if (!isKana(cp)) return {};
        lastRead = g.center;
    }
    if (lastRead < 0) return {};
    const std::vector<std::pair<int, int>> runs =
        inkRunsOf(letterInkColumns(line(cv::Range::all(), cv::Range(0, std::clamp(end, 1, line.cols)))));
    int first = -1, last = -1, lastGlyph = -1;
    for (const auto &[from, to] : runs) {
        if (from <= lastRead) {
            lastGlyph = from;
            continue;
        }
        if (first < 0) first = from;
        last = to;
    }
    if (first < 0 || lastGlyph < 0) return {};
    const cv::Rect box = cv::boundingRect(inkMask(line(cv::Range::all(), cv::Range(lastGlyph, last))));
    // The last glyph read holds a cell of its own before that ink: a kana's
    // strokes apart (the two of "ル") are no glyph after it.
    if (box.height <= 0 || first - lastGlyph < kTailCell * box.height) return {};
    // An icon set apart from the word by a word space is no glyph of it:
    // the cut ends before it.
    const cv::Mat ink = inkMask(line);
    const auto icon = [&](int from) {
        return closesPaperAsAnIcon(ink,
                                   cv::boundingRect(ink(cv::Range::all(), cv::Range(from, last))) + cv::Point(from, 0));
    };
    int before = lastGlyph;
    for (const auto &[from, to] : runs) {
        if (from >= first && from - before >= kIconSpace * box.height && icon(from)) {
            last = before;
            break;
        }
        before = to;
    }
    // Asked so, a sign one letter wide set apart at the cut's end goes too,
    // whatever its shape: an open one (an arrow round, a note) makes the
    // model read nothing on the kana beside it.
    if (beforeSetApart) {
        int start = -1, previous = lastGlyph;
        for (const auto &[from, to] : runs) {
            if (from >= first && to <= last && from - previous >= kIconSpace * box.height) start = from;
            previous = to;
        }
        if (start <= first || last - start > box.height) return {};
        last = std::max(first, [&] {
            int end = first;
            for (const auto &[from, to] : runs)
                if (to <= start) end = std::max(end, to);
            return end;
        }());
    }
    if (last <= first) return {};
    const cv::Mat word = line(cv::Range::all(), cv::Range(first, last));
    const int paper = std::max(2, int(std::lround(kTailPaper * box.height)));
    cv::Mat tail;
    const cv::Scalar colour = paperColourOf(line, ink);
    // Cut before such a sign the kana is read with paper above and below
    // too: its mark may reach the line's first row.
    const int rows = beforeSetApart ? paper : 0;
    cv::copyMakeBorder(word.clone(), tail, rows, rows, paper, paper, cv::BORDER_CONSTANT, colour);
    offset = first - paper;
    if (context)
        cv::copyMakeBorder(line(cv::Range::all(), cv::Range(lastGlyph, last)).clone(), *context, rows, rows, paper,
                           paper, cv::BORDER_CONSTANT, colour);
    return tail;
}

// A kana letter without its voicing mark: the letter the model may read
// for it where it barely sees the mark.
int32_t plainKanaLetter(int32_t cp) {
    if (cp == 0x3094) return 0x3046;
    if (cp == 0x30F4) return 0x30A6;
    if (cp >= 0x30F7 && cp <= 0x30FA) return cp - 8;
    if (isSemiVoicedKana(cp)) return cp - 2;
    if (isVoicedKana(cp)) return cp - 1;
    return cp;
}

// Whether the glyphs read first, spaces aside, stand in `fuller` in their
// order, each as itself or with another voicing mark ("ョブ" in "ジョプ").
bool keepsLetters(const std::vector<Glyph> &first, const std::vector<Glyph> &fuller, const Dictionary &dictionary) {
    size_t at = 0;
    for (const Glyph &g : first) {
        const int32_t cp = dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        while (at < fuller.size() && plainKanaLetter(dictionary.codePoint(fuller[at].index)) != plainKanaLetter(cp))
            ++at;
        if (at == fuller.size()) return false;
        ++at;
    }
    return true;
}

cv::Mat centredOnInk(const cv::Mat &line, double room) {
    const cv::Mat ink = inkMask(line);
    int top = -1, bottom = -1;
    for (int y = 0; y < ink.rows; ++y)
        if (cv::countNonZero(ink.row(y)) > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    // Ink at the edge may go on past the crop: no paper there to carry on.
    if (top <= 0 || bottom >= ink.rows - 1) return {};
    const int inkRows = bottom - top + 1, rows = static_cast<int>(std::lround(room * inkRows));
    const int first = (top + bottom + 1 - rows) / 2, last = first + rows;
    const int from = std::max(0, first), to = std::min(line.rows, last);
    cv::Mat out;
    cv::copyMakeBorder(line(cv::Range(from, to), cv::Range::all()), out, from - first, last - to, 0, 0,
                       cv::BORDER_REPLICATE);
    return out;
}

// A region leaning by under `slope`, cut level: a band through its middle
// as tall as it is, over all the columns it reaches, where the letters lie
// level inside the leaning band (or, `whole`, the band of all the rows it
// reaches). Nothing for a level region or a steeper one.
std::optional<Region> levelCut(const Region &region, double slope = kLevelSlope, bool whole = false) {
    const auto &crop = region.crop;
    if (std::abs(crop[1].y - crop[0].y) < 0.5f && std::abs(crop[3].x - crop[0].x) < 0.5f) return std::nullopt;
    const double dx = double(crop[1].x) - crop[0].x, dy = double(crop[1].y) - crop[0].y;
    // Only a line lying nearly level; one standing on end is turned as before.
    if (!(std::abs(dy) <= slope * std::abs(dx)) || dx <= 0) return std::nullopt;
    float left = crop[0].x, right = left, middle = 0;
    for (const cv::Point2f &p : crop) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        middle += p.y / 4;
    }
    const float half = float(std::hypot(double(crop[3].x) - crop[0].x, double(crop[3].y) - crop[0].y) / 2);
    float top = std::round(middle - half), bottom = top + std::round(2 * half);
    if (whole) {
        top = crop[0].y, bottom = top;
        for (const cv::Point2f &p : crop) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        top = std::floor(top), bottom = std::ceil(bottom);
    }
    Region out = region;
    out.crop = {cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom), cv::Point2f(left, bottom)};
    return out;
}

// Whether a row of the line is inked along all of its ink's columns, at
// least as long as the line is tall: a level rule under or through level
// letters (a link's underline), which a skewed scan's line never shows cut
// level, its rule leaning with its letters.
bool holdsALevelRule(const cv::Mat &line) {
    if (line.empty() || line.type() != CV_8UC3) return false;
    const cv::Mat ink = inkMask(line);
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_MAX);
    int first = -1, last = -1;
    for (int x = 0; x < columns.cols; ++x)
        if (columns.at<uint8_t>(0, x)) last = x, first = first < 0 ? x : first;
    const int span = last - first + 1;
    if (first < 0 || span < ink.rows) return false;
    for (int y = 0; y < ink.rows; ++y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        int run = 0, longest = 0;
        for (int x = first; x <= last; ++x) longest = std::max(longest, run = m[x] ? run + 1 : 0);
        if (longest * 10 >= span * 9) return true;
    }
    return false;
}

// Whether the line's first level rule (a row inked along nine tenths of its
// ink's columns) lies under letters, the row above it paper but for an
// eighth of those columns at most (descenders, a comma), and the row under
// it too inside the crop: an underline the rule remover takes out. A
// small cell's border its letters stand on, or a row cut at its letters'
// feet, shows their feet all along the row above.
bool ruleUnderLetters(const cv::Mat &line) {
    if (line.empty() || line.type() != CV_8UC3) return false;
    const cv::Mat ink = inkMask(line);
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_MAX);
    int first = -1, last = -1;
    for (int x = 0; x < columns.cols; ++x)
        if (columns.at<uint8_t>(0, x)) last = x, first = first < 0 ? x : first;
    const int span = last - first + 1;
    if (first < 0) return false;
    const auto ruled = [&](int y) {
        const uint8_t *m = ink.ptr<uint8_t>(y);
        int run = 0, longest = 0;
        for (int x = first; x <= last; ++x) longest = std::max(longest, run = m[x] ? run + 1 : 0);
        return longest * 10 >= span * 9;
    };
    bool lettersAbove = false;
    for (int y = 0; y < ink.rows; ++y) {
        if (!ruled(y)) {
            lettersAbove = lettersAbove || cv::countNonZero(ink.row(y)) > 0;
            continue;
        }
        // Paper under it too, as the rule remover wants it.
        int below = y;
        while (below < ink.rows && ruled(below)) ++below;
        return lettersAbove && y > 0 && 8 * cv::countNonZero(ink.row(y - 1)) <= span && below < ink.rows &&
               8 * cv::countNonZero(ink.row(below)) <= span;
    }
    return false;
}

std::vector<Region> levelledOnALevelPage(const std::vector<Region> &regions) {
    const auto level = [](const Region &r) {
        return std::abs(r.crop[1].y - r.crop[0].y) < 0.5f && std::abs(r.crop[3].x - r.crop[0].x) < 0.5f;
    };
    const size_t levelled = size_t(std::count_if(regions.begin(), regions.end(), level));
    std::vector<Region> out = regions;
    if (levelled < kLevelPageLines || levelled * 4 < regions.size() * 3) return out;
    for (Region &r : out)
        if (const std::optional<Region> cut = levelCut(r)) r = *cut;
    return out;
}

namespace {
// Ink still left unread past a reading of kana before `ends` (0: none
// looked for) is read alone, and what it reads as kana filling that ink is
// the word's last glyphs.
void readUnreadTails(std::vector<std::vector<Glyph>> &glyphs, const std::vector<cv::Mat> &lines,
                     const std::vector<int> &ends, Model &recognition, const Dictionary &dictionary) {
    std::vector<size_t> which;
    std::vector<cv::Mat> tails, contexts;
    std::vector<int> offsets;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (ends[i] <= 0 || !kanaInkUnread(glyphs[i], dictionary, lines[i], ends[i])) continue;
        int offset = 0;
        cv::Mat context;
        cv::Mat tail = unreadTailOf(glyphs[i], dictionary, lines[i], ends[i], offset, &context);
        if (tail.empty()) continue;
        which.push_back(i);
        tails.push_back(std::move(tail));
        contexts.push_back(std::move(context));
        offsets.push_back(offset);
    }
    if (which.empty()) return;
    std::vector<std::exception_ptr> failed(tails.size()), contextFailed(tails.size());
    std::vector<std::vector<Glyph>> readings = readGlyphsOfLines(recognition, dictionary, tails, &failed);
    std::vector<std::vector<Glyph>> withContext =
        readGlyphsOfLines(recognition, dictionary, contexts, &contextFailed, nullptr, true);
    const auto noSpaces = [&](std::vector<Glyph> &reading) {
        std::erase_if(reading, [&](const Glyph &g) {
            const int32_t cp = dictionary.codePoint(g.index);
            return cp == ' ' || cp == 0x3000;
        });
    };
    // A tail read as nothing may end at an icon set apart after the word that
    // closes no paper: the model then reads nothing on the kana before it
    // ("ジョ" for "ジョブ ↻"). It is read again cut before that sign.
    std::vector<size_t> again;
    std::vector<cv::Mat> shorter, shorterContexts;
    std::vector<int> shorterOffsets;
    const auto kanaOnly = [&](const std::vector<Glyph> &reading) {
        return std::all_of(reading.begin(), reading.end(),
                           [&](const Glyph &g) { return isKana(dictionary.codePoint(g.index)); });
    };
    for (size_t k = 0; k < which.size(); ++k) {
        std::vector<Glyph> reading = readings[k];
        noSpaces(reading);
        if (failed[k] || !reading.empty()) continue;
        int offset = 0;
        cv::Mat context;
        cv::Mat tail =
            unreadTailOf(glyphs[which[k]], dictionary, lines[which[k]], ends[which[k]], offset, &context, true);
        if (tail.empty()) continue;
        again.push_back(k);
        shorter.push_back(std::move(tail));
        shorterContexts.push_back(std::move(context));
        shorterOffsets.push_back(offset);
    }
    if (!again.empty()) {
        std::vector<std::exception_ptr> shorterFailed(again.size()), shorterContextFailed(again.size());
        std::vector<std::vector<Glyph>> reread = readGlyphsOfLines(recognition, dictionary, shorter, &shorterFailed);
        std::vector<std::vector<Glyph>> rereadContext =
            readGlyphsOfLines(recognition, dictionary, shorterContexts, &shorterContextFailed, nullptr, true);
        // The whole word up to the cut's end, with the cut's paper above and below.
        std::vector<cv::Mat> words;
        for (size_t j = 0; j < again.size(); ++j) {
            const cv::Mat &line = lines[which[again[j]]];
            const int rows = std::max(0, (shorter[j].rows - line.rows) / 2);
            cv::Mat word;
            cv::copyMakeBorder(
                line(cv::Range::all(), cv::Range(0, std::clamp(shorterOffsets[j] + shorter[j].cols, 1, line.cols)))
                    .clone(),
                word, rows, rows, 0, 0, cv::BORDER_CONSTANT, paperColourOf(line, inkMask(line)));
            words.push_back(std::move(word));
        }
        std::vector<std::exception_ptr> wordFailed(again.size());
        std::vector<std::vector<Glyph>> wordRead = readGlyphsOfLines(recognition, dictionary, words, &wordFailed);
        for (size_t j = 0; j < again.size(); ++j) {
            const size_t k = again[j];
            std::vector<Glyph> &reading = reread[j], &context = rereadContext[j];
            noSpaces(reading);
            noSpaces(context);
            noSpaces(wordRead[j]);
            if (shorterFailed[j]) continue;
            const auto fills = [&](const std::vector<Glyph> &r) {
                return !r.empty() && fullWidthReadingFillsInk(r, dictionary, shorter[j]) && kanaOnly(r);
            };
            // A lone kana may read as nothing where it reads in its word: the
            // word's glyphs on the cut's columns are its reading then, or
            // those after the word's last glyph read beside it.
            if (!fills(reading)) {
                // Either holds the letters already read where they stand.
                const auto same = [&](const Glyph &a, const Glyph &b) {
                    const int32_t x = dictionary.codePoint(a.index), y = dictionary.codePoint(b.index);
                    return sameKanaLetter(x, y) || sameKanaLetter(plainKanaLetter(x), plainKanaLetter(y));
                };
                std::vector<Glyph> read = glyphs[which[k]], inWord, before;
                noSpaces(read);
                if (!wordFailed[j] && kanaOnly(wordRead[j]))
                    for (Glyph glyph : wordRead[j]) {
                        if (glyph.center < shorterOffsets[j]) {
                            before.push_back(glyph);
                        } else if (glyph.center < shorterOffsets[j] + shorter[j].cols) {
                            glyph.center -= shorterOffsets[j];
                            inWord.push_back(glyph);
                        }
                    }
                if (before.size() != read.size() || !std::equal(before.begin(), before.end(), read.begin(), same))
                    inWord.clear();
                std::vector<Glyph> beside;
                if (!shorterContextFailed[j] && context.size() >= 2 && kanaOnly(context) && !read.empty() &&
                    same(context.front(), read.back())) {
                    beside.assign(context.begin() + 1, context.end());
                    for (Glyph &glyph : beside) glyph.center += shorter[j].cols - shorterContexts[j].cols;
                }
                if (fills(inWord))
                    reading = std::move(inWord);
                else if (!beside.empty())
                    reading = std::move(beside);
                else
                    continue;
            }
            readings[k] = std::move(reading);
            withContext[k] = std::move(context);
            contextFailed[k] = shorterContextFailed[j];
            tails[k] = shorter[j];
            offsets[k] = shorterOffsets[j];
        }
    }
    // Read alone, a tail has no katakana beside it to tell a Han character
    // drawn as one from the letter ("儿" for the "ル" of "ツール"): after a
    // word of katakana it is that letter.
    const auto asKatakana = [&](std::vector<Glyph> &reading, const std::vector<Glyph> &line) {
        const auto last = std::find_if(line.rbegin(), line.rend(), [&](const Glyph &g) {
            const int32_t cp = dictionary.codePoint(g.index);
            return cp != ' ' && cp != 0x3000 && !isLongVowelMark(cp);
        });
        if (last == line.rend() || !isKatakanaLetter(dictionary.codePoint(last->index))) return;
        for (Glyph &g : reading)
            if (const int32_t kana = katakanaDrawnAs(dictionary.codePoint(g.index));
                kana && !(&g == &reading.back() && hanSuffix(dictionary.codePoint(g.index)))) {
                const char text[] = {char(0xE0 | (kana >> 12)), char(0x80 | ((kana >> 6) & 0x3F)),
                                     char(0x80 | (kana & 0x3F))};
                if (const int32_t index = dictionary.indexOf(std::string_view(text, 3)); index > 0) g.index = index;
            }
    };
    for (size_t k = 0; k < which.size(); ++k) {
        std::vector<Glyph> &reading = readings[k];
        noSpaces(reading);
        if (!failed[k]) asKatakana(reading, glyphs[which[k]]);
        if (failed[k] || reading.empty() || !fullWidthReadingFillsInk(reading, dictionary, tails[k]) ||
            std::any_of(reading.begin(), reading.end(),
                        [&](const Glyph &g) { return !isKana(dictionary.codePoint(g.index)); }))
            continue;
        std::vector<Glyph> &line = glyphs[which[k]];
        // A kana read alone has no neighbour to part it from its look-alike
        // ("ン" alone reads "シ"): read again with the word's last glyph
        // before it, a reading of that glyph and as many kana after it
        // gives its letters where each that differs is surer than alone.
        std::vector<Glyph> &again = withContext[k];
        noSpaces(again);
        const auto own = [&](const Glyph &a, const Glyph &b) {
            const int32_t x = dictionary.codePoint(a.index), y = dictionary.codePoint(b.index);
            return sameKanaLetter(x, y) || sameKanaLetter(plainKanaLetter(x), plainKanaLetter(y));
        };
        const auto lastRead = std::find_if(line.rbegin(), line.rend(), [&](const Glyph &g) {
            const int32_t cp = dictionary.codePoint(g.index);
            return cp != ' ' && cp != 0x3000;
        });
        const auto surer = [&] {
            for (size_t j = 0; j < reading.size(); ++j)
                if (again[j + 1].index != reading[j].index && again[j + 1].score <= reading[j].score) return false;
            return true;
        };
        if (!contextFailed[k] && lastRead != line.rend() && again.size() == reading.size() + 1 &&
            own(again.front(), *lastRead) &&
            std::all_of(again.begin(), again.end(),
                        [&](const Glyph &g) { return isKana(dictionary.codePoint(g.index)); }) &&
            surer())
            for (size_t j = 0; j < reading.size(); ++j)
                if (again[j + 1].index != reading[j].index) {
                    reading[j].index = again[j + 1].index;
                    reading[j].score = again[j + 1].score;
                }
        int32_t frame = line.back().lastFrame;
        for (Glyph g : reading) {
            g.center += offsets[k];
            g.firstFrame = g.lastFrame = ++frame;
            g.spaceBefore = g.spaceBeside = 0;
            line.push_back(g);
        }
    }
}

// Cuts of a line read alone, spaces left out. A letter or two cut out alone
// may read as nothing in the line's own rows, as a short line does: it is
// read again with more room, and the first room whose reading fills the ink
// is taken, the cut with it.
std::vector<std::vector<Glyph>> readCutsAlone(Model &recognition, const Dictionary &dictionary,
                                              std::vector<cv::Mat> &cuts, std::vector<std::exception_ptr> &failed) {
    if (cuts.empty()) return {};
    std::vector<std::vector<Glyph>> readings = readGlyphsOfLines(recognition, dictionary, cuts, &failed);
    const auto withoutSpaces = [&](std::vector<Glyph> &reading) {
        std::erase_if(reading, [&](const Glyph &g) {
            const int32_t cp = dictionary.codePoint(g.index);
            return cp == ' ' || cp == 0x3000;
        });
    };
    for (std::vector<Glyph> &reading : readings) withoutSpaces(reading);
    for (const double room : kBlankReadRooms) {
        std::vector<size_t> again;
        std::vector<cv::Mat> roomier;
        for (size_t k = 0; k < cuts.size(); ++k) {
            if (failed[k] || !readings[k].empty()) continue;
            cv::Mat cut = centredOnInk(cuts[k], room);
            if (cut.empty() || cut.size() == cuts[k].size()) continue;
            again.push_back(k);
            roomier.push_back(std::move(cut));
        }
        if (again.empty()) break;
        std::vector<std::exception_ptr> againFailed(roomier.size());
        std::vector<std::vector<Glyph>> reread = readGlyphsOfLines(recognition, dictionary, roomier, &againFailed);
        for (size_t j = 0; j < again.size(); ++j) {
            withoutSpaces(reread[j]);
            if (againFailed[j] || reread[j].empty() || !fullWidthReadingFillsInk(reread[j], dictionary, roomier[j]))
                continue;
            readings[again[j]] = std::move(reread[j]);
            cuts[again[j]] = roomier[j];
        }
    }
    return readings;
}

// The ink of a word's first glyphs the model left unread, read alone: at the
// start of a line the model may see no glyph in a kana it reads plainly with
// paper around it ("ージョン" for "バージョン", "ラウザ" for "ブラウザ"). The runs
// of letters' ink that end before the first glyph read, when that reading
// is of kana alone and its first glyph's centre stands more than a cell past
// the ink's start, cut out with paper on either side as for a word's end;
// `offset` gets the line's column of the cut's first one. Empty where no
// such ink is, or where it is an icon set apart by a word space.
constexpr double kHeadCell = 1.0;

cv::Mat unreadHeadOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line, int &offset) {
    double firstRead = -1;
    for (const Glyph &g : glyphs) {
        const int32_t cp = dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        if (!isKana(cp)) return {};
        if (firstRead < 0) firstRead = g.center;
    }
    if (firstRead < 0) return {};
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line));
    if (runs.empty()) return {};
    int last = -1, firstGlyphEnd = -1;
    for (const auto &[from, to] : runs) {
        if (to < firstRead) {
            last = to;
        } else {
            // The first glyph read stands on ink, not late in the blank past
            // the letter it is ("ヤ" of "ヤマ" read between the two).
            if (from > firstRead) return {};
            firstGlyphEnd = to;
            break;
        }
    }
    const int first = runs.front().first;
    if (last < 0 || firstGlyphEnd < 0) return {};
    const cv::Mat ink = inkMask(line);
    const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(first, firstGlyphEnd)));
    // The first glyph read stands more than a cell past the ink's start, and
    // holds a cell of its own after the cut.
    if (box.height <= 0 || firstRead - first < kHeadCell * box.height || firstGlyphEnd - last < kTailCell * box.height)
        return {};
    const cv::Rect head = cv::boundingRect(ink(cv::Range::all(), cv::Range(first, last))) + cv::Point(first, 0);
    const int next = std::find_if(runs.begin(), runs.end(), [&](const auto &r) { return r.first > last; })->first;
    if (next - last >= kIconSpace * box.height && closesPaperAsAnIcon(ink, head)) return {};
    // Nor is ink set apart by a blank as wide as a word's (a toolbar's icon).
    if (next - last >= kLoneWordBlank * box.height) return {};
    const cv::Mat word = line(cv::Range::all(), cv::Range(first, last));
    const int paper = std::max(2, int(std::lround(kTailPaper * box.height)));
    cv::Mat cut;
    cv::copyMakeBorder(word.clone(), cut, 0, 0, paper, paper, cv::BORDER_CONSTANT, paperColourOf(line, ink));
    offset = first - paper;
    return cut;
}

// Reads the unread first glyphs of each line's word (see unreadHeadOf) and
// puts the kana that fill that ink before the glyphs read.
void readUnreadHeads(std::vector<std::vector<Glyph>> &glyphs, const std::vector<cv::Mat> &lines,
                     const std::vector<std::exception_ptr> &failures, Model &recognition,
                     const Dictionary &dictionary) {
    std::vector<size_t> which;
    std::vector<cv::Mat> heads;
    std::vector<int> offsets;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (failures[i] || glyphs[i].empty()) continue;
        int offset = 0;
        cv::Mat head = unreadHeadOf(glyphs[i], dictionary, lines[i], offset);
        if (head.empty()) continue;
        which.push_back(i);
        heads.push_back(std::move(head));
        offsets.push_back(offset);
    }
    std::vector<std::exception_ptr> failed(heads.size());
    std::vector<std::vector<Glyph>> readings = readCutsAlone(recognition, dictionary, heads, failed);
    for (size_t k = 0; k < which.size(); ++k) {
        std::vector<Glyph> &reading = readings[k];
        if (failed[k] || reading.empty() || !fullWidthReadingFillsInk(reading, dictionary, heads[k]) ||
            std::any_of(reading.begin(), reading.end(),
                        [&](const Glyph &g) { return !isKana(dictionary.codePoint(g.index)); }))
            continue;
        std::vector<Glyph> &line = glyphs[which[k]];
        // The model may place a word's first letter late, in the blank after
        // its ink ("ヤ" of "ヤマ"): the cut then reads that letter again.
        const auto firstRead = std::find_if(line.begin(), line.end(), [&](const Glyph &g) {
            const int32_t cp = dictionary.codePoint(g.index);
            return cp != ' ' && cp != 0x3000;
        });
        if (firstRead == line.end() ||
            sameKanaLetter(dictionary.codePoint(reading.back().index), dictionary.codePoint(firstRead->index)))
            continue;
        const int32_t frame = line.front().firstFrame;
        for (Glyph &g : reading) {
            g.center += offsets[k];
            g.firstFrame = g.lastFrame = frame;
            g.spaceBefore = g.spaceBeside = 0;
        }
        line.insert(line.begin(), reading.begin(), reading.end());
    }
}

// A kana lost inside a word's reading: a stretch of the word's ink with no
// glyph read on it, before its first glyph or between two read over a cell
// apart ("オション" for "オプション", "ックマーク" for "ブックマーク"). Resized
// bilinear from 9-24 px rows, a small kana's ring or marks blur into its
// strokes and the model reads a blank there; resized bicubic the same crop
// keeps them apart. Each stretch starts and ends this share of the letters'
// height past the glyphs beside it, and holds inked columns over
// `kLostKanaInk` of that height.
constexpr double kLostKanaReach = 0.55, kLostKanaInk = 0.3;
// The least share of a kana read there on the bicubic reading.
constexpr float kLostKanaShare = 0.05f;
// How far a kana found there stands from the glyphs beside at least.
constexpr double kLostKanaClear = 0.3;
// The model's least share of a space beside a glyph that parts words.
constexpr float kLostKanaSpace = 0.1f;

struct InkStretch {
    double from = 0, to = 0;
};

// The stretches of a word's ink read as nothing (see kLostKanaReach). Only
// stretches in the word's own ink: what stands before it past a word's blank
// (an icon) or past its end is no letter of it.
std::vector<InkStretch> unreadStretchesOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary,
                                          const cv::Mat &line) {
    std::vector<double> centres;
    std::vector<float> spaces;
    // The word's last glyph, where the model doubts it or reads a long-vowel
    // mark, may be an icon's ink after the word ("ジョブ ✓", an arrow's bar
    // in "ファイル →"): no lost letter stands before it.
    std::vector<uint8_t> fair, mark;
    for (const Glyph &g : glyphs) {
        const int32_t cp = dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        // A word of kana alone: Latin and figures keep their own pitch.
        if (!isKana(cp)) return {};
        centres.push_back(g.center);
        spaces.push_back(g.spaceBeside);
        fair.push_back(g.score >= kFairKana);
        mark.push_back(isLongVowelMark(cp));
    }
    if (centres.empty()) return {};
    int textRows = 0;
    const std::vector<uint8_t> ink = letterInkColumns(line, &textRows);
    const std::vector<std::pair<int, int>> runs = inkRunsOf(ink);
    if (textRows <= 0 || runs.empty()) return {};
    const double reach = kLostKanaReach * textRows, least = kLostKanaInk * textRows;
    const int end = std::min<int>(wordInkEnd(glyphs, dictionary, line), int(ink.size()));
    // The word's first ink: back from the first glyph's run while the blanks
    // between runs stay under a word's.
    size_t first = 0;
    while (first + 1 < runs.size() && runs[first].second < centres.front() - reach) ++first;
    while (first > 0 && runs[first].first - runs[first - 1].second < kWordInkBlank * textRows) --first;
    const auto inked = [&](double from, double to) {
        int lo = -1, hi = -1;
        for (int x = std::max(0, int(std::ceil(from))); x < std::min(end, int(std::floor(to)) + 1); ++x)
            if (ink[size_t(x)]) {
                if (lo < 0) lo = x;
                hi = x;
            }
        return lo >= 0 && hi - lo + 1 >= least;
    };
    std::vector<InkStretch> stretches;
    const double start = runs[first].first;
    if (centres.front() - reach > start && inked(start, centres.front() - reach))
        stretches.push_back({start, centres.front() - reach});
    // Between two glyphs read, ink past a word's blank, or where the model
    // saw a space, is the next word's or an icon's ("ツール ▶").
    const auto blankBetween = [&](double from, double to) {
        int run = 0;
        for (int x = std::max(0, int(std::ceil(from))); x < std::min(end, int(std::floor(to)) + 1); ++x) {
            run = ink[size_t(x)] ? 0 : run + 1;
            if (run >= kWordInkBlank * textRows) return true;
        }
        return false;
    };
    for (size_t k = 1; k < centres.size(); ++k)
        if (centres[k] - centres[k - 1] > 2 * reach && inked(centres[k - 1] + reach, centres[k] - reach) &&
            !blankBetween(centres[k - 1], centres[k]) && spaces[k] < kLostKanaSpace &&
            (k + 1 < centres.size() || (fair[k] && !mark[k])))
            stretches.push_back({centres[k - 1] + reach, centres[k] - reach});
    return stretches;
}

// Reads each line with such stretches again, resized bicubic, and puts in
// the kana that reading finds on a stretch where it reads the glyphs on
// either side of it as the first reading did (the same letter, within the
// stretch's reach of its place). The first reading's glyphs all stay.
void readLostKana(std::vector<std::vector<Glyph>> &glyphs, const std::vector<cv::Mat> &lines,
                  const std::vector<std::exception_ptr> &failures, Model &recognition, const Dictionary &dictionary) {
    std::vector<size_t> which;
    std::vector<std::vector<InkStretch>> stretches;
    std::vector<cv::Mat> images;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (failures[i] || glyphs[i].empty()) continue;
        std::vector<InkStretch> unread = unreadStretchesOf(glyphs[i], dictionary, lines[i]);
        if (unread.empty()) continue;
        which.push_back(i);
        stretches.push_back(std::move(unread));
        images.push_back(lines[i]);
    }
    if (which.empty()) return;
    std::vector<std::exception_ptr> failed(images.size());
    std::vector<std::vector<Glyph>> readings =
        readGlyphsOfLines(recognition, dictionary, images, &failed, nullptr, true);
    const auto byCentre = [](const Glyph &a, double c) { return a.center < c; };
    for (size_t k = 0; k < which.size(); ++k) {
        if (failed[k]) continue;
        std::vector<Glyph> &line = glyphs[which[k]];
        const std::vector<Glyph> &again = readings[k];
        int textRows = 0;
        letterInkColumns(lines[which[k]], &textRows);
        const double reach = kLostKanaReach * textRows;
        // Whether the second reading has `g`'s letter near its place.
        const auto readAlike = [&](const Glyph &g) {
            return std::any_of(again.begin(), again.end(), [&](const Glyph &a) {
                return std::abs(a.center - g.center) <= reach &&
                       plainKanaLetter(dictionary.codePoint(a.index)) == plainKanaLetter(dictionary.codePoint(g.index));
            });
        };
        std::vector<Glyph> found;
        for (const InkStretch &s : stretches[k]) {
            const auto after = std::lower_bound(line.begin(), line.end(), s.to, byCentre);
            if ((after != line.end() && !readAlike(*after)) || (after != line.begin() && !readAlike(*std::prev(after))))
                continue;
            // The kana found stands clear of the glyphs beside: its centre
            // may lie nearer them than the stretch's ink does.
            const double from = after != line.begin() ? std::prev(after)->center + kLostKanaClear * textRows : s.from,
                         to = after != line.end() ? after->center - kLostKanaClear * textRows : s.to;
            const bool spaced = std::any_of(again.begin(), again.end(), [&](const Glyph &g) {
                const int32_t cp = dictionary.codePoint(g.index);
                return (cp == ' ' || cp == 0x3000) && g.center >= from && g.center <= to;
            });
            if (spaced) continue;
            for (const Glyph &g : again) {
                const int32_t cp = dictionary.codePoint(g.index);
                if (g.center < from || g.center > to || !isKana(cp) || g.score < kLostKanaShare) continue;
                // Beside its own letter read, at either size or with either
                // mark, it is that glyph read again; a word's kana are of one
                // script ("ヘいプ" is no reading of "ヘルプ").
                const auto besideOwn = [&](const Glyph &n) {
                    const int32_t o = dictionary.codePoint(n.index);
                    return sameKanaLetter(o, cp) || sameKanaLetter(plainKanaLetter(o), plainKanaLetter(cp));
                };
                const auto otherScript = [&](const Glyph &n) {
                    const int32_t o = dictionary.codePoint(n.index);
                    return (isKatakanaLetter(o) && isHiraganaLetter(cp)) ||
                           (isHiraganaLetter(o) && isKatakanaLetter(cp));
                };
                if ((after != line.end() && (besideOwn(*after) || otherScript(*after))) ||
                    (after != line.begin() && (besideOwn(*std::prev(after)) || otherScript(*std::prev(after)))))
                    continue;
                // Two alike found side by side are one letter read twice: the surer stays.
                if (!found.empty() && found.back().center >= from && besideOwn(found.back())) {
                    if (g.score > found.back().score) found.back() = g;
                    continue;
                }
                found.push_back(g);
            }
        }
        for (Glyph g : found) {
            g.spaceBefore = g.spaceBeside = 0;
            line.insert(std::lower_bound(line.begin(), line.end(), g.center, byCentre), g);
        }
    }
}

// A Latin letter the model leaves unread between two glyphs it reads, where
// it touches one of them: Liberation Sans tucks the "y" of "{y}" under its
// brace, and the line reads "{}" at 12-22 px, the model seeing no letter
// there even on the line alone. Cut from its neighbours at the thinnest
// columns between their centres, with paper around it, it reads sure. The
// cut must hold ink a letter's height tall over a fourth of the line's
// height of columns and read as one letter at least kUnreadLetter sure; the
// line read again with paper set in at both cuts must read that letter
// there, between its neighbours read as before. A cut through the ink of a
// letter or figure splits it (an "n" read "rn"), so only a sign's ink is
// parted, and not where its part alone reads sure as another glyph.
constexpr double kUnreadLetterInk = 0.25, kUnreadLetterHeight = 0.4, kUnreadLetterPaper = 0.4;
constexpr float kUnreadLetter = 0.9f;

void readLettersLeftUnread(std::vector<std::vector<Glyph>> &glyphs, const std::vector<cv::Mat> &lines,
                           const std::vector<std::exception_ptr> &failures, Model &recognition,
                           const Dictionary &dictionary) {
    struct Cut {
        size_t line, after;
        int from, to, paper;
        size_t image, leftPart = SIZE_MAX, rightPart = SIZE_MAX;
        cv::Mat spread;
    };
    std::vector<Cut> cuts;
    // For each cut: the letter alone, and the neighbours' parts it cut off.
    std::vector<cv::Mat> images;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (failures[i] || glyphs[i].size() < 2) continue;
        const cv::Mat &line = lines[i];
        int textRows = 0;
        letterInkColumns(line, &textRows);
        if (textRows <= 0) continue;
        const cv::Mat ink = inkMask(line);
        std::vector<int> count(size_t(ink.cols), 0);
        for (int x = 0; x < ink.cols; ++x) count[size_t(x)] = cv::countNonZero(ink.col(x));
        const int paper = std::max(2, int(std::lround(kUnreadLetterPaper * textRows)));
        // The paper's colour takes a look at every pixel: only for a line with a cut.
        std::optional<cv::Scalar> paperColour;
        const auto colour = [&] {
            if (!paperColour) paperColour = paperColourOf(line, ink);
            return *paperColour;
        };
        const auto cutOf = [&](int from, int to) {
            cv::Mat out;
            cv::copyMakeBorder(line(cv::Range::all(), cv::Range(from, to)).clone(), out, 0, 0, paper, paper,
                               cv::BORDER_CONSTANT, colour());
            return out;
        };
        const std::vector<Glyph> &read = glyphs[i];
        for (size_t k = 0; k + 1 < read.size(); ++k) {
            const std::string &left = dictionary[read[k].index], &right = dictionary[read[k + 1].index];
            if (!isPrintableAscii(left) || !isPrintableAscii(right)) continue;
            const int from = std::max(0, int(std::ceil(read[k].center))),
                      to = std::min(ink.cols - 1, int(std::floor(read[k + 1].center)));
            if (to - from < 2) continue;
            const int mid = (from + to) / 2;
            int x1 = from, x2 = to;
            for (int x = from; x <= mid; ++x)
                if (count[size_t(x)] < count[size_t(x1)]) x1 = x;
            for (int x = to; x > mid; --x)
                if (count[size_t(x)] < count[size_t(x2)]) x2 = x;
            int inked = 0, tallest = 0;
            for (int x = x1 + 1; x < x2; ++x)
                inked += count[size_t(x)] > 1, tallest = std::max(tallest, count[size_t(x)]);
            if (inked < kUnreadLetterInk * textRows || tallest < kUnreadLetterHeight * textRows) continue;
            const auto sign = [&](const std::string &e) { return !isLatinLetter(e) && !isDigit(e); };
            if ((count[size_t(x1)] > 0 && !sign(left)) || (count[size_t(x2)] > 0 && !sign(right))) continue;
            // The line again with paper set in at both cuts.
            cv::Mat spread;
            cv::hconcat(std::vector<cv::Mat>{line(cv::Range::all(), cv::Range(0, x1 + 1)),
                                             cv::Mat(line.rows, paper, line.type(), colour()),
                                             line(cv::Range::all(), cv::Range(x1 + 1, x2)),
                                             cv::Mat(line.rows, paper, line.type(), colour()),
                                             line(cv::Range::all(), cv::Range(x2, line.cols))},
                        spread);
            // Where a cut parts ink, the neighbour's side of it, out to the
            // blank past its centre and short of the glyph beyond.
            int start = from - 1, end = to + 1;
            const int least = k > 0 ? int(std::ceil(read[k - 1].center)) : 0;
            const int most = k + 2 < read.size() ? int(std::floor(read[k + 2].center)) : ink.cols - 1;
            while (start > least && count[size_t(start)] > 0) --start;
            while (end < most && count[size_t(end)] > 0) ++end;
            Cut cut{i, k, x1 + 1, x2, paper, images.size()};
            cut.spread = std::move(spread);
            images.push_back(cutOf(x1 + 1, x2));
            if (count[size_t(x1)] > 0)
                cut.leftPart = images.size(), images.push_back(cutOf(std::max(0, start), x1 + 1));
            if (count[size_t(x2)] > 0)
                cut.rightPart = images.size(), images.push_back(cutOf(x2, std::min(ink.cols, end + 1)));
            cuts.push_back(cut);
        }
    }
    if (cuts.empty()) return;
    std::vector<std::exception_ptr> failed(images.size());
    const std::vector<std::vector<Glyph>> readings = readGlyphsOfLines(recognition, dictionary, images, &failed);
    const auto lettersOf = [&](size_t image) {
        std::vector<Glyph> out;
        if (failed[image]) return out;
        for (const Glyph &g : readings[image])
            if (dictionary.codePoint(g.index) != ' ') out.push_back(g);
        return out;
    };
    // A part of a sign cut off reads doubtful or as the sign; one read
    // sure as another glyph is a glyph of its own the cut split.
    const auto readsAs = [&](size_t image, const Glyph &g) {
        if (image == SIZE_MAX) return true;
        const std::vector<Glyph> part = lettersOf(image);
        return part.empty() || part.size() > 1 || part[0].index == g.index || part[0].score < kUnreadLetter;
    };
    // Only a cut read as a sure letter, its neighbours whole, is read again
    // set apart on its line.
    std::vector<size_t> kept;
    std::vector<cv::Mat> spreads;
    for (size_t c = 0; c < cuts.size(); ++c) {
        const Cut &cut = cuts[c];
        const std::vector<Glyph> alone = lettersOf(cut.image);
        if (alone.size() != 1 || !isLatinLetter(dictionary[alone[0].index]) || alone[0].score < kUnreadLetter) continue;
        const std::vector<Glyph> &line = glyphs[cut.line];
        if (!readsAs(cut.leftPart, line[cut.after]) || !readsAs(cut.rightPart, line[cut.after + 1])) continue;
        kept.push_back(c);
        spreads.push_back(cut.spread);
    }
    if (kept.empty()) return;
    std::vector<std::exception_ptr> spreadFailed(spreads.size());
    const std::vector<std::vector<Glyph>> spreadReadings =
        readGlyphsOfLines(recognition, dictionary, spreads, &spreadFailed);
    // Put in from the line's end, so that the places of the cuts before stay.
    for (size_t n = kept.size(); n-- > 0;) {
        const Cut &cut = cuts[kept[n]];
        if (spreadFailed[n]) continue;
        std::vector<Glyph> spread;
        for (const Glyph &g : spreadReadings[n])
            if (dictionary.codePoint(g.index) != ' ') spread.push_back(g);
        const Glyph alone = lettersOf(cut.image).front();
        std::vector<Glyph> &line = glyphs[cut.line];
        const Glyph &left = line[cut.after], &right = line[cut.after + 1];
        // Set apart, the letter reads between its neighbours read as before.
        const double start = cut.from + cut.paper, end = cut.to + cut.paper;
        const auto inside = [&](const Glyph &g) { return g.center >= start - 0.5 && g.center < end + 0.5; };
        const auto first = std::find_if(spread.begin(), spread.end(), inside);
        const bool read = first != spread.end() && first != spread.begin() && first + 1 != spread.end() &&
                          !inside(*(first + 1)) && first->index == alone.index && (first - 1)->index == left.index &&
                          (first + 1)->index == right.index;
        if (!read) continue;
        Glyph g = alone;
        g.center = std::clamp(g.center + cut.from - cut.paper, left.center + 0.5, right.center - 0.5);
        g.firstFrame = std::min(left.lastFrame + 1, right.firstFrame);
        g.lastFrame = std::max(g.firstFrame, right.firstFrame - 1);
        g.spaceBefore = g.spaceBeside = 0;
        line.insert(line.begin() + std::ptrdiff_t(cut.after + 1), g);
    }
}

// A word of ink the model read nothing on, set apart by a word's blank from
// the glyphs it read beside ("ヤマ" of "ヤマ ⊕", read "田" alone at 15-24
// px): beside the icon the model sees a blank in both kana. Such a word,
// this many letter heights wide at least (two kana; an icon is one), with
// no glyph centred within this share of the height of it, is cut out alone
// with paper on either side as a word's end is, read (with more room where
// it reads as nothing), and the kana that fill its ink are put in.
constexpr double kUnreadWordCells = 1.5, kUnreadWordReach = 0.15;
// The score under which a line's one glyph is left out as a lone mark.
constexpr float kDoubtfulLoneGlyph = 0.5f;

struct UnreadWord {
    int from = 0, to = 0;
};

std::vector<UnreadWord> unreadWordsOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary,
                                      const cv::Mat &line) {
    std::vector<double> centres;
    for (const Glyph &g : glyphs) {
        const int32_t cp = g.sign ? -1 : dictionary.codePoint(g.index);
        if (cp == ' ' || cp == 0x3000) continue;
        // Letters and figures read beside unread ink are the model's reading
        // of it ("7 7" for "ファイル ⊕"); an icon's sign ("©", "④") is not.
        const std::string &entry = dictionary[size_t(g.index)];
        if (!g.sign && (isLatinLetter(entry) || isDigit(entry))) return {};
        centres.push_back(g.center);
    }
    if (centres.empty()) return {};
    int textRows = 0;
    const std::vector<std::pair<int, int>> runs = inkRunsOf(letterInkColumns(line, &textRows));
    if (textRows <= 0 || runs.size() < 2) return {};
    const double reach = kUnreadWordReach * textRows;
    std::vector<UnreadWord> words;
    for (const auto &[from, to] : wordsOfInk(runs, textRows)) {
        if (to - from < kUnreadWordCells * textRows) continue;
        if (std::any_of(centres.begin(), centres.end(), [&](double c) { return c >= from - reach && c <= to + reach; }))
            continue;
        words.push_back({from, to});
    }
    return words;
}

void readUnreadWords(std::vector<std::vector<Glyph>> &glyphs, const std::vector<cv::Mat> &lines,
                     const std::vector<std::exception_ptr> &failures, Model &recognition,
                     const Dictionary &dictionary) {
    std::vector<size_t> which;
    std::vector<cv::Mat> cuts;
    std::vector<int> offsets;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (failures[i] || glyphs[i].empty()) continue;
        const std::vector<UnreadWord> words = unreadWordsOf(glyphs[i], dictionary, lines[i]);
        if (words.empty()) continue;
        const cv::Mat ink = inkMask(lines[i]);
        for (const UnreadWord &w : words) {
            const cv::Rect box = cv::boundingRect(ink(cv::Range::all(), cv::Range(w.from, w.to)));
            if (box.height <= 0) continue;
            const int paper = std::max(2, int(std::lround(kTailPaper * box.height)));
            cv::Mat cut;
            cv::copyMakeBorder(lines[i](cv::Range::all(), cv::Range(w.from, w.to)).clone(), cut, 0, 0, paper, paper,
                               cv::BORDER_CONSTANT, paperColourOf(lines[i], ink));
            which.push_back(i);
            cuts.push_back(std::move(cut));
            offsets.push_back(w.from - paper);
        }
    }
    if (which.empty()) return;
    std::vector<std::exception_ptr> failed(cuts.size());
    std::vector<std::vector<Glyph>> readings = readCutsAlone(recognition, dictionary, cuts, failed);
    const auto byCentre = [](const Glyph &a, double c) { return a.center < c; };
    std::vector<uint8_t> wordsRead(glyphs.size(), 0);
    for (size_t k = 0; k < which.size(); ++k) {
        std::vector<Glyph> &reading = readings[k];
        if (failed[k] || reading.empty() || !fullWidthReadingFillsInk(reading, dictionary, cuts[k]) ||
            std::any_of(reading.begin(), reading.end(),
                        [&](const Glyph &g) { return !isKana(dictionary.codePoint(g.index)); }))
            continue;
        std::vector<Glyph> &line = glyphs[which[k]];
        // A line read as one doubtful glyph is left out as a lone mark (an
        // icon's); beside the word now read, that glyph would stay as a
        // letter ("ヤマく" for "ヤマ ✓"): it goes.
        if (glyphsRead(line, dictionary) == 1 && !wordsRead[which[k]]) {
            const auto lone = std::find_if(line.begin(), line.end(), [&](const Glyph &g) {
                const int32_t cp = dictionary.codePoint(g.index);
                return cp != ' ' && cp != 0x3000;
            });
            if (lone->score < kDoubtfulLoneGlyph) line.clear();
        }
        wordsRead[which[k]] = 1;
        const double at = reading.front().center + offsets[k];
        const auto after = std::lower_bound(line.begin(), line.end(), at, byCentre);
        const int32_t frame = after != line.end() ? after->firstFrame : line.empty() ? 0 : line.back().lastFrame;
        for (Glyph &g : reading) {
            g.center += offsets[k];
            g.firstFrame = g.lastFrame = frame;
            g.spaceBefore = g.spaceBeside = 0;
        }
        line.insert(after, reading.begin(), reading.end());
    }
}

} // namespace

std::vector<std::optional<LineText>> readRegions(const cv::Mat &page, const std::vector<Region> &regions,
                                                 Model &orientation, Model &recognition, const Dictionary &dictionary,
                                                 double *orientationSeconds) {
    std::vector<std::optional<LineText>> texts(regions.size());
    std::vector<cv::Mat> lines;
    // The crop a line had before small letters were given a room of their own.
    std::vector<cv::Mat> uncut;
    // Each line with its kana's marks whole above it, where its crop cut them.
    std::vector<cv::Mat> markRooms;
    std::vector<size_t> regionOf;
    const std::vector<Region> levelled = levelledOnALevelPage(regions);
    for (size_t r = 0; r < regions.size(); ++r) {
        // The detector's box ends at the letters and drops a small final mark:
        // at 12-16 px the crop cut through the "." of "computer.", and the
        // model read the letters only. A fifth of the line's height more at
        // each end keeps the mark whole.
        Region used = levelled[r];
        cv::Mat line = cutLineWithEnds(page, used, 0.2);
        // An underline running on past the letters leans the detector's box
        // (more so for a short word); cut leaning, the rule crosses rows and
        // joins the letters' feet, and the word is misread whole. Where the
        // level cut shows the rule level, the line is cut level on any page;
        // letters under ten rows only where the rule lies under them (left
        // leaning, an underline at 9-11 px is never taken out), and with all
        // the rows the leaning box reached (cut to its height, the rule
        // lies on the crop's edge, where it stays). Otherwise
        // letters under ten rows read by the room around them, as in
        // fittedToInk: their crop stays as the detector leant it.
        const std::optional<Region> whole = levelCut(regions[r], kUnderlinedSlope, true);
        cv::Mat wholeLine;
        if (whole) wholeLine = cutLineWithEnds(page, *whole, 0.2);
        const bool levelRule = whole && holdsALevelRule(wholeLine);
        if (levelRule && letterRowsOf(wholeLine) >= kSmallestFittedInk)
            used = *levelCut(regions[r], kUnderlinedSlope), line = cutLineWithEnds(page, used, 0.2);
        else if (levelRule && ruleUnderLetters(wholeLine))
            used = *whole, line = wholeLine;
        else if (levelled[r].crop != regions[r].crop && letterRowsOf(line) < kSmallestFittedInk)
            used = regions[r], line = cutLineWithEnds(page, used, 0.2);
        if (line.empty()) continue;
        // A pictogram at an end, cut off, is read as nothing and takes no
        // letter beside it along.
        eraseIconsAtLineEnds(line);
        bool inRoom = false;
        const cv::Mat fitted = fittedToInk(line, &inRoom);
        uncut.push_back(inRoom ? line : cv::Mat());
        // The model reads the line as cut (its readings were set by those
        // crops); only the marks of its kana are read where they stand whole.
        cv::Mat markRoom;
        if (fitted.data == line.data) {
            const int rows = cutMarkRows(page, used, line);
            if (rows > 0) markRoom = cutLineWithEnds(page, used, 0.2, rows);
            if (!markRoom.empty()) eraseIconsAtLineEnds(markRoom);
            if (markRoom.cols != line.cols || markRoom.rows <= line.rows) markRoom = cv::Mat();
        }
        markRooms.push_back(markRoom);
        lines.push_back(fitted);
        regionOf.push_back(r);
    }
    if (lines.empty()) return texts;
    // A terminal's face sets a narrow letter in a wide cell, and the model
    // reads such a line by the room the detector gave it ("skills" read
    // "skitls" in a room of its own): on a page of a monospaced face small
    // letters keep their crop.
    size_t monospaced = 0, told = 0;
    for (const cv::Mat &l : lines) {
        int textRows = 0;
        const std::vector<uint8_t> ink = letterInkColumns(l, &textRows);
        const double pitch = monospacePitchOf(ink, textRows);
        told += pitch >= 0;
        monospaced += pitch > 0;
    }
    if (told > 0 && 3 * monospaced >= 2 * told)
        for (size_t i = 0; i < lines.size(); ++i)
            if (!uncut[i].empty()) lines[i] = uncut[i];
    // The orientation model sees a line squeezed to its input: it is often
    // sure of a wrong turn on long upright lines, and of a wrong upright on
    // long turned ones. Lines called turned are read both ways, and the
    // reading the recogniser trusts more is kept (the turned one only where
    // clearly surer, unless the page is upside down). A screen's text stands
    // upright: where a sample of the page's longest lines reads
    // upright, the rest are taken as upright too, neither classified nor
    // read both ways (a sampled line called turned still is). A sample with
    // more turned calls is read first: where each of its turned lines reads
    // better as it stands (a scanned page's), so does the page; where most
    // read better turned (a page scanned upside down), every other line is
    // read both ways; else the rest are classified.
    const auto orientationStarted = std::chrono::steady_clock::now();
    const size_t count = lines.size();
    std::vector<uint8_t> turned(count, 0);
    std::vector<double> lengths(count);
    for (size_t i = 0; i < count; ++i) lengths[i] = double(lines[i].cols) / std::max(1, lines[i].rows);
    const std::vector<size_t> sample = orientationSample(lengths);
    std::vector<cv::Mat> sampled;
    for (size_t i : sample) sampled.push_back(lines[i]);
    const std::vector<std::pair<float, float>> sampleTurns = orientationsOf(orientation, sampled);
    size_t turnedInSample = 0;
    for (size_t k = 0; k < sample.size(); ++k)
        if (needsHalfTurn(sampleTurns[k].first, sampleTurns[k].second)) turned[sample[k]] = 1, ++turnedInSample;
    double orientationTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - orientationStarted).count();
    std::vector<std::vector<Glyph>> glyphs(count);
    std::vector<std::exception_ptr> failures(count);
    std::vector<uint8_t> read(count, 0);
    // Reads the given lines, those called turned both ways; says on how many
    // the turned reading won. A long line's turned reading is tried on its
    // first piece (`pieces`): an upright line turned reads as garbage the
    // recogniser doubts from its first words on, and where the piece is far
    // less sure than the upright reading the turn has lost, without reading
    // the rest of it; a piece the recogniser trusts is read whole.
    bool upsideDown = false;
    const auto readLines = [&](const std::vector<size_t> &which, bool pieces) {
        if (which.empty()) return size_t(0);
        // On a page read upside down every line is taken turned; elsewhere
        // a line stays as it stands unless its turned reading is clearly surer.
        const float lead = upsideDown ? 0.0f : kTurnedReadingLead;
        std::vector<cv::Mat> images;
        std::vector<size_t> turnedOf;
        std::vector<uint8_t> piece;
        for (size_t i : which) images.push_back(lines[i]);
        std::vector<cv::Mat> marks;
        for (size_t i : which) marks.push_back(markRooms[i]);
        for (size_t i : which)
            if (turned[i]) {
                turnedOf.push_back(i);
                images.emplace_back();
                cv::rotate(lines[i], images.back(), cv::ROTATE_180);
                const int width = kTurnedPieceHeights * images.back().rows;
                piece.push_back(pieces && images.back().cols > 2 * width);
                if (piece.back()) images.back() = images.back()(cv::Range::all(), cv::Range(0, width)).clone();
            }
        std::vector<std::exception_ptr> failed(images.size());
        marks.resize(images.size());
        std::vector<std::vector<Glyph>> readings = readGlyphsOfLines(recognition, dictionary, images, &failed, &marks);
        size_t turnWon = 0;
        for (size_t k = 0; k < which.size(); ++k) {
            glyphs[which[k]] = std::move(readings[k]);
            failures[which[k]] = failed[k];
            read[which[k]] = 1;
        }
        std::vector<size_t> whole;
        std::vector<cv::Mat> wholeImages;
        for (size_t k = 0; k < turnedOf.size(); ++k) {
            const size_t i = turnedOf[k], t = which.size() + k;
            if (failures[i]) continue;
            if (!piece[k]) {
                if (meanScore(readings[t]) > meanScore(glyphs[i]) + lead) {
                    glyphs[i] = std::move(readings[t]);
                    lines[i] = images[t];
                    ++turnWon;
                }
                continue;
            }
            if (!failed[t] && meanScore(readings[t]) + kTurnedPieceDoubt < meanScore(glyphs[i])) continue;
            whole.push_back(i);
            wholeImages.emplace_back();
            cv::rotate(lines[i], wholeImages.back(), cv::ROTATE_180);
        }
        if (whole.empty()) return turnWon;
        std::vector<std::exception_ptr> wholeFailed(wholeImages.size());
        std::vector<std::vector<Glyph>> wholeReadings =
            readGlyphsOfLines(recognition, dictionary, wholeImages, &wholeFailed);
        for (size_t k = 0; k < whole.size(); ++k) {
            const size_t i = whole[k];
            if (meanScore(wholeReadings[k]) > meanScore(glyphs[i]) + lead) {
                glyphs[i] = std::move(wholeReadings[k]);
                lines[i] = wholeImages[k];
                ++turnWon;
            }
        }
        return turnWon;
    };
    bool upright = uprightPage(turnedInSample, sample.size());
    if (!upright) {
        std::vector<size_t> doubted;
        for (size_t i : sample)
            if (turned[i]) doubted.push_back(i);
        const size_t won = readLines(doubted, true);
        upright = won == 0;
        upsideDown = 2 * won > doubted.size();
    }
    if (upsideDown) {
        std::fill(turned.begin(), turned.end(), uint8_t(1));
    } else if (!upright) {
        const auto classified = std::chrono::steady_clock::now();
        const std::vector<std::pair<float, float>> turns = orientationsOf(orientation, lines);
        for (size_t i = 0; i < count; ++i)
            if (!read[i]) turned[i] = needsHalfTurn(turns[i].first, turns[i].second);
        orientationTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - classified).count();
    }
    if (orientationSeconds) *orientationSeconds = orientationTime;
    std::vector<size_t> rest;
    for (size_t i = 0; i < count; ++i)
        if (!read[i]) rest.push_back(i);
    // On a page read upside down every turned reading is wanted whole.
    readLines(rest, !upsideDown);
    // Lines read as nothing, or as one doubtful glyph over ink wider than two
    // of its heights, are read again with more room; a reading of kana or
    // Han that fills the ink and is surer than the first is kept. A line read
    // with fewer glyphs than its word's ink holds ("ヤ" for "ヤマ", "ショ" for
    // "ショップ") is read at each room, and of the readings that fill the
    // word's ink and keep the first one's letters (or are surer than it) the
    // one with the most glyphs, then the surest, is kept.
    std::vector<uint8_t> unread(count, 0);
    std::vector<int> wordEnd(count, 0);
    std::vector<std::vector<std::pair<std::vector<Glyph>, cv::Mat>>> tried(count);
    for (size_t i = 0; i < count; ++i) {
        if (failures[i] || readAsNothing(glyphs[i], dictionary, lines[i])) continue;
        wordEnd[i] = wordInkEnd(glyphs[i], dictionary, lines[i]);
        unread[i] = kanaInkUnread(glyphs[i], dictionary, lines[i], wordEnd[i]);
    }
    for (const double room : kBlankReadRooms) {
        std::vector<size_t> blank;
        std::vector<cv::Mat> roomier;
        for (size_t i = 0; i < count; ++i) {
            if (failures[i] || (!unread[i] && !readAsNothing(glyphs[i], dictionary, lines[i]))) continue;
            cv::Mat again = centredOnInk(lines[i], room);
            if (again.empty() || again.size() == lines[i].size()) continue;
            blank.push_back(i);
            roomier.push_back(std::move(again));
        }
        if (blank.empty()) break;
        std::vector<std::exception_ptr> failed(roomier.size());
        std::vector<std::vector<Glyph>> readings = readGlyphsOfLines(recognition, dictionary, roomier, &failed);
        for (size_t k = 0; k < blank.size(); ++k) {
            const size_t i = blank[k];
            if (failed[k]) continue;
            if (unread[i]) {
                tried[i].emplace_back(std::move(readings[k]), roomier[k]);
                continue;
            }
            if (!readAsNothing(readings[k], dictionary, roomier[k]) &&
                fullWidthReadingFillsInk(readings[k], dictionary, roomier[k]) &&
                meanScore(readings[k]) > meanScore(glyphs[i])) {
                glyphs[i] = std::move(readings[k]);
                lines[i] = roomier[k];
            }
        }
    }
    std::vector<int> tailEnd(count, 0);
    for (size_t i = 0; i < count; ++i) {
        if (tried[i].empty()) continue;
        // A sign read past the first reading's glyphs at any room ("✓", "©")
        // is an icon after the word: the word's ink ends before it.
        const int end = std::clamp(std::min(wordEnd[i], signAfterWord(glyphs[i], tried[i], dictionary, lines[i])), 1,
                                   lines[i].cols);
        if (!kanaInkUnread(glyphs[i], dictionary, lines[i], end)) continue;
        tailEnd[i] = end;
        std::vector<Glyph> best;
        cv::Mat bestLine;
        for (auto &[reading, roomier] : tried[i]) {
            // What stands past the word's ink is no letter of it.
            std::erase_if(reading, [&](const Glyph &g) { return g.center >= end; });
            const cv::Mat word = roomier(cv::Range::all(), cv::Range(0, end));
            if (readAsNothing(reading, dictionary, word) || !fullWidthReadingFillsInk(reading, dictionary, word))
                continue;
            const size_t held = glyphsRead(reading, dictionary);
            if (held <= glyphsRead(glyphs[i], dictionary)) continue;
            if (!keepsLetters(glyphs[i], reading, dictionary) && meanScore(reading) <= meanScore(glyphs[i])) continue;
            const size_t before = glyphsRead(best, dictionary);
            if (best.empty() || held > before || (held == before && meanScore(reading) > meanScore(best))) {
                best = reading;
                bestLine = roomier;
            }
        }
        if (best.empty()) continue;
        // A reading less sure than the first is kept where another room reads
        // the same letters: an icon after a word reads as a different kana at
        // each room, or at one only.
        if (meanScore(best) <= meanScore(glyphs[i])) {
            size_t agree = 0;
            for (const auto &[reading, roomier] : tried[i])
                agree += glyphsRead(reading, dictionary) == glyphsRead(best, dictionary) &&
                         keepsLetters(reading, best, dictionary);
            if (agree < 2) continue;
        }
        glyphs[i] = std::move(best);
        lines[i] = bestLine;
    }
    // A line not tried again for its word: that word may end at the wide
    // blank before a small kana ("ショ" of "ショップ"), or be read as one
    // doubtful kana that would be left out as a mark ("ヤ" of "ヤマ").
    for (size_t i = 0; i < count; ++i)
        if (tried[i].empty() && !failures[i]) tailEnd[i] = lines[i].cols;
    readUnreadTails(glyphs, lines, tailEnd, recognition, dictionary);
    readUnreadHeads(glyphs, lines, failures, recognition, dictionary);
    readLostKana(glyphs, lines, failures, recognition, dictionary);
    readLettersLeftUnread(glyphs, lines, failures, recognition, dictionary);
    readUnreadWords(glyphs, lines, failures, recognition, dictionary);
    std::vector<LineSpacing> spacings(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (failures[i]) std::rethrow_exception(failures[i]);
        RereadContext context{&recognition, &dictionary, &lines[i]};
        repairDashes(glyphs[i], dictionary, lines[i].size(), &context, rereadColumns);
        repairEmptyBrackets(glyphs[i], dictionary, lines[i], recognition);
        closeOpenBrackets(glyphs[i], dictionary);
        spacings[i] = lineSpacingOf(glyphs[i], dictionary, lines[i]);
    }
    const LineSpacing pageSpacing = pageSpacingOf(spacings);
    for (size_t i = 0; i < lines.size(); ++i) {
        restoreWordSpaces(glyphs[i], dictionary, lines[i], pageSpacing);
        // The wider crop shows blank paper at the ends, which the model may read as spaces.
        trimSpaces(glyphs[i], dictionary);
        dropKanaPastInk(glyphs[i], dictionary, lines[i]);
        dropKanaReadOnTheLetterBefore(glyphs[i], dictionary, lines[i]);
        dropMarksReadAgain(glyphs[i], dictionary, lines[i]);
        readLongBarsAfterKatakanaAsTheMark(glyphs[i], dictionary, lines[i]);
        trimSpaces(glyphs[i], dictionary);
        readToolbarIcons(glyphs[i], dictionary, lines[i]);
        dropRingIconsAtLineEnds(glyphs[i], dictionary, lines[i]);
        dropNotesAtLineEnds(glyphs[i], dictionary, lines[i]);
        restoreSigns(glyphs[i], dictionary, lines[i]);
        restoreCapitals(glyphs[i], dictionary, lines[i]);
        texts[regionOf[i]] = lineTextOf(glyphs[i], dictionary);
    }
    // A toolbar's row of icons is no text.
    const std::vector<bool> icons = linesOfIcons(glyphs, dictionary, lines);
    for (size_t i = 0; i < lines.size(); ++i)
        if (icons[i]) texts[regionOf[i]].reset();
    return texts;
}

std::optional<LineText> readRegion(const cv::Mat &page, const Region &region, Model &orientation, Model &recognition,
                                   const Dictionary &dictionary) {
    return readRegions(page, {region}, orientation, recognition, dictionary).front();
}

} // namespace ocrtool
