// The alignment search works on column tables in 16-byte blocks; these cases
// hold it to the plain pair-by-pair search on the stitching fixtures and on
// inputs made to trip it: repeated and near-identical rows, gradients,
// noise, odd widths, motion regions.
#include "capture/scrolling/scroll_alignment.h"
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/tests/scroll_alignment_reference.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using namespace tessaron;

namespace {

std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

using Grey = std::function<int(int x, int y)>;

int textGrey(int x, int y, std::uint32_t seed) {
    const int line = y / 18, inLine = y % 18;
    if (inLine < 3 || inLine >= 15) return 245;
    const std::uint32_t glyph = mix(seed * 7919U + std::uint32_t(line) * 131U + std::uint32_t(x / 7));
    if ((glyph & 3U) == 0) return 245;
    const std::uint32_t stroke = mix(glyph + std::uint32_t(inLine) * 17U + std::uint32_t(x % 7));
    return (stroke & 1U) ? 30 + int(glyph % 60) : 230;
}

int clampGrey(int g) {
    return std::clamp(g, 0, 255);
}

struct Page {
    const char *name;
    Grey grey;
};

// Pages made to look alike at several offsets, or to carry little detail.
const std::vector<Page> &pages() {
    static const std::vector<Page> all = {
        {"text", [](int x, int y) { return textGrey(x, y, 1); }},
        {"dense", [](int x, int y) { return (mix(std::uint32_t(y) * 7919U + std::uint32_t(x / 6)) & 1U) ? 40 : 220; }},
        {"repeats every 20 rows", [](int x, int y) { return textGrey(x, y % 20 + 3, 5); }},
        {"repeats above distinct lines",
         [](int x, int y) { return y >= 150 ? textGrey(x, y, 9) : textGrey(x, y % 20 + 3, 5); }},
        {"every row the same", [](int x, int) { return (mix(std::uint32_t(x / 3)) & 1U) ? 50 : 210; }},
        {"rows one grey level apart",
         [](int x, int y) { return clampGrey(((mix(std::uint32_t(x / 4)) & 1U) ? 60 : 200) + int(mix(y) % 3)); }},
        {"vertical gradient", [](int, int y) { return (y * 3) % 256; }},
        {"gradient under text", [](int x, int y) { return clampGrey(textGrey(x, y, 3) - (y % 256) / 3 + x / 8); }},
        {"diagonal sawtooth", [](int x, int y) { return ((x + y) * 5) & 255; }},
        {"checkerboard", [](int x, int y) { return ((x / 8 + y / 8) & 1) ? 20 : 235; }},
        {"noise", [](int x, int y) { return int(mix(std::uint32_t(y) * 65537U + std::uint32_t(x)) & 255U); }},
        {"faint noise", [](int x, int y) { return 128 + int(mix(std::uint32_t(y) * 65537U + std::uint32_t(x)) % 7); }},
        {"sparse lines", [](int x, int y) { return (y % 97 < 2 && x % 11 < 6) ? 30 : 240; }},
        {"flat", [](int, int) { return 128; }},
    };
    return all;
}

struct Frame {
    int width = 192, height = 400;
    int header = 0, footer = 0;
    int brightness = 0; // added to every pixel of the second frame
    int noise = 0;      // the second frame's pixels move by up to this much
};

ScrollFrameSample sampleOf(int w, int h, const Grey &grey) {
    ScrollFrameSample sample;
    sample.width = w;
    sample.height = h;
    sample.pixels.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sample.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t(grey(x, y));
    return sample;
}

// The page seen through a region scrolled by `scroll` rows, with bars that
// stay put.
ScrollFrameSample viewOf(const Frame &f, const Grey &page, int scroll, int brightness, int noise) {
    return sampleOf(f.width, f.height, [&](int x, int y) {
        int g;
        if (y < f.header)
            g = textGrey(x, y + 3, 1001);
        else if (y >= f.height - f.footer)
            g = textGrey(x, y - (f.height - f.footer) + 3, 1002);
        else
            g = page(x, y - f.header + scroll);
        if (noise > 0)
            g += int(mix(std::uint32_t(x) * 31U + std::uint32_t(y) * 7001U + std::uint32_t(scroll)) %
                     std::uint32_t(2 * noise + 1)) -
                 noise;
        return clampGrey(g + brightness);
    });
}

ScrollMotionRegions regionsOf(const ScrollFrameSample &s, std::uint32_t seed, int percent) {
    ScrollMotionRegions regions;
    regions.width = s.width;
    regions.height = s.height;
    for (std::size_t i = 0; i < regions.excluded.size(); ++i)
        regions.excluded[i] = int(mix(seed * 193U + std::uint32_t(i)) % 100U) < percent;
    return regions;
}

std::string describe(const std::optional<ScrollAlignment> &a) {
    return a ? "(" + std::to_string(a->offset) + ", " + std::to_string(a->footer) + ")" : "none";
}

struct Tally {
    int calls = 0, aligned = 0, scored = 0;
};

// Every option set on one pair of samples, with and without regions.
void expectSameAnswers(const ScrollFrameSample &a, const ScrollFrameSample &b, Tally &tally, bool withRegions,
                       std::uint32_t seed) {
    EXPECT_EQ(meanDifference(a, b), reference::meanDifference(a, b));
    EXPECT_EQ(frameChanged(a, b), reference::frameChanged(a, b));
    for (bool gradient : {false, true}) EXPECT_EQ(preparePlane(a, gradient), reference::preparePlane(a, gradient));
    // From a few cells to over half of them, where the share of pairs left
    // out decides whether a shift gets a verdict at all.
    const ScrollMotionRegions ra = regionsOf(a, seed, int(mix(seed) % 60U)),
                              rb = regionsOf(b, seed + 1, int(mix(seed + 1) % 60U));
    struct RegionCase {
        const char *name;
        const ScrollMotionRegions *a, *b;
    };
    const RegionCase regionCases[] = {{"no regions", nullptr, nullptr},
                                      {"regions of A", &ra, nullptr},
                                      {"regions of B", nullptr, &rb},
                                      {"regions of both", &ra, &rb}};
    for (const RegionCase &regions : regionCases) {
        if (!withRegions && (regions.a || regions.b)) continue;
        // The plain and the still search on every pair, two of the other
        // six option sets in turn; regions only go with the first two.
        const int more = int(seed % 3U) * 2;
        const int others[] = {1, 4, 5, 3, 6, 7};
        for (int bits : {0, 2, others[more], others[more + 1]}) {
            const ScrollAlignOptions options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
            if ((regions.a || regions.b) && bits != 0 && bits != 2) continue;
            ScrollAlignTrace fastTrace, plainTrace;
            const auto fast = alignFrames(a, b, options, regions.a, regions.b, &fastTrace);
            const auto plain = reference::alignFrames(a, b, options, regions.a, regions.b, &plainTrace);
            ++tally.calls;
            tally.aligned += plain.has_value();
            tally.scored += !plainTrace.verdicts.empty();
            const std::string what = std::string(regions.name) + ", lowerBand " + std::to_string(options.lowerBand) +
                                     " stillOnly " + std::to_string(options.stillOnly) + " gradient " +
                                     std::to_string(options.gradient);
            EXPECT_EQ(fast, plain) << what << ": " << describe(fast) << " against " << describe(plain);
            // Every score, not only the answer: a slip that moves a score
            // without changing this answer changes another one.
            EXPECT_EQ(fastTrace.header, plainTrace.header) << what;
            EXPECT_EQ(fastTrace.footer, plainTrace.footer) << what;
            EXPECT_EQ(fastTrace.coarse, plainTrace.coarse) << what;
            EXPECT_EQ(fastTrace.verdicts, plainTrace.verdicts) << what;
        }
    }
}

} // namespace

TEST(ScrollAlignmentEquivalence, EveryPageSizeAndShiftGivesThePlainAnswer) {
    struct Shape {
        const char *name;
        Frame frame;
    };
    const Shape shapes[] = {
        {"wide", {192, 300, 0, 0, 0, 0}},
        {"bars", {192, 320, 40, 30, 0, 0}},
        {"brighter", {192, 240, 12, 0, 10, 0}},
        {"noisy", {160, 240, 0, 20, 0, 2}},
        // Widths whose column lists end part-way into a 16-byte block.
        {"odd width", {77, 333, 5, 7, 0, 0}},
        {"narrow", {30, 120, 0, 0, 0, 0}},
        {"smallest", {16, 32, 0, 0, 0, 0}},
        {"shorter than a window", {100, 49, 0, 0, 0, 0}},
    };
    Tally tally;
    std::uint32_t seed = 1;
    for (const Shape &shape : shapes)
        for (const Page &page : pages()) {
            const int maxShift = shape.frame.height - shape.frame.header - shape.frame.footer - 48;
            for (int shift : {0, 1, 37, maxShift}) {
                if (shift < 0) continue;
                SCOPED_TRACE(std::string(shape.name) + ", " + page.name + ", shift " + std::to_string(shift));
                const auto a = viewOf(shape.frame, page.grey, 50, 0, 0);
                const auto b = viewOf(shape.frame, page.grey, 50 + shift, shape.frame.brightness, shape.frame.noise);
                expectSameAnswers(a, b, tally, shift == 37, ++seed);
            }
        }
    // The cases reach the decision, not only the early refusals.
    EXPECT_GT(tally.aligned, tally.calls / 5) << tally.aligned << " of " << tally.calls;
    EXPECT_LT(tally.aligned, tally.calls) << tally.aligned << " of " << tally.calls;
    EXPECT_GT(tally.scored, tally.aligned) << tally.scored << " of " << tally.calls;
}

TEST(ScrollAlignmentEquivalence, RandomPairsGiveThePlainAnswer) {
    Tally tally;
    for (std::uint32_t i = 0; i < 120; ++i) {
        const std::uint32_t r = mix(i + 12345U);
        const Page &page = pages()[r % pages().size()];
        Frame frame;
        frame.width = 16 + int(mix(r) % 177U);
        frame.height = 32 + int(mix(r + 1) % 400U);
        frame.header = int(mix(r + 2) % 3U) == 0 ? int(mix(r + 3) % 40U) : 0;
        frame.footer = int(mix(r + 4) % 3U) == 0 ? int(mix(r + 5) % 40U) : 0;
        const int room = std::max(1, frame.height - frame.header - frame.footer);
        const int shift = int(mix(r + 6) % std::uint32_t(room));
        SCOPED_TRACE(std::string(page.name) + " " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                     ", shift " + std::to_string(shift));
        const auto a = viewOf(frame, page.grey, 0, 0, 0);
        const auto b = viewOf(frame, page.grey, shift, int(mix(r + 7) % 5U) == 0 ? 6 : 0, int(mix(r + 8) % 3U));
        expectSameAnswers(a, b, tally, true, r);
    }
    EXPECT_GT(tally.aligned, 0);
}

TEST(ScrollAlignmentEquivalence, RenderedTextUnderFixedBarsGivesThePlainAnswer) {
    // Antialiased text as a browser would draw it, scrolled under a region.
    QImage page(900, 2400, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        QFont font;
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 110; ++line)
            painter.drawText(20, 30 + line * 21,
                             QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog, %2 times")
                                 .arg(line)
                                 .arg(mix(std::uint32_t(line)) % 1000));
        painter.fillRect(QRect(600, 700, 200, 120), QColor(90, 140, 200));
    }
    // A fixed toolbar on top and a status bar at the bottom, both with text.
    auto frameAt = [&](int scroll, int height) {
        QImage frame = page.copy(0, scroll, page.width(), height);
        QPainter painter(&frame);
        painter.drawImage(QPoint(0, 0), page, QRect(0, 0, page.width(), 60));
        painter.drawImage(QPoint(0, height - 40), page, QRect(0, 2000, page.width(), 40));
        return frame;
    };
    Tally tally;
    std::uint32_t seed = 900;
    for (int height : {400, 1080})
        for (int shift : {1, 21, 55, 84, 300}) {
            SCOPED_TRACE("rendered text " + std::to_string(height) + " rows, shift " + std::to_string(shift));
            const auto a = ScrollStitcher::makeSample(frameAt(100, height));
            const auto b = ScrollStitcher::makeSample(frameAt(100 + shift, height));
            ASSERT_TRUE(a && b);
            expectSameAnswers(*a, *b, tally, shift == 55, ++seed);
        }
    EXPECT_GT(tally.aligned, tally.calls / 4) << tally.aligned << " of " << tally.calls;
}
