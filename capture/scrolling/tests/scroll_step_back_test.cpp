// The automatic driver's step back on a screen that shows no windows (a
// Wayland session): a step that went past the overlap is turned back where
// it turned, through the screen's own wheel, wherever that wheel turns up
// as well; a wheel that turns down only leaves the step as it is.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scrolling_session.h"
#include "platform/screen_source.h"

#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <ostream>
#include <vector>

namespace tessaron {
namespace {

using platform::ScreenCapability;

struct Turn {
    QPoint point;
    int notches = 0;
    std::optional<QPoint> rest;
    bool operator==(const Turn &) const = default;
};

void PrintTo(const Turn &turn, std::ostream *out) {
    *out << turn.notches << " at " << turn.point.x() << "," << turn.point.y();
}

// The wheel of a desktop that names no windows, each turn noted.
class WheelOnlyScreen : public platform::WindowlessScreenSource {
  public:
    explicit WheelOnlyScreen(bool turnsUp) : turnsUp_(turnsUp) {}
    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        return capability == ScreenCapability::scrollAutomatically ||
               (turnsUp_ && capability == ScreenCapability::scrollBack);
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &restAt) override {
        if (notches == 0 || (notches < 0 && !turnsUp_)) return false;
        turns.push_back({point, notches, restAt});
        return true;
    }
    std::vector<Turn> turns;

  private:
    bool turnsUp_;
};

// A program whose click moves 266 pixels of a 532-pixel region, its first
// click only starting the wheel: the retried step of three clicks leaves no
// overlap.
TEST(ScrollStepBack, AStepPastTheOverlapIsTurnedBackWhereTheWheelTurnsUp) {
    const QRect region(100, 50, 420, 532);
    const QPoint rest(900, 120);
    const struct {
        const char *name;
        bool turnsUp;
        bool steppedBack;
        std::vector<int> notches; // every turn sent, in order
    } cases[] = {
        {"a wheel that turns either way", true, true, {1, 3, -3, 1, 1}},
        {"a wheel that turns down only", false, false, {1, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WheelOnlyScreen screen(c.turnsUp);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        // As the session makes it where the screen names no windows.
        driver.seesWindows = false;
        driver.restPoint = rest;
        const auto step = [&](int stitchedHeight) {
            driver.noteProgress(stitchedHeight, region.height());
            EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
        };
        step(532); // the first frame joined: one click
        step(532); // it moved nothing: three
        EXPECT_EQ(driver.canStepBack(), c.turnsUp);
        EXPECT_EQ(driver.stepBack(), c.steppedBack);
        if (c.steppedBack) {
            step(532); // back where it was: a smaller step
            step(798); // one click moved 266 pixels: what stays of the region takes one
        }
        std::vector<Turn> expected;
        for (int n : c.notches) expected.push_back({region.center(), n, rest});
        EXPECT_EQ(screen.turns, expected);
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// Wheels whose step moves more per click the more clicks it holds, measured
// step by step: none goes so far that no overlap is left more than the
// wheel's own jumps force, and the pace after a step back comes back.
TEST(ScrollStepBack, AWheelThatSpeedsUpIsMeasuredAtEveryStepAndItsPaceComesBack) {
    const QRect region(100, 50, 420, 600);
    constexpr int kOverlap = 48; // the least the stitcher joins by
    const struct {
        const char *name;
        std::function<double(int clicks, int step)> moves;
        int overshoots; // at most
        double pace;    // pixels a step over the last ten, at least
    } cases[] = {
        {"a wheel of 51 pixels a click", [](int n, int) { return 51.0 * n; }, 0, 455},
        {"progressive speed: each click of a burst one line further", [](int n, int) { return 17.0 * n * (n + 1) / 2; },
         0, 400},
        {"a kinetic wheel that coasts further with more clicks",
         [](int n, int) { return 40.0 * n * (1 + std::min(n, 8) / 3.0); }, 1, 350},
        {"a wheel that speeds up steeply", [](int n, int) { return 10.0 * n * n * n; }, 3, 250},
        // One step jumps twice as far, once: the steps after the step back
        // grow back to the clicks they had.
        {"a wheel that jumps once", [](int n, int step) { return (step == 5 ? 102.0 : 51.0) * n; }, 1, 455},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        int stitched = region.height(), overshoots = 0;
        std::vector<double> moves;
        for (int step = 0; step < 40; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const double moved = c.moves(screen.turns.back().notches, step);
            EXPECT_FALSE(driver.metTheEnd()) << "step " << step;
            if (moved > region.height() - kOverlap) {
                ++overshoots;
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                continue;
            }
            stitched += int(moved);
            moves.push_back(moved);
        }
        EXPECT_LE(overshoots, c.overshoots);
        ASSERT_GE(moves.size(), 10u);
        double last = 0;
        for (std::size_t k = moves.size() - 10; k < moves.size(); ++k) last += moves[k] / 10;
        EXPECT_GE(last, c.pace);
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A wheel that counts its clicks across steps while they come within its
// double-click time (emacs's progressive speed: the k-th click of a run goes
// k lines): once a step shows it, the steps rest long enough for the count
// to start again, so steps go as far as their clicks went before and a step
// back returns where the step began. A wheel whose clicks go as far each
// time needs no rest.
TEST(ScrollStepBack, AWheelThatCountsItsClicksAcrossStepsIsRestedBetweenThem) {
    const QRect region(100, 50, 420, 600);
    constexpr int kOverlap = 48, kLine = 18;
    constexpr double kDoubleClick = 0.5, kStepTime = 0.2;
    const struct {
        const char *name;
        bool counts; // across steps, within the double-click time
        bool rests;  // whether the driver comes to rest between steps
        int overshoots;
    } cases[] = {
        {"a wheel of one line a click", false, false, 0},
        {"a wheel whose clicks count on within its double-click time", true, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        double now = 0, lastClick = -10;
        int run = 0, position = 0, stitched = region.height(), overshoots = 0;
        const auto turn = [&](int notches) {
            // The run of clicks goes on from the last one if it came soon enough.
            if (!c.counts || now - lastClick > kDoubleClick || (notches < 0) != (run < 0)) run = 0;
            int lines = 0;
            for (int k = 0; k < std::abs(notches); ++k) lines += c.counts ? std::abs(run) + k + 1 : 1;
            run = notches < 0 ? run - std::abs(notches) : run + notches;
            lastClick = now;
            return (notches < 0 ? -1 : 1) * lines * kLine;
        };
        for (int step = 0; step < 40; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int moved = turn(screen.turns.back().notches);
            driver.notePace(stitched + moved);
            if (moved > region.height() - kOverlap) {
                ++overshoots;
                now += std::max(kStepTime, driver.restBetweenSteps());
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                // Back where the step began, or the image would miss rows.
                EXPECT_EQ(turn(screen.turns.back().notches), -moved) << "step " << step;
            } else {
                position += moved;
                stitched += moved;
            }
            now += std::max(kStepTime, driver.restBetweenSteps());
        }
        EXPECT_EQ(driver.restBetweenSteps() > 0, c.rests);
        EXPECT_LE(overshoots, c.overshoots);
        EXPECT_GT(position, 20 * kLine);
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// What the steps since the last join should have moved, told to the
// stitcher for frames with nothing to place them by: only for a wheel that
// went as far per click at every step, counting the clicks of every step
// since the join, less those turned back.
TEST(ScrollStepBack, TheExpectedMoveIsKnownOnlyForAWheelOfOneDistanceAClick) {
    const QRect region(100, 50, 420, 300);
    const struct {
        const char *name;
        std::function<int(int clicks)> moves;
        bool known;
    } cases[] = {
        {"16 pixels a click", [](int n) { return 16 * n; }, true},
        {"a page's line of 37 pixels a click", [](int n) { return 37 * n; }, true},
        {"each click of a burst one line further", [](int n) { return 18 * n * (n + 1) / 2; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        int stitched = region.height();
        EXPECT_EQ(driver.expectedMove(), std::nullopt); // nothing measured yet
        bool allKnown = true;
        for (int step = 0; step < 6; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int clicks = screen.turns.back().notches;
            if (step >= 2) {
                const std::optional<int> expected = driver.expectedMove();
                allKnown = allKnown && expected.has_value();
                if (c.known) {
                    EXPECT_EQ(expected, c.moves(clicks)) << "step " << step;
                }
            }
            stitched += c.moves(clicks);
            driver.notePace(stitched);
        }
        EXPECT_EQ(allKnown, c.known);
        if (!c.known) continue;
        // A step turned back leaves the clicks of none; the next counts its own.
        driver.noteProgress(stitched, region.height());
        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
        const int clicks = screen.turns.back().notches;
        if (clicks > 1) {
            ASSERT_TRUE(driver.stepBack());
            EXPECT_EQ(driver.expectedMove(), std::nullopt);
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            EXPECT_EQ(driver.expectedMove(), c.moves(screen.turns.back().notches));
        }
    }
}

} // namespace
} // namespace tessaron
