// Joining the frames of a scrolling capture: samples, motion regions, the
// alignment search and the stitcher, on synthetic pages scrolled under a
// fixed region.
#include "capture/scrolling/scroll_alignment.h"
#include "capture/scrolling/scroll_stitcher.h"

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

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

// A page of "text": lines of glyph-like blocks 12 rows tall every 18 rows,
// each line different, on a light background.
int pageGrey(int x, int y, std::uint32_t seed = 1) {
    const int line = y / 18, inLine = y % 18;
    if (inLine < 3 || inLine >= 15) return 245;
    const std::uint32_t glyph = mix(seed * 7919U + std::uint32_t(line) * 131U + std::uint32_t(x / 7));
    if ((glyph & 3U) == 0) return 245; // a space
    const std::uint32_t stroke = mix(glyph + std::uint32_t(inLine) * 17U + std::uint32_t(x % 7));
    return (stroke & 1U) ? 30 + int(glyph % 60) : 230;
}

// Every row differs from its neighbours (no blank rows between lines).
int denseGrey(int x, int y) {
    return (mix(std::uint32_t(y) * 7919U + std::uint32_t(x / 6)) & 1U) ? 40 : 220;
}

using Grey = std::function<int(int x, int y)>;

QImage makeImage(int w, int h, const Grey &grey) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int g = grey(x, y);
            line[x] = qRgb(g, g, g);
        }
    }
    return image;
}

// The visible region with the page scrolled by `scroll` rows, under a fixed
// header and above a fixed footer (each may be 0 rows, or blank).
struct Viewport {
    int width = 320;
    int height = 400;
    int header = 0;
    int footer = 0;
    bool texturedBars = true;
    std::uint32_t seed = 1;
    Grey page;

    int pageAt(int x, int y) const { return page ? page(x, y) : pageGrey(x, y, seed); }
    int barAt(int x, int y, std::uint32_t bar) const {
        if (!texturedBars) return 200;
        return pageGrey(x, y + 3, 1000 + bar);
    }
    QImage frame(int scroll) const {
        return makeImage(width, height, [&](int x, int y) {
            if (y < header) return barAt(x, y, 1);
            if (y >= height - footer) return barAt(x, y - (height - footer), 2);
            return pageAt(x, y - header + scroll);
        });
    }
    // What the whole page looks like, stitched: header, content, footer once.
    QImage expected(int lastScroll) const {
        const int content = height - header - footer + lastScroll;
        return makeImage(width, header + content + footer, [&](int x, int y) {
            if (y < header) return barAt(x, y, 1);
            if (y >= header + content) return barAt(x, y - header - content, 2);
            return pageAt(x, y - header);
        });
    }
};

ScrollFrameSample sampleOf(const QImage &image) {
    auto sample = ScrollStitcher::makeSample(image);
    EXPECT_TRUE(sample);
    return sample.value_or(ScrollFrameSample{});
}

// Pixels only: the stitched image carries a colour space the frames may lack.
bool sameImage(const QImage &a, const QImage &b) {
    const auto pixels = [](const QImage &image) {
        QImage plain = image.convertToFormat(QImage::Format_RGB32);
        plain.setColorSpace(QColorSpace());
        return plain;
    };
    return a.size() == b.size() && pixels(a) == pixels(b);
}

} // namespace

TEST(ScrollStitch, SamplingKeepsRowsAndRefusesTinyFrames) {
    EXPECT_FALSE(ScrollStitcher::makeSample(QImage(15, 100, QImage::Format_RGB32)));
    EXPECT_FALSE(ScrollStitcher::makeSample(QImage(100, 31, QImage::Format_RGB32)));
    QImage small(16, 32, QImage::Format_RGB32);
    small.fill(Qt::white);
    const auto accepted = ScrollStitcher::makeSample(small);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->width, 16);
    EXPECT_EQ(accepted->at(3, 3), 255);
    QImage wide(3000, 400, QImage::Format_RGB32);
    wide.fill(Qt::black);
    const auto squeezed = ScrollStitcher::makeSample(wide);
    ASSERT_TRUE(squeezed);
    EXPECT_EQ(squeezed->width, 192);
    EXPECT_EQ(squeezed->height, 400);

    // Frames the stitcher refuses change nothing.
    ScrollStitcher stitcher(64'000'000, 48'000);
    using Kind = ScrollStitchResult::Kind;
    EXPECT_EQ(stitcher.addFrame(QImage(15, 100, QImage::Format_RGB32), true, 0).kind, Kind::invalidFrame);
    EXPECT_EQ(stitcher.addFrame(QImage(100, 48'001, QImage::Format_RGB32), true, 0).kind, Kind::invalidFrame);
    EXPECT_EQ(stitcher.frameCount(), 0);
    EXPECT_TRUE(stitcher.makeImage().isNull());
}

TEST(ScrollStitch, MeanDifferenceChangeTestAndDegenerateAlignments) {
    const Viewport view;
    const auto a = sampleOf(view.frame(0));
    const auto shifted = sampleOf(view.frame(37));
    EXPECT_EQ(meanDifference(a, a), 0);
    EXPECT_FALSE(frameChanged(a, a));
    EXPECT_TRUE(frameChanged(a, shifted));

    Viewport narrow = view;
    narrow.height = 300;
    const auto other = sampleOf(narrow.frame(0));
    EXPECT_TRUE(frameChanged(a, other));
    EXPECT_FALSE(alignFrames(a, other));

    // 32 to 48 rows: no shift fits the search window.
    Viewport tiny = view;
    tiny.height = 48;
    const auto t0 = sampleOf(tiny.frame(0)), t1 = sampleOf(tiny.frame(5));
    EXPECT_FALSE(alignFrames(t0, t1));
    EXPECT_FALSE(alignFrames(t0, t0, {false, true, false}));

    // A flat region gives nothing to count.
    QImage flat(320, 400, QImage::Format_RGB32);
    flat.fill(qRgb(128, 128, 128));
    const auto f = sampleOf(flat);
    EXPECT_FALSE(alignFrames(f, f));
    EXPECT_TRUE(alignFrames(a, a, {false, true, false}));
}

TEST(ScrollStitch, AlignmentFindsTheOffsetAndTheFixedFooter) {
    struct Case {
        const char *name;
        int header, footer;
        bool textured;
        int scroll;
        ScrollAlignment expected;
    };
    const Case cases[] = {
        {"plain", 0, 0, true, 37, {37, 0}},
        {"textured bars", 40, 30, true, 37, {37, 30}},
        // Flat bars: the smoothing lets the content's edge into their first
        // rows, so only the offset is fixed here.
        {"blank bars", 40, 30, false, 37, {37, -1}},
        {"one row", 0, 0, true, 1, {1, 0}},
        {"large step", 24, 20, true, 250, {250, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Viewport view;
        view.header = c.header;
        view.footer = c.footer;
        view.texturedBars = c.textured;
        view.page = denseGrey;
        const auto a = sampleOf(view.frame(100)), b = sampleOf(view.frame(100 + c.scroll));
        const auto found = alignFrames(a, b);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->offset, c.expected.offset);
        if (c.expected.footer >= 0) {
            EXPECT_EQ(found->footer, c.expected.footer);
        }
    }
}

TEST(ScrollStitch, GradientPlanesIgnoreABrightnessShift) {
    Viewport view;
    const QImage frame = view.frame(0);
    const QImage brighter =
        makeImage(view.width, view.height, [&](int x, int y) { return std::min(255, qGray(frame.pixel(x, y)) + 10); });
    EXPECT_EQ(preparePlane(sampleOf(frame), true), preparePlane(sampleOf(brighter), true));
    EXPECT_NE(preparePlane(sampleOf(frame), false), preparePlane(sampleOf(brighter), false));
}

TEST(ScrollStitch, RepeatingContentAlignsOnlyWhenOneOffsetOverlapsExactly) {
    // Rows repeat every 20: offsets 30 and 10 (and 50) fit equally well.
    Viewport repeating;
    repeating.page = [](int x, int y) { return pageGrey(x, y % 20 + 3, 5); };
    const auto a = sampleOf(repeating.frame(0)), b = sampleOf(repeating.frame(30));
    EXPECT_FALSE(alignFrames(a, b));

    // Repeats above distinct lines: only the true offset fits both.
    Viewport banded;
    banded.page = [](int x, int y) { return y >= 150 ? pageGrey(x, y, 9) : pageGrey(x, y % 20 + 3, 5); };
    const auto found = alignFrames(sampleOf(banded.frame(0)), sampleOf(banded.frame(30)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, 30);
}

TEST(ScrollStitch, MotionRegionsFindABlinkingBlockAndATicker) {
    Viewport view;
    view.width = 192; // one sample column per pixel
    const QImage still = view.frame(0);
    const auto base = sampleOf(still);
    EXPECT_FALSE(detectMotionRegions(base, base));
    EXPECT_FALSE(detectMotionRegions(base, sampleOf(view.frame(30)))); // the whole page moved

    // A 20 x 20 block that flips from light to dark.
    const QImage blinked = makeImage(view.width, view.height, [&](int x, int y) {
        return (x >= 90 && x < 110 && y >= 200 && y < 220) ? 0 : qGray(still.pixel(x, y));
    });
    const auto block = detectMotionRegions(base, sampleOf(blinked));
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->horizontal);
    EXPECT_TRUE(block->excludes(100, 210));
    int excludedCells = 0;
    for (bool cell : block->excluded) excludedCells += cell;
    EXPECT_LE(excludedCells, 4);
    EXPECT_FALSE(block->excludes(20, 20));
    EXPECT_TRUE(block->excludes(-1, 0));
    EXPECT_TRUE(block->excludes(0, view.height));

    // A ticker two grid rows tall that moved 6 pixels left.
    const int top = 2 * view.height / 16, bottom = 4 * view.height / 16;
    auto ticker = [&](int shift) {
        return makeImage(view.width, view.height, [&, shift](int x, int y) {
            if (y >= top && y < bottom) return pageGrey(x + shift, y - top + 3, 77);
            return qGray(still.pixel(x, y));
        });
    };
    const auto moving = detectMotionRegions(sampleOf(ticker(0)), sampleOf(ticker(6)));
    ASSERT_TRUE(moving);
    EXPECT_TRUE(moving->horizontal);

    // The cell of the last pixel is the last cell.
    ScrollMotionRegions grid;
    grid.width = 100;
    grid.height = 160;
    grid.excluded[std::size_t(15 * 12 + 11)] = true;
    EXPECT_TRUE(grid.excludes(99, 159));
    EXPECT_FALSE(grid.excludes(98 - 10, 159));
}

TEST(ScrollStitch, ManualScrollingJoinsThePageWithItsBarsOnce) {
    struct Case {
        const char *name;
        int header, footer;
        std::vector<int> scrolls;
    };
    const Case cases[] = {
        {"no bars", 0, 0, {0, 37, 90, 180, 181, 300}},
        {"header and footer", 40, 30, {0, 37, 100, 160, 260}},
        {"repeated frame in between", 20, 0, {0, 50, 50, 120}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Viewport view;
        view.header = c.header;
        view.footer = c.footer;
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (int scroll : c.scrolls) {
            const auto result = stitcher.addFrame(view.frame(scroll), true, time += 0.1);
            EXPECT_NE(result.kind, ScrollStitchResult::Kind::noJoin) << scroll;
        }
        const QImage stitched = stitcher.makeImage();
        EXPECT_TRUE(sameImage(stitched, view.expected(c.scrolls.back())))
            << stitched.height() << " rows against " << view.expected(c.scrolls.back()).height();
    }
}

// Untagged grabs make an sRGB image; one wide-gamut strip makes it Display P3.
TEST(ScrollStitch, TheImageIsSRGBUnlessAStripIsWideGamut) {
    for (const bool wide : {false, true}) {
        Viewport view;
        ScrollStitcher stitcher(64'000'000, 48'000);
        QImage first = view.frame(0);
        ASSERT_FALSE(first.colorSpace().isValid());
        stitcher.addFrame(first, true, 0.1);
        QImage second = view.frame(80);
        if (wide) second.setColorSpace(QColorSpace::DisplayP3);
        stitcher.addFrame(second, true, 0.2);
        EXPECT_EQ(stitcher.makeImage().colorSpace(), QColorSpace(wide ? QColorSpace::DisplayP3 : QColorSpace::SRgb))
            << wide;
    }
}

TEST(ScrollStitch, AutomaticModeWaitsForStillContent) {
    using Kind = ScrollStitchResult::Kind;
    Viewport view;
    {
        ScrollStitcher stitcher(64'000'000, 48'000);
        EXPECT_EQ(stitcher.addFrame(view.frame(0), false, 10).kind, Kind::waiting);
        EXPECT_EQ(stitcher.motionStatus(), ScrollMotionStatus{});
        EXPECT_EQ(stitcher.addFrame(view.frame(0), false, 10.1), ScrollStitchResult::joined(1, view.height));
        // A byte-identical frame afterwards shows nothing new.
        EXPECT_EQ(stitcher.addFrame(view.frame(0), false, 10.2).kind, Kind::unchanged);
        EXPECT_EQ(stitcher.addFrame(view.frame(60), false, 10.3), ScrollStitchResult::joined(2, view.height + 60));
    }
    {
        ScrollStitcher stitcher(64'000'000, 48'000);
        EXPECT_EQ(stitcher.addFrame(view.frame(0), true, 0), ScrollStitchResult::joined(1, view.height));
    }
    {
        // Content that keeps changing: a countdown, then a join after 3 seconds.
        ScrollStitcher stitcher(64'000'000, 48'000);
        std::uint32_t seed = 1;
        auto changing = [&] {
            Viewport v = view;
            v.seed = ++seed;
            return v.frame(0);
        };
        EXPECT_EQ(stitcher.addFrame(changing(), false, 0).kind, Kind::waiting);
        EXPECT_EQ(stitcher.addFrame(changing(), false, 0.2).kind, Kind::waiting);
        EXPECT_EQ(stitcher.motionStatus(), ScrollMotionStatus::waitingFor(3));
        EXPECT_EQ(stitcher.addFrame(changing(), false, 1.5).kind, Kind::waiting);
        EXPECT_EQ(stitcher.motionStatus(), ScrollMotionStatus::waitingFor(2));
        EXPECT_EQ(stitcher.addFrame(changing(), false, 2.5).kind, Kind::waiting);
        EXPECT_EQ(stitcher.motionStatus(), ScrollMotionStatus::waitingFor(1));
        EXPECT_EQ(stitcher.addFrame(changing(), false, 3.0).kind, Kind::joined);
        EXPECT_EQ(stitcher.motionStatus().kind, ScrollMotionStatus::Kind::dynamicSnapshot);
        stitcher.resetMotionTracking();
        EXPECT_EQ(stitcher.motionStatus(), ScrollMotionStatus{});
        EXPECT_EQ(stitcher.frameCount(), 1);
    }
    {
        // Another size than the first frame.
        ScrollStitcher stitcher(64'000'000, 48'000);
        stitcher.addFrame(view.frame(0), true, 0);
        Viewport other = view;
        other.height = 300;
        EXPECT_EQ(stitcher.addFrame(other.frame(20), true, 1).kind, Kind::invalidFrame);
    }
}

TEST(ScrollStitch, BudgetsStopJoinsButKeepTheImage) {
    using Kind = ScrollStitchResult::Kind;
    Viewport view;
    view.width = 64;
    view.height = 200;
    {
        // 48,000 rows: a join reaching it is taken, one past it is refused.
        ScrollStitcher stitcher(64'000'000, 260);
        stitcher.addFrame(view.frame(0), true, 0);
        EXPECT_EQ(stitcher.addFrame(view.frame(60), true, 1), ScrollStitchResult::joined(2, 260));
        EXPECT_EQ(stitcher.addFrame(view.frame(61), true, 2).kind, Kind::heightLimit);
        EXPECT_EQ(stitcher.makeImage().height(), 260);
    }
    {
        ScrollStitcher stitcher(64 * 260, 48'000);
        stitcher.addFrame(view.frame(0), true, 0);
        EXPECT_EQ(stitcher.addFrame(view.frame(60), true, 1), ScrollStitchResult::joined(2, 260));
        EXPECT_EQ(stitcher.addFrame(view.frame(61), true, 2).kind, Kind::memoryLimit);
    }
    {
        // The real budget on a long page.
        ScrollStitcher stitcher(64'000'000, 48'000);
        Viewport tall = view;
        tall.height = 1000;
        int scroll = 0, joined = 0;
        ScrollStitchResult last;
        for (double time = 0; time < 100 && last.kind != Kind::heightLimit; time += 1) {
            last = stitcher.addFrame(tall.frame(scroll), true, time);
            joined += last.kind == Kind::joined;
            scroll += 900;
        }
        EXPECT_EQ(last.kind, Kind::heightLimit);
        EXPECT_LE(stitcher.totalHeight(), 48'000);
        EXPECT_GT(stitcher.totalHeight(), 48'000 - 900);
    }
}

// A list whose last `loaded` rows show a "Loading" block until more rows
// come: frames of it, scrolled by `scroll`, before or after the load.
struct GrowingList {
    int width = 320;
    int height = 400;
    int loadedRows = 1100; // page rows there before the load
    QImage frame(int scroll, bool loaded) const {
        return makeImage(width, height, [&](int x, int y) {
            const int row = y + scroll;
            if (!loaded && row >= loadedRows) return (row - loadedRows) < 60 ? 180 : 0; // the block, then the end
            return pageGrey(x, row);
        });
    }
    QImage page(int rows) const {
        return makeImage(width, rows, [](int x, int y) { return pageGrey(x, y); });
    }
};

// Rows that change below still content while the page grows are joined by
// the rows that did not change; the stitched page holds every row once.
TEST(ScrollStitch, APageThatGrowsBelowTheAreaIsJoinedRowForRow) {
    const GrowingList list;
    struct Case {
        const char *name;
        std::vector<std::pair<int, bool>> frames; // scroll, loaded
        int rows;                                 // the page the image must be
    };
    const Case cases[] = {
        // The end shows its block and below it nothing, more than a bar's
        // share of the frame; then the rows come where they were, unscrolled.
        {"loaded in place", {{0, false}, {300, false}, {600, false}, {850, false}, {850, true}, {1150, true}}, 1550},
        // The step after the block showed already shows the new rows below
        // the part that scrolled.
        {"loaded while scrolling",
         {{0, false}, {300, false}, {600, false}, {850, false}, {1000, true}, {1300, true}},
         1700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (const auto &[scroll, loaded] : c.frames) {
            const ScrollStitchResult result = stitcher.addFrame(list.frame(scroll, loaded), true, time += 0.1);
            EXPECT_EQ(result.kind, ScrollStitchResult::Kind::joined) << "at " << scroll;
        }
        const QImage image = stitcher.makeImage();
        ASSERT_EQ(image.height(), c.rows);
        EXPECT_TRUE(sameImage(image, list.page(c.rows)));
    }
}

// Rows alike row for row above a change cannot tell how far the content
// moved: the frame is not joined, rather than joined with rows doubled.
TEST(ScrollStitch, AChangeBelowRepeatingRowsIsNotJoined) {
    const auto stripes = [](int, int y) { return (y / 6) % 2 ? 40 : 220; };
    Viewport view;
    view.page = stripes;
    ScrollStitcher stitcher(64'000'000, 48'000);
    ASSERT_EQ(stitcher.addFrame(view.frame(0), true, 0.1).kind, ScrollStitchResult::Kind::joined);
    QImage changed = view.frame(30);
    for (int y = 300; y < changed.height(); ++y)
        for (int x = 0; x < changed.width(); ++x) changed.setPixel(x, y, qRgb(x % 256, y % 256, 90));
    EXPECT_NE(stitcher.addFrame(changed, true, 0.2).kind, ScrollStitchResult::Kind::joined);
    EXPECT_EQ(stitcher.totalHeight(), view.height);
}

// Pages of rows that repeat, where the samples alone would fit more than one
// offset: a frame is joined by its true offset or not at all, so no row is
// ever doubled or lost, whatever detail the repeating rows have.
TEST(ScrollStitch, RepeatingRowsAreJoinedByTheirOneOffsetOrNotAtAll) {
    // A row of 20 with a short mark: little detail in any overlap.
    const auto sparse = [](int x, int y) { return (y % 20 >= 8 && y % 20 < 12 && x >= 40 && x < 52) ? 30 : 240; };
    const auto textRows = [](int x, int y) { return pageGrey(x, y % 20 + 3, 5); };
    const auto below = [](int from, const Grey &rows) {
        return [from, rows](int x, int y) { return y >= from ? pageGrey(x, y, 4) : rows(x, y); };
    };
    struct Case {
        const char *name;
        Grey page;
        int scroll;
        bool joins; // one offset can be shown: the image grows by it
    };
    const Case cases[] = {
        {"text rows alike, two rows scrolled", textRows, 40, false},
        {"sparse rows alike, one row and a half scrolled", sparse, 30, false},
        {"sparse rows below distinct lines that scroll away",
         [&](int x, int y) { return y < 120 ? pageGrey(x, y, 4) : sparse(x, y); }, 160, false},
        {"text rows below distinct lines that scroll away",
         [&](int x, int y) { return y < 120 ? pageGrey(x, y, 4) : textRows(x, y); }, 160, false},
        {"distinct lines come in below sparse rows", below(420, sparse), 60, false},
        {"a distinct line amid sparse rows scrolls out of the top",
         [&](int x, int y) { return y >= 10 && y < 28 ? pageGrey(x, y, 4) : sparse(x, y); }, 50, false},
        {"distinct lines in both frames below sparse rows", below(300, sparse), 30, true},
        {"distinct lines in both frames below text rows", below(300, textRows), 50, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Viewport view;
        view.page = c.page;
        for (bool force : {true, false}) {
            ScrollStitcher stitcher(64'000'000, 48'000);
            // Without `force` the first frame is taken once it held still.
            (void)stitcher.addFrame(view.frame(0), force, 0.0);
            if (!force) {
                ASSERT_EQ(stitcher.addFrame(view.frame(0), force, 0.1).kind, ScrollStitchResult::Kind::joined);
            }
            // Taken once still; the same frame again changes nothing.
            for (double t = 0.2; t < 0.5; t += 0.1) (void)stitcher.addFrame(view.frame(c.scroll), force, t);
            // Placed, or left out (at most its rows below still content
            // taken as they are now): never placed at another offset.
            EXPECT_EQ(stitcher.totalHeight(), view.height + (c.joins ? c.scroll : 0)) << "force " << force;
            if (c.joins) {
                EXPECT_TRUE(sameImage(stitcher.makeImage(), view.expected(c.scroll)));
            }
        }
    }
}
