// A step turned back by as many clicks as went forward leaves the view a few
// rows from the joined frame: clicks a toolkit rounds to its rows go a few
// rows further one way than the other. The driver tells that move (none, or
// up to the rows the clicks went apart), and the frame taken there joins at
// it, though a word processor drew its page edges, shadow, corner marks and
// scroll bar a row apart from the lines.
#include <QWidget>

#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "platform/screen_source.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// The rows of a joined image that are neither `first`'s nor `then`'s moved
// `moved` rows on: the rows both frames share, drawn apart, may be either's.
int rowsOfNeither(const QImage &image, const QImage &first, const QImage &then, int moved) {
    const std::size_t bytes = std::size_t(first.width()) * 4;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        const bool a = y < first.height() && std::memcmp(image.constScanLine(y), first.constScanLine(y), bytes) == 0;
        const bool b = y >= moved && y - moved < then.height() &&
                       std::memcmp(image.constScanLine(y), then.constScanLine(y - moved), bytes) == 0;
        wrong += !a && !b;
    }
    return wrong;
}

// The wheel of a desktop that names no windows; it turns either way.
class TwoWayWheel : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    bool offers(platform::ScreenCapability capability) const override {
        return capability == platform::ScreenCapability::scrollAutomatically ||
               capability == platform::ScreenCapability::scrollBack;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int notches, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        clicks += notches;
        return notches != 0;
    }
    int clicks = 0;
};

// Steps whose clicks go `base` rows each, every other step `uneven` rows
// further (a toolkit that rounds its clicks to its rows); then a step
// refused and turned back. What the driver tells holds every place the
// view may stand: the clicks back went as far as any step of as many
// clicks, or as little.
TEST(ScrollBackAFewRows, TheDriverTellsTheMoveLeftAfterAStepBack) {
    const QRect region(0, 0, 1280, 220);
    int cases = 0;
    for (const int base : {48, 52, 56})
        for (int uneven = 0; uneven <= 12; ++uneven) {
            SCOPED_TRACE("a click " + std::to_string(base) + " rows, every other step " + std::to_string(uneven) +
                         " further");
            TwoWayWheel wheel;
            AutomaticScrollDriver driver(wheel, 0, region, std::nullopt);
            driver.seesWindows = false;
            int stitched = region.height();
            std::map<int, std::pair<int, int>> moves; // least and most, by clicks
            for (int step = 0; step < 12; ++step) {
                driver.noteProgress(stitched, region.height());
                const int before = wheel.clicks;
                ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                const int n = wheel.clicks - before;
                const int moved = n * base + (step % 2 ? uneven : 0);
                stitched += moved;
                auto [seen, added] = moves.try_emplace(n, moved, moved);
                seen->second.first = std::min(seen->second.first, moved);
                seen->second.second = std::max(seen->second.second, moved);
                driver.notePace(stitched);
            }
            driver.noteProgress(stitched, region.height());
            const int before = wheel.clicks;
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int n = wheel.clicks - before;
            // Refused: nothing joined; the step is turned back.
            driver.noteProgress(stitched, region.height());
            if (n < 2 || !driver.canStepBack()) continue;
            ASSERT_TRUE(driver.stepBack());
            ASSERT_EQ(wheel.clicks, before);
            const auto seen = moves.find(n);
            if (seen == moves.end()) continue;
            ++cases;
            const std::optional<int> told = driver.expectedMove();
            ASSERT_TRUE(told.has_value());
            const int slack = driver.expectedMoveSlack();
            // Forward as far as the most, back as little as the least: the
            // view stands up to their difference below the joined frame.
            EXPECT_LE(*told - slack, 0);
            EXPECT_GE(*told + slack, seen->second.second - seen->second.first);
            // Within a line's rows: nothing more than the clicks' rounding.
            EXPECT_LE(*told + slack, seen->second.second - seen->second.first + 4);
        }
    EXPECT_GT(cases, 20);
}

// The step after a step back goes on from where the view stands: the few
// rows the step back left, where no frame taken there placed it, and the
// step's clicks on top. Where a frame placed it (joined a few rows on, or
// stood as the joined one), the step goes on from there by its clicks alone.
TEST(ScrollBackAFewRows, TheStepAfterAStepBackIsToldFromWhereTheViewStands) {
    enum class There { refused, joined, still };
    int cases = 0;
    for (const int height : {220, 300, 400})
        for (const int base : {48, 52, 56})
            for (int uneven = 0; uneven <= 12; uneven += 2)
                for (const There there : {There::refused, There::joined, There::still}) {
                    SCOPED_TRACE(std::to_string(height) + " rows, a click " + std::to_string(base) +
                                 " rows, every other step " + std::to_string(uneven) + " further, the frame there " +
                                 (there == There::refused  ? "refused"
                                  : there == There::joined ? "joined"
                                                           : "as the joined one"));
                    const QRect region(0, 0, 1280, height);
                    TwoWayWheel wheel;
                    AutomaticScrollDriver driver(wheel, 0, region, std::nullopt);
                    driver.seesWindows = false;
                    int stitched = height;
                    std::map<int, std::pair<int, int>> moves; // least and most, by clicks
                    for (int step = 0; step < 12; ++step) {
                        driver.noteProgress(stitched, height);
                        const int before = wheel.clicks;
                        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                        const int n = wheel.clicks - before;
                        const int moved = n * base + (step > 0 && step % 2 == 0 ? uneven : 0);
                        stitched += moved;
                        auto [seen, added] = moves.try_emplace(n, moved, moved);
                        seen->second.first = std::min(seen->second.first, moved);
                        seen->second.second = std::max(seen->second.second, moved);
                        driver.notePace(stitched);
                    }
                    driver.noteProgress(stitched, height);
                    int before = wheel.clicks;
                    ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                    const int n = wheel.clicks - before;
                    driver.noteProgress(stitched, height);
                    if (n < 2 || !driver.canStepBack()) continue;
                    ASSERT_TRUE(driver.stepBack());
                    const auto backed = moves.find(n);
                    if (backed == moves.end()) continue;
                    // Up to these rows below the joined frame.
                    const int spread = backed->second.second - backed->second.first;
                    if (there == There::joined) {
                        if (spread == 0) continue;
                        stitched += spread;
                        driver.notePace(stitched);
                    } else if (there == There::still) {
                        driver.noteBackWhereJoined();
                    }
                    driver.noteProgress(stitched, height);
                    before = wheel.clicks;
                    ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                    const auto next = moves.find(wheel.clicks - before);
                    if (next == moves.end()) continue;
                    ++cases;
                    const std::optional<int> told = driver.expectedMove();
                    ASSERT_TRUE(told.has_value());
                    const int slack = driver.expectedMoveSlack();
                    const auto [least, most] = next->second;
                    // Every place the view may stand, from the image's end.
                    const int highest = there == There::refused ? spread + most : most;
                    EXPECT_LE(*told - slack, least);
                    EXPECT_GE(*told + slack, highest);
                    // Nothing more than the clicks' and the step back's rounding.
                    EXPECT_GE(*told - slack, least - 8);
                    EXPECT_LE(*told + slack, highest + 8);
                }
    EXPECT_GT(cases, 80);
}

// A word processor's view on its grid of rows: after a refused step of two
// clicks is turned back (the view left a few rows below the joined frame,
// or where it joined), its one click from there goes a grid row or two
// short, and the next two clicks a row further than two went before. Those
// are the same wheel, not one that speeds up: the steps go on with no rest
// and their clicks together, and the move is told again.
TEST(ScrollBackAFewRows, AStepAfterAStepBackThatWentARowShortIsNoFasterWheel) {
    int cases = 0;
    for (const int height : {200, 220, 240})
        for (const int click : {48, 52})
            for (const int left : {0, 8})
                for (const int shortBy : {8, 16})
                    for (const int further : {0, 8}) {
                        SCOPED_TRACE(std::to_string(height) + " rows, a click " + std::to_string(click) + ", left " +
                                     std::to_string(left) + " below, the click after " + std::to_string(shortBy) +
                                     " short, the next two " + std::to_string(further) + " further");
                        const QRect region(0, 0, 1280, height);
                        TwoWayWheel wheel;
                        AutomaticScrollDriver driver(wheel, 0, region, std::nullopt);
                        driver.seesWindows = false;
                        // Two clicks and more go 52 rows each; one alone `click`.
                        const auto moves = [click](int n) { return n == 1 ? click : 52 * n; };
                        int stitched = height;
                        const auto step = [&](int change) {
                            driver.noteProgress(stitched, height);
                            const int before = wheel.clicks;
                            EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
                            const int n = wheel.clicks - before;
                            stitched += moves(n) + (n == 1 ? -change : change);
                            driver.notePace(stitched);
                            return n;
                        };
                        for (int k = 0; k < 12; ++k) step(0);
                        driver.noteProgress(stitched, height);
                        const int before = wheel.clicks;
                        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                        driver.noteProgress(stitched, height);
                        if (wheel.clicks - before < 2 || !driver.canStepBack()) continue;
                        ASSERT_TRUE(driver.stepBack());
                        if (left > 0) {
                            stitched += left;
                            driver.notePace(stitched);
                        } else {
                            driver.noteBackWhereJoined();
                        }
                        if (step(shortBy) != 1) continue;
                        ++cases;
                        bool first = true;
                        for (int k = 0; k < 10; ++k) {
                            const int n = step(first ? further : 0);
                            first = first && n == 1;
                            EXPECT_FALSE(driver.clicksApart()) << "step " << k;
                            EXPECT_LT(driver.restBetweenSteps(), 0.6) << "step " << k;
                        }
                        driver.noteProgress(stitched, height);
                        const int last = wheel.clicks;
                        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                        EXPECT_GE(wheel.clicks - last, 2);
                        EXPECT_TRUE(driver.expectedMove().has_value());
                    }
    EXPECT_EQ(cases, 48);
}

// What the driver tells after a step of two clicks is refused and turned
// back, where the word processor's two-click steps went 104 rows or 112:
// clicks of 52 rows, every other step 8 further.
std::optional<std::pair<int, int>> toldAfterTwoClicksBack(bool thenAClick = false) {
    const QRect region(0, 0, 1280, 220);
    TwoWayWheel wheel;
    AutomaticScrollDriver driver(wheel, 0, region, std::nullopt);
    driver.seesWindows = false;
    int stitched = region.height();
    for (int step = 0; step < 12; ++step) {
        driver.noteProgress(stitched, region.height());
        const int before = wheel.clicks;
        if (driver.scroll([] { return true; })) return std::nullopt;
        stitched += (wheel.clicks - before) * 52 + (step % 2 ? 8 : 0);
        driver.notePace(stitched);
    }
    driver.noteProgress(stitched, region.height());
    const int before = wheel.clicks;
    if (driver.scroll([] { return true; }) || wheel.clicks - before != 2) return std::nullopt;
    driver.noteProgress(stitched, region.height());
    if (!driver.canStepBack() || !driver.stepBack()) return std::nullopt;
    // No frame placed the view there: the next step, one click, goes on from it.
    if (thenAClick) {
        driver.noteProgress(stitched, region.height());
        const int turned = wheel.clicks;
        if (driver.scroll([] { return true; }) || wheel.clicks - turned != 1) return std::nullopt;
    }
    const std::optional<int> told = driver.expectedMove();
    if (!told) return std::nullopt;
    return std::pair{*told, driver.expectedMoveSlack()};
}

// Frames of a maximised word processor's region of 220 rows, recorded where
// captures stopped: the last frame joined before a step was refused and
// turned back, and the frame taken after it, the view 8 rows further. The
// page edges, shadow, corner marks and thumb stand a row apart from the
// lines between them. Told the move the step back leaves, the frame joins
// where the view stands, its rows the frames' own.
TEST(ScrollBackAFewRows, RecordedFrameAfterAStepBackJoinsWhereTheViewStands) {
    const std::optional<std::pair<int, int>> told = toldAfterTwoClicksBack();
    ASSERT_TRUE(told.has_value());
    const auto [move, slack] = *told;
    ASSERT_LE(move - slack, 0);
    ASSERT_GE(move + slack, 8);
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    constexpr int kMoved = 8;
    for (const char *name : {"word-processor-turned-back-1", "word-processor-turned-back-2",
                             "word-processor-turned-back-3", "word-processor-turned-back-4"}) {
        SCOPED_TRACE(name);
        const QString stem = data + QLatin1String(name);
        const QImage a = QImage(stem + QStringLiteral("-1.png")).convertToFormat(QImage::Format_RGB32);
        const QImage b = QImage(stem + QStringLiteral("-2.png")).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(a.isNull());
        ASSERT_EQ(b.size(), a.size());
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged);
        stitcher.expectShift(move, slack);
        // Taken as the capture takes it: a frame that differs waits for the next.
        ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, 0.5);
        // Refused, the capture steps back again and again until it stops.
        EXPECT_EQ(result.kind, Kind::joined);
        EXPECT_EQ(stitcher.totalHeight(), a.height() + kMoved);
        if (result.kind != Kind::joined || stitcher.totalHeight() != a.height() + kMoved) continue;
        // Each row either frame's: the rows they share drawn apart may be
        // the first's or the second's.
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(a.width(), a.height() + kMoved));
        EXPECT_EQ(rowsOfNeither(image, a, b, kMoved), 0);
    }
}

// The same recorded stops, where the frame after the step back was refused
// as well: the one click sent next is told from the rows the step back left,
// and the frame after it joins there, the 8 rows and the click's 48 on, its
// rows the frames' own.
TEST(ScrollBackAFewRows, RecordedClickAfterARefusedStepBackJoinsPastTheRowsLeft) {
    const std::optional<std::pair<int, int>> told = toldAfterTwoClicksBack(true);
    ASSERT_TRUE(told.has_value());
    const auto [move, slack] = *told;
    constexpr int kMoved = 8 + 48;
    ASSERT_LE(move - slack, kMoved);
    ASSERT_GE(move + slack, kMoved);
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    for (const char *name :
         {"word-processor-turned-back-1", "word-processor-turned-back-2", "word-processor-turned-back-3"}) {
        SCOPED_TRACE(name);
        const QString stem = data + QLatin1String(name);
        const QImage a = QImage(stem + QStringLiteral("-1.png")).convertToFormat(QImage::Format_RGB32);
        const QImage b = QImage(stem + QStringLiteral("-2.png")).convertToFormat(QImage::Format_RGB32);
        const QImage c = QImage(stem + QStringLiteral("-3.png")).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(a.isNull());
        ASSERT_EQ(b.size(), a.size());
        ASSERT_EQ(c.size(), a.size());
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged);
        // Told nothing, the frame after the step back is refused, as it was.
        ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, 0.5);
        ASSERT_EQ(result.kind, Kind::noJoin);
        stitcher.expectShift(move, slack);
        result = stitcher.addFrame(c, false, 0.6);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(c, false, 0.7);
        EXPECT_EQ(result.kind, Kind::joined);
        EXPECT_EQ(stitcher.totalHeight(), a.height() + kMoved);
        if (result.kind != Kind::joined || stitcher.totalHeight() != a.height() + kMoved) continue;
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(a.width(), a.height() + kMoved));
        EXPECT_EQ(rowsOfNeither(image, a, c, kMoved), 0);
    }
}

} // namespace
} // namespace tessaron
