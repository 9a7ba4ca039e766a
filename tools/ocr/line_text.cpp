#include "tools/ocr/line_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

namespace ocrtool::layout {

namespace {

bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == 0x00A0 ||
           c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

// The recogniser's digits: ASCII and full-width.
bool isDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19);
}

// Signs that open an amount.
bool isCurrency(char16_t c) {
    return c == u'$' || c == 0x20AC || c == 0x00A3 || c == 0x00A5 || c == 0xFFE5;
}

// Letters and marks drawn as a one's stem.
bool isStem(char16_t c) {
    return c == u'l' || c == u'I' || c == u'|';
}

} // namespace

std::u16string digitsForLookalikes(std::u16string text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !isSpace(text[end])) ++end;
        // Digits and their separators, with a round letter among them that
        // can only be a zero, or a stem that can only be a one; an amount's
        // currency sign may open them.
        int digits = 0;
        bool separator = false, other = false, round = false, stem = false;
        const bool currency = isCurrency(text[start]);
        for (size_t i = start + (currency ? 1 : 0); i < end; ++i) {
            const char16_t c = text[i];
            if (isDigit(c))
                ++digits;
            else if (c == u':' || c == u'.' || c == u'/' || c == u'-')
                separator = true;
            else if (c == u'o' || c == u'O')
                round = true;
            else if (isStem(c))
                stem = true;
            else if (c != u',')
                other = true;
        }
        const bool number = !other && digits >= 2;
        if (number && round && separator)
            for (size_t i = start; i < end; ++i) {
                const bool besideDigit = (i > start && isDigit(text[i - 1])) || (i + 1 < end && isDigit(text[i + 1]));
                if ((text[i] == u'o' || text[i] == u'O') && besideDigit) text[i] = u'0';
            }
        // A stem between digits or their separators, or opening the number
        // (after its currency sign) before one; at a number's end it may be a
        // unit ("2.5l").
        const auto numeric = [&](size_t i) {
            const char16_t c = text[i];
            return isDigit(c) || c == u',' || c == u'.' || c == u':';
        };
        const size_t first = start + (currency ? 1 : 0);
        if (number && stem && (separator || currency))
            for (size_t i = first; i + 1 < end; ++i)
                if (isStem(text[i]) && numeric(i + 1) && (i == first || numeric(i - 1))) text[i] = u'1';
        start = end + 1;
    }
    return text;
}

} // namespace ocrtool::layout

namespace ocrtool::layout {

namespace {

// A pixel departs from the paper by more than a quarter of the way to black.
bool inkAgainst(const uint8_t *pixel, const uint8_t *paper) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(pixel[c]) - int(paper[c])));
    return most > 64;
}

const uint8_t *pixelAt(const PixelView &image, int x, int y) {
    return image.data + size_t(y) * image.stride + size_t(x) * size_t(image.channels);
}

// The colour most of a row's pixels have, or with `edges` most pixels of
// the image's four edges.
std::array<uint8_t, 3> rowPaper(const PixelView &image, int y, bool edges = false) {
    std::map<uint32_t, int> counts;
    auto count = [&](int x, int row) {
        const uint8_t *p = pixelAt(image, x, row);
        ++counts[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
    };
    for (int x = 0; x < image.width; ++x) {
        count(x, y);
        if (edges) count(x, y == 0 ? image.height - 1 : 0);
    }
    for (int row = 0; edges && row < image.height; ++row) count(0, row), count(image.width - 1, row);
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
    return {uint8_t(most->first >> 16), uint8_t(most->first >> 8), uint8_t(most->first)};
}

} // namespace

int cutDescenderRows(const PixelView &image) {
    if (!image.data || image.width < 8 || image.height < 6 || image.channels < 3) return 0;
    const int last = image.height - 1;
    const std::array<uint8_t, 3> paperColour = rowPaper(image, last);
    const uint8_t *paper = paperColour.data();
    auto at = [&image](int x, int y) { return pixelAt(image, x, y); };
    auto inkIn = [&](int y, int *longestRun) {
        int ink = 0, run = 0, longest = 0;
        for (int x = 0; x < image.width; ++x) {
            if (inkAgainst(at(x, y), paper)) {
                ++ink;
                longest = std::max(longest, ++run);
            } else {
                run = 0;
            }
        }
        if (longestRun) *longestRun = longest;
        return ink;
    };
    int longest = 0;
    const int edgeInk = inkIn(last, &longest);
    // Stems are a few columns of a paper edge; a rule, a band or the middle
    // of a line fills much more of it.
    if (edgeInk == 0 || edgeInk * 6 > image.width) return 0;
    int visible = 0;
    while (visible < image.height && inkIn(last - visible, nullptr) > 0) ++visible;
    if (visible < 6 || longest * 3 > visible) return 0;
    // Above the stems lie the letters' bodies, far busier than the cut.
    if (inkIn(last - visible / 2, nullptr) < 3 * edgeInk) return 0;
    return std::max(2, int(std::lround(0.1 * visible)));
}

std::u16string descendersOfCutLine(std::u16string text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'q' && (i + 1 >= text.size() || (text[i + 1] != u'u' && text[i + 1] != u'U'))) text[i] = u'g';
        // A "J" whose foot the cut took reads as an opening bracket ("[un").
        const bool wordStart = i == 0 || isSpace(text[i - 1]);
        if (text[i] == u'[' && wordStart && i + 1 < text.size() && text[i + 1] >= u'a' && text[i + 1] <= u'z') {
            size_t end = i + 1;
            while (end < text.size() && !isSpace(text[end]) && text[end] != u']') ++end;
            if (end == text.size() || text[end] != u']') text[i] = u'J';
        }
    }
    return text;
}

std::vector<bool> edgeSlivers(const PixelView &image, const std::vector<Rect> &lines) {
    std::vector<bool> sliver(lines.size(), false);
    if (!image.data || image.height < 2 || image.channels < 3) return sliver;
    double tallest = 0;
    for (const Rect &r : lines) tallest = std::max(tallest, r.height());
    // Of a row's columns under a line, the share that holds ink.
    auto inkShare = [&image](int y, const Rect &r) {
        const int from = std::clamp(int(r.left()), 0, image.width), to = std::clamp(int(r.right()), 0, image.width);
        if (to <= from) return 0.0;
        // The edge row may be mostly ink where it cuts a line: the paper is the edges' colour.
        const std::array<uint8_t, 3> paper = rowPaper(image, y, true);
        int ink = 0;
        for (int x = from; x < to; ++x) ink += inkAgainst(pixelAt(image, x, y), paper.data());
        return double(ink) / double(to - from);
    };
    const double height = image.height;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Rect &r = lines[i];
        if (!(r.height() < 0.7 * tallest)) continue;
        // The cut runs through the letters: ink on the edge row all along.
        if (r.top() <= 1.5) sliver[i] = inkShare(0, r) >= 0.15;
        if (r.bottom() >= height - 1.5) sliver[i] = sliver[i] || inkShare(image.height - 1, r) >= 0.15;
    }
    // Half a row cut by a band within the window: a sheet's last row under
    // its scroll bar, a list's first under a header that stays in place.
    // The band's edge is the first row of one colour, not the paper's, met
    // going from the line's middle towards it; the letters run into it.
    // Such a line is under the height most lines have (the letters' upper
    // half and the margin the detector gives them).
    if (lines.size() < 2) return sliver;
    std::vector<double> heights;
    for (const Rect &r : lines) heights.push_back(r.height());
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    const double usual = heights[heights.size() / 2];
    auto bandRow = [&image](int y, int from, int to, const uint8_t *paper) {
        const uint8_t *first = pixelAt(image, from, y);
        int same = 0;
        for (int x = from; x < to; ++x) {
            const uint8_t *p = pixelAt(image, x, y);
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(p[c]) - int(first[c])));
            same += most <= 8;
        }
        int fromPaper = 0;
        for (int c = 0; c < 3; ++c) fromPaper = std::max(fromPaper, std::abs(int(first[c]) - int(paper[c])));
        return same * 10 >= (to - from) * 9 && fromPaper >= 24;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const Rect &r = lines[i];
        if (sliver[i] || !(r.height() < 0.8 * usual)) continue;
        const int from = std::clamp(int(r.left()), 0, image.width), to = std::clamp(int(r.right()), 0, image.width);
        const int middle = std::clamp(int(r.centerY()), 0, image.height - 1);
        if (to - from < 4) continue;
        // The paper is the line's own (a gutter's, a cell's), not the window's.
        std::map<uint32_t, int> counts;
        for (int x = from; x < to; ++x) {
            const uint8_t *p = pixelAt(image, x, middle);
            ++counts[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
        }
        const uint32_t most = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                                  return a.second < b.second;
                              })->first;
        const std::array<uint8_t, 3> paper{uint8_t(most >> 16), uint8_t(most >> 8), uint8_t(most)};
        // Ink along a row that is not also ink at the line's far side: a
        // rule drawn down through the line (a cell's, a gutter's edge) is no letter.
        auto inkAlong = [&](int y, int far) {
            int ink = 0;
            for (int x = from; x < to; ++x)
                ink +=
                    inkAgainst(pixelAt(image, x, y), paper.data()) && !inkAgainst(pixelAt(image, x, far), paper.data());
            return double(ink) / double(to - from);
        };
        const int top = std::clamp(int(r.top()), 0, image.height - 1),
                  bottom = std::clamp(int(r.bottom()) - 1, 0, image.height - 1);
        for (int step : {1, -1}) {
            const int last = step > 0 ? std::min(int(r.bottom()) + 2, image.height - 1) : std::max(int(r.top()) - 2, 0);
            for (int y = middle + step; step > 0 ? y <= last : y >= last; y += step) {
                if (!bandRow(y, from, to, paper.data())) continue;
                sliver[i] = sliver[i] || inkAlong(y - step, step > 0 ? top : bottom) >= 0.1;
                break;
            }
        }
    }
    return sliver;
}

} // namespace ocrtool::layout
