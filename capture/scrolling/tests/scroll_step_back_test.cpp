// The automatic driver's step back on a screen that shows no windows (a
// Wayland session): a step that went past the overlap is turned back where
// it turned, through the screen's own wheel, wherever that wheel turns up
// as well; a wheel that turns down only leaves the step as it is.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include <QPainter>

#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

using platform::ScreenCapability;

struct Turn {
    QPoint point;
    int notches = 0;
    std::optional<QPoint> rest;
    bool shift = false;
    bool operator==(const Turn &) const = default;
};

void PrintTo(const Turn &turn, std::ostream *out) {
    *out << (turn.shift ? "Shift " : "") << turn.notches << " at " << turn.point.x() << "," << turn.point.y();
}

// The wheel of a desktop that names no windows, each turn noted.
class WheelOnlyScreen : public platform::WindowlessScreenSource {
  public:
    explicit WheelOnlyScreen(bool turnsUp, bool holdsShift = false) : turnsUp_(turnsUp), holdsShift_(holdsShift) {}
    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        return capability == ScreenCapability::scrollAutomatically ||
               (turnsUp_ && capability == ScreenCapability::scrollBack) ||
               (holdsShift_ && capability == ScreenCapability::scrollWithModifiers);
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &restAt,
                    Qt::KeyboardModifiers modifiers) override {
        if (notches == 0 || (notches < 0 && !turnsUp_)) return false;
        if (modifiers != Qt::NoModifier && (!holdsShift_ || modifiers != Qt::ShiftModifier)) return false;
        turns.push_back({point, notches, restAt, modifiers == Qt::ShiftModifier});
        return true;
    }
    std::vector<Turn> turns;
    // The clicks of the turns since the last call: one step's, though its
    // clicks go one by one.
    int clicksOfStep() {
        int clicks = 0;
        for (; taken_ < turns.size(); ++taken_) clicks += turns[taken_].notches;
        return clicks;
    }

  private:
    std::size_t taken_ = 0;
    bool turnsUp_;
    bool holdsShift_;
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
            const double moved = c.moves(screen.clicksOfStep(), step);
            EXPECT_FALSE(driver.metTheEnd()) << "step " << step;
            if (moved > region.height() - kOverlap) {
                ++overshoots;
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                screen.clicksOfStep();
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
// k lines). Where the run also needs its clicks at one place (emacs's
// double-click fuzz of 3 pixels), clicks sent a few pixels apart go a line
// each and the steps need no rest; where any place goes on with the run, the
// steps rest long enough for it to start again. Either way the steps go as
// far as their clicks went before and a step back returns where it began. A
// wheel whose clicks go as far each time needs neither.
TEST(ScrollStepBack, AWheelThatCountsItsClicksAcrossStepsIsRestedOrClickedApart) {
    const QRect region(100, 50, 420, 600);
    constexpr int kOverlap = 48, kLine = 18;
    constexpr double kDoubleClick = 0.5, kStepTime = 0.2;
    const struct {
        const char *name;
        bool counts;             // across steps, within the double-click time
        std::optional<int> fuzz; // how far apart clicks of a run may be; none: anywhere
        int regionHeight;
        bool rests, apart; // what the driver comes to
        int overshoots;
        int lines; // at least, over the last ten steps
    } cases[] = {
        {"a wheel of one line a click", false, std::nullopt, 600, false, false, 0, 200},
        {"emacs's progressive speed", true, 3, 600, false, true, 2, 200},
        {"emacs's progressive speed in a short region", true, 3, 220, false, true, 3, 50},
        {"a fuzz of two lines' width", true, 7, 600, false, true, 2, 200},
        {"a wheel whose clicks count on wherever they come", true, std::nullopt, 600, true, false, 3, 60},
        {"the same in a short region", true, std::nullopt, 220, true, false, 4, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect area(region.topLeft(), QSize(region.width(), c.regionHeight));
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, area, std::nullopt);
        driver.seesWindows = false;
        double now = 0, lastClick = -10;
        QPoint lastAt;
        int run = 0, position = 0, stitched = area.height(), overshoots = 0;
        std::size_t seen = 0;
        // What the turns since the last look moved, click by click.
        const auto moved = [&] {
            int pixels = 0;
            for (; seen < screen.turns.size(); ++seen) {
                const Turn &turn = screen.turns[seen];
                for (int k = 0; k < std::abs(turn.notches); ++k) {
                    const bool up = turn.notches < 0;
                    const bool near = !c.fuzz || (std::abs(turn.point.x() - lastAt.x()) <= *c.fuzz &&
                                                  std::abs(turn.point.y() - lastAt.y()) <= *c.fuzz);
                    if (!c.counts || now - lastClick > kDoubleClick || up != (run < 0) || !near) run = 0;
                    run += up ? -1 : 1;
                    pixels += (up ? -1 : 1) * (c.counts ? std::abs(run) : 1) * kLine;
                    lastClick = now;
                    lastAt = turn.point;
                }
            }
            return pixels;
        };
        std::vector<int> steps;
        for (int step = 0; step < 60; ++step) {
            driver.noteProgress(stitched, area.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int went = moved();
            driver.notePace(stitched + went);
            if (went > area.height() - kOverlap) {
                ++overshoots;
                now += std::max(kStepTime, driver.restBetweenSteps());
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                // Back where the step began, or the image would miss rows.
                EXPECT_EQ(moved(), -went) << "step " << step;
            } else {
                position += went;
                stitched += went;
                steps.push_back(went);
            }
            // Every click inside the region.
            for (const Turn &turn : screen.turns) ASSERT_TRUE(area.contains(turn.point));
            now += std::max(kStepTime, driver.restBetweenSteps());
        }
        EXPECT_EQ(driver.restBetweenSteps() > 0, c.rests);
        EXPECT_EQ(driver.clicksApart(), c.apart);
        EXPECT_LE(overshoots, c.overshoots);
        ASSERT_GE(steps.size(), 10u);
        int last = 0;
        for (std::size_t k = steps.size() - 10; k < steps.size(); ++k) last += steps[k];
        EXPECT_GE(last / kLine, c.lines);
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// What the steps since the last join should have moved, told to the
// stitcher for frames with nothing to place them by: only for a wheel that
// went as far per click at every step, counting the clicks of every step
// since the join, less those turned back. Whole pixels a click give the move
// exactly once the steps measured hold many times its clicks; before, and
// for a fraction of a pixel a click (also one whose first steps come out
// whole), within the slack told.
TEST(ScrollStepBack, TheExpectedMoveIsKnownOnlyForAWheelOfOneDistanceAClick) {
    const QRect region(100, 50, 420, 300);
    // Where the content stands after `clicks` clicks in all, in whole rows.
    const auto placed = [](double perClick, bool truncates) {
        return [perClick, truncates](int clicks) {
            return int(truncates ? std::floor(perClick * clicks) : std::lround(perClick * clicks));
        };
    };
    const struct {
        const char *name;
        std::function<int(int before, int clicks)> moves; // the step's, after `before` clicks
        bool known;                                       // at every step
        bool whole;                                       // whole pixels a click: exact in the end
        bool repeats = true;                              // a step goes as far as one of as many clicks before
    } cases[] = {
        {"16 pixels a click", [](int, int n) { return 16 * n; }, true, true},
        {"a page's line of 37 pixels a click", [](int, int n) { return 37 * n; }, true, true},
        {"47.19 pixels a click, each step rounded", [](int, int n) { return int(std::lround(47.19 * n)); }, true,
         false},
        {"47.19 pixels a click, each step a row short", [](int, int n) { return int(47.19 * n); }, true, false},
        // Their first steps come out whole: 47, 141, 188 (189 after 8 clicks).
        {"47.19 pixels a click, drawn at the pixel above",
         [p = placed(47.19, true)](int b, int n) { return p(b + n) - p(b); }, true, false},
        {"47.05 pixels a click, drawn at the pixel above",
         [p = placed(47.05, true)](int b, int n) { return p(b + n) - p(b); }, true, false},
        {"46.9 pixels a click, drawn at the pixel nearest",
         [p = placed(46.9, false)](int b, int n) { return p(b + n) - p(b); }, true, false},
        // Not one distance a click, but known for steps of as many clicks as one measured before.
        {"48 pixels the first click, 52 each after", [](int b, int n) { return (b == 0 ? -4 : 0) + 52 * n; }, false,
         false},
        {"each click of a burst one line further", [](int, int n) { return 18 * n * (n + 1) / 2; }, false, false,
         false},
        {"each click a pixel further", [](int, int n) { return 40 * n + n * (n - 1) / 2; }, false, false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        int stitched = region.height(), sent = 0;
        EXPECT_EQ(driver.expectedMove(), std::nullopt); // nothing measured yet
        bool allKnown = true;
        int slack = -1;
        std::set<int> measured; // click counts of the steps so far
        for (int step = 0; step < 14; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int clicks = screen.clicksOfStep();
            const int moved = c.moves(sent, clicks);
            if (step >= 2) {
                const std::optional<int> expected = driver.expectedMove();
                allKnown = allKnown && expected.has_value();
                slack = driver.expectedMoveSlack();
                // Steps of as many clicks as one before went as far: known, within a row or two.
                if (measured.count(clicks) && c.repeats) {
                    EXPECT_TRUE(expected.has_value()) << "step " << step;
                }
                if (expected) {
                    EXPECT_LE(std::abs(*expected - moved), slack) << "step " << step;
                    EXPECT_LE(slack, c.whole ? 1 : 4) << "step " << step;
                    // Exact only where the steps measured hold many times its clicks.
                    if (slack == 0) {
                        EXPECT_GE(sent, 8 * clicks) << "step " << step;
                    }
                }
            }
            sent += clicks;
            stitched += moved;
            measured.insert(clicks);
            driver.notePace(stitched);
        }
        EXPECT_EQ(allKnown, c.known);
        if (!c.known) continue;
        if (c.whole) {
            EXPECT_EQ(slack, 0);
        }
        // A step turned back leaves the clicks of none; the next counts its own.
        driver.noteProgress(stitched, region.height());
        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
        const int clicks = screen.clicksOfStep();
        if (clicks > 1) {
            ASSERT_TRUE(driver.stepBack());
            EXPECT_EQ(screen.clicksOfStep(), -clicks);
            // Told, it holds no move: the clicks back went as far as forward.
            if (const std::optional<int> left = driver.expectedMove()) {
                EXPECT_LE(*left - driver.expectedMoveSlack(), 0);
                EXPECT_GE(*left + driver.expectedMoveSlack(), 0);
            }
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int back = c.moves(sent, screen.clicksOfStep());
            ASSERT_TRUE(driver.expectedMove());
            EXPECT_LE(std::abs(*driver.expectedMove() - back), driver.expectedMoveSlack());
        }
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A frame refused for what it held (rows it could not place), not for its
// distance, is turned back and taken again with a smaller step: the steps
// after it go back to the clicks they had at once, on a wheel that goes as
// far per click at every step, whatever its distance; refused twice with as
// many clicks, they stay one click short. A wheel that speeds up keeps the
// shorter steps for a while.
TEST(ScrollStepBack, TheStepsComeBackToTheirClicksAfterAFrameRefusedForWhatItHeld) {
    const struct {
        const char *name;
        int regionHeight;
        std::function<int(int clicks)> moves;
        std::vector<int> refused; // steps whose frame is refused
        int short_;               // clicks fewer than before that the later steps may have
        bool back;                // whether every later step has them
    } cases[] = {
        {"GTK's 71 pixels a click in a 600-pixel region", 600, [](int n) { return 71 * n; }, {4}, 0, true},
        {"the same, refused again at the same clicks", 600, [](int n) { return 71 * n; }, {4, 6, 9}, 1, true},
        {"a pager's line of 19 pixels", 600, [](int n) { return 19 * n; }, {3, 9}, 0, true},
        {"three lines a click in a 220-pixel region", 220, [](int n) { return 51 * n; }, {5}, 0, true},
        {"a toolkit's fractional click", 600, [](int n) { return int(std::lround(70.6 * n)); }, {4}, 0, true},
        {"a wheel that coasts further with more clicks",
         600,
         [](int n) { return int(40.0 * n * (1 + std::min(n, 8) / 3.0)); },
         {6},
         0,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect region(100, 50, 420, c.regionHeight);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        int stitched = region.height();
        std::optional<int> before, lastRefused;
        bool back = true;
        for (int step = 0; step < 30; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int n = screen.clicksOfStep();
            if (std::find(c.refused.begin(), c.refused.end(), step) != c.refused.end() && n > 1) {
                if (!before) before = n;
                lastRefused = step;
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                EXPECT_EQ(screen.clicksOfStep(), -n);
                continue;
            }
            if (c.moves(n) > region.height() - 48) {
                // Past the overlap: turned back as well.
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                screen.clicksOfStep();
                continue;
            }
            stitched += c.moves(n);
            // The step after the refused one is smaller; the next ones as before.
            if (lastRefused && step > *lastRefused + 1 && n < *before - c.short_) back = false;
        }
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(back, c.back);
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A document of pages, white on grey, scrolled a fraction of a pixel at
// times and drawn at the whole pixel nearest, seen through a short region and scrolled by a wheel whose
// steps the driver measures. Each line carries a mark of its number.
struct PagedDocument {
    static constexpr int kWidth = 420, kLinesAPage = 24, kMark = 9, kCell = 6, kBits = 9, kMarkLeft = 40;
    static constexpr double kPitch = 15.73;
    int margin = 80, gap = 16;
    double pitch = kPitch;
    // Where a scroll of a fraction of a pixel is drawn: at the whole pixel
    // nearest, or at the one above it (a toolkit that truncates).
    bool truncates = false;
    // Each line placed at the pixel nearest its own place, as a word
    // processor does: one step moves some lines a pixel more than others.
    bool linesRoundedApart = false;
    bool sameText = false;
    // Each page's top edge drawn up to this many rows below its place, by
    // how the view's own rounding falls (a word processor places its pages
    // apart from their lines): the gap above a page is a few rows taller in
    // one frame than in the next, its lines where they were.
    int edgeDrift = 0;
    int drift(int page, double scroll) const {
        return edgeDrift == 0 ? 0 : int(quint32(page * 7919 + placed(scroll) * 31) % quint32(edgeDrift + 1));
    }
    int placed(double y) const { return int(truncates ? std::floor(y) : std::lround(y)); }
    int pageHeight() const { return 2 * margin + int(kLinesAPage * pitch); }
    double lineTop(int k) const {
        return 10 + (k / kLinesAPage) * (pageHeight() + gap) + margin + (k % kLinesAPage) * pitch;
    }
    int pageY(int page, double scroll) const {
        const double top = 10 + page * (pageHeight() + gap);
        return int(linesRoundedApart ? std::lround(top - scroll) : std::lround(top) - placed(scroll));
    }
    int lineY(int k, double scroll) const {
        return int(linesRoundedApart ? std::lround(lineTop(k) - scroll) : std::lround(lineTop(k)) - placed(scroll));
    }
    QImage frame(double scroll, int height) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xd4, 0xd4, 0xd4));
        QPainter painter(&image);
        for (int page = 0; page < 12; ++page) {
            const int drifted = drift(page, scroll);
            painter.fillRect(QRect(16, pageY(page, scroll) + drifted, kWidth - 32, pageHeight() - drifted), Qt::white);
        }
        for (int k = 0; k < 12 * kLinesAPage; ++k) {
            const int y = lineY(k, scroll);
            if (y + 16 < 0 || y > height) continue;
            painter.fillRect(QRect(kMarkLeft, y + 2, kCell, kMark), Qt::black);
            for (int bit = 0; bit < kBits; ++bit)
                painter.fillRect(QRect(kMarkLeft + (bit + 1) * kCell, y + 2, kCell, kMark),
                                 (k >> bit) & 1 ? QColor(0x30, 0x30, 0x30) : QColor(0xc8, 0xc8, 0xc8));
            // Text of its own beside the mark, or the same text on every
            // line: lines alike but for their number.
            const quint32 words = sameText ? 0x9e3779b9u : quint32(k) * 2654435761u;
            for (int x = 0; x < 24; ++x)
                if ((words >> (x % 24 + 4)) & 1)
                    painter.fillRect(QRect(kMarkLeft + 80 + x * 9, y + 4, 6, 7), QColor(0x20, 0x20, 0x20));
        }
        return image;
    }
    // The lines an image holds, by their marks: -1 for a mark cut or run together.
    static std::vector<int> linesOf(const QImage &stitched) {
        const QImage image = stitched.convertToFormat(QImage::Format_RGB32);
        std::vector<int> lines;
        const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 0x60; };
        for (int y = 0; y < image.height();) {
            if (!dark(kMarkLeft + 2, y)) {
                ++y;
                continue;
            }
            int end = y;
            while (end < image.height() && dark(kMarkLeft + 2, end)) ++end;
            int k = -1;
            if (end - y == kMark) {
                k = 0;
                for (int bit = 0; bit < kBits; ++bit)
                    k |= dark(kMarkLeft + (bit + 1) * kCell + 2, y + kMark / 2) << bit;
            }
            lines.push_back(k);
            y = end;
        }
        return lines;
    }
};

// The driver and the stitcher together over a paged document, as the
// session runs them: from `start` down to four pages on, or until three
// frames in a row are refused. A frame refused is turned back as the
// session turns it, where the driver can, and the step after it is smaller.
struct PagedRun {
    int refused = 0;
    // Refused where the overlap held a line's mark whole: the pixels told
    // the move, and the frame should have joined.
    int refusedOverLines = 0;
    // Refused and not turned back: the next step went on from a place the
    // image does not end at.
    int leftWhereRefused = 0;
    double scroll = 0;
    std::vector<int> lines; // of the image, a mark cut at its foot left out
    QImage image;
};
using ClickDistance = std::function<double(int click, int ofStep, int clicksOfStep)>;

// A window's fixed bars over and under the document (toolbars and a ruler,
// a status bar), drawn alike in every frame: grey, with buttons lighter than
// the lines' marks.
struct Bars {
    int top = 0, bottom = 0;
    QImage around(const QImage &content) const {
        if (top == 0 && bottom == 0) return content;
        QImage frame(content.width(), top + content.height() + bottom, QImage::Format_RGB32);
        frame.fill(QColor(0xa8, 0xa8, 0xa8));
        QPainter painter(&frame);
        painter.drawImage(0, top, content);
        for (const auto &[from, rows] : {std::pair(0, top), std::pair(top + content.height(), bottom)})
            for (int y = from + 6; y + 18 <= from + rows; y += 26)
                for (int x = 8 + (y / 26) % 3 * 5; x + 18 <= frame.width(); x += 30)
                    painter.fillRect(QRect(x, y, 18, 18), QColor(0x70 + (x * 7 + y) % 0x60, 0x80, 0x90));
        return frame;
    }
};

PagedRun runPaged(const PagedDocument &document, const ClickDistance &moves, int height, double start = 0,
                  const Bars &bars = {}) {
    PagedRun run;
    const QRect region(100, 50, PagedDocument::kWidth, height);
    WheelOnlyScreen screen(true);
    AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
    driver.seesWindows = false;
    ScrollStitcher stitcher(64'000'000, 48'000);
    double time = 0;
    int clicksSent = 0, refusedInARow = 0;
    run.scroll = start;
    double joinedAt = start;
    const auto frameAt = [&](double scroll) {
        return bars.around(document.frame(scroll, height - bars.top - bars.bottom));
    };
    if (stitcher.addFrame(frameAt(start), true, time).kind != ScrollStitchResult::Kind::joined) return run;
    const double end = start + 4 * (document.pageHeight() + document.gap);
    while (run.scroll < end && refusedInARow < 3) {
        driver.noteProgress(stitcher.totalHeight(), height, stitcher.fixedRows());
        if (driver.scroll([] { return true; }) != std::nullopt) break;
        const int clicks = screen.clicksOfStep();
        if (clicks <= 0) break;
        const double from = run.scroll;
        for (int k = 0; k < clicks; ++k) run.scroll += moves(clicksSent++, k, clicks);
        stitcher.expectShift(driver.expectedMove(), driver.expectedMoveSlack());
        const ScrollStitchResult result = stitcher.addFrame(frameAt(run.scroll), true, time += 0.1);
        if (result.kind == ScrollStitchResult::Kind::joined) {
            refusedInARow = 0;
            joinedAt = run.scroll;
        } else {
            ++run.refused;
            ++refusedInARow;
            // Whether a line's mark stood whole in the rows both frames show.
            const int shown = height - bars.top - bars.bottom;
            const int moved = document.placed(run.scroll) - document.placed(joinedAt);
            for (int k = 0; k < 12 * PagedDocument::kLinesAPage; ++k) {
                const int y = document.lineY(k, run.scroll) + 2;
                if (y >= 0 && y + PagedDocument::kMark <= shown - moved) {
                    ++run.refusedOverLines;
                    break;
                }
            }
            // Turned back where it turned: the frame shows the place that
            // joined again.
            if (driver.canStepBack() && driver.stepBack()) {
                screen.clicksOfStep();
                run.scroll = from;
                stitcher.expectShift(std::nullopt);
                // As the capture tells it: the view stands where it joined.
                if (stitcher.addFrame(frameAt(run.scroll), true, time += 0.1).kind ==
                    ScrollStitchResult::Kind::unchanged)
                    driver.noteBackWhereJoined();
            } else {
                ++run.leftWhereRefused;
            }
        }
        driver.notePace(stitcher.totalHeight());
    }
    run.image = stitcher.makeImage();
    run.lines = PagedDocument::linesOf(run.image);
    // The region's top may cut the first mark, its foot the last.
    if (!run.lines.empty() && run.lines.front() == -1) run.lines.erase(run.lines.begin());
    if (!run.lines.empty() && run.lines.back() == -1) run.lines.pop_back();
    return run;
}

// The first line whose mark the frame at `scroll` shows whole, and the last.
std::pair<int, int> linesShown(const PagedDocument &document, double scroll, int height) {
    int first = 0;
    while (document.lineY(first, scroll) + 2 < 0) ++first;
    int last = first;
    while (document.lineY(last + 1, scroll) + 2 + PagedDocument::kMark <= height) ++last;
    return {first, last};
}

// Per-click distances x page gaps, in a region little taller than a page's
// margins and the gap between pages: where the overlap holds nothing but
// those, the wheel's measured steps place the frame. Whole pixels a click
// place it exactly; a fractional click (lines each rounded its own way),
// or clicks that go a pixel apart in turn, within a pixel or two; a step
// whose move is known no closer (three such clicks) is refused over them,
// turned back and taken again with fewer clicks; a wheel that speeds up
// places nothing, and its frames are refused rather than joined at a
// guess. Every line the image holds comes once, in order, none lost
// between two, none cut.
TEST(ScrollStepBack, AFractionalClickPlacesFramesOverBlankPageGaps) {
    const struct {
        const char *name;
        ClickDistance moves; // the click's distance
        bool placed;         // every frame joins, or is turned back and taken again
    } wheels[] = {
        {"48 pixels a click", [](int, int, int) { return 48.0; }, true},
        {"47.19 pixels a click", [](int, int, int) { return 47.19; }, true},
        {"47 and 48 pixels in turn", [](int click, int, int) { return click % 2 ? 48.0 : 47.0; }, true},
        // A word processor's: its steps of one size repeat.
        {"48 pixels the first click, 52 each after", [](int click, int, int) { return click == 0 ? 48.0 : 52.0; },
         true},
        {"each click of a step further", [](int, int k, int) { return 30.0 + 14.0 * k; }, false},
    };
    const struct { int margin, gap; } pages[] = {{80, 16}, {60, 30}, {96, 8}};
    for (const auto &wheel : wheels)
        for (const auto &page : pages)
            for (const int height : {220, 240}) {
                SCOPED_TRACE(std::string(wheel.name) + ", margins " + std::to_string(page.margin) + ", gap " +
                             std::to_string(page.gap) + ", region " + std::to_string(height));
                PagedDocument document;
                document.margin = page.margin;
                document.gap = page.gap;
                const PagedRun run = runPaged(document, wheel.moves, height);
                if (wheel.placed) {
                    EXPECT_EQ(run.refusedOverLines, 0);
                    EXPECT_EQ(run.leftWhereRefused, 0);
                }
                const std::vector<int> &got = run.lines;
                ASSERT_FALSE(got.empty());
                for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], int(i)) << "line " << i;
                // Down to the lines the last frame shows.
                if (wheel.placed) {
                    EXPECT_EQ(got.back(), linesShown(document, run.scroll, height).second);
                }
            }
}

// Clicks of whole pixels over pages whose margins and gap fill the whole
// overlap, where blank rows fit the shift a row either way as well: the
// measured steps place each frame at its move, not a row short of it, and
// the image is the document row for row, as tall as the frames went.
TEST(ScrollStepBack, BlankRowsThatFitTwoShiftsLeaveTheMeasuredOne) {
    const struct { int margin, gap; } pages[] = {{96, 8}, {96, 16}, {80, 16}, {110, 4}};
    for (const double click : {48.0, 50.0, 53.0})
        for (const auto &page : pages)
            for (const int height : {200, 220, 240}) {
                SCOPED_TRACE(std::to_string(int(click)) + "-pixel clicks, margins " + std::to_string(page.margin) +
                             ", gap " + std::to_string(page.gap) + ", region " + std::to_string(height));
                PagedDocument document;
                document.margin = page.margin;
                document.gap = page.gap;
                const PagedRun run = runPaged(
                    document, [click](int, int, int) { return click; }, height);
                EXPECT_EQ(run.refused, 0);
                const int scrolled = int(std::lround(run.scroll));
                EXPECT_EQ(run.image.height(), height + scrolled);
                if (run.image.height() != height + scrolled) continue;
                const QImage got = run.image.convertToFormat(QImage::Format_RGB32);
                const QImage want = document.frame(0, height + scrolled);
                int wrong = 0, firstWrong = -1;
                for (int y = 0; y < got.height(); ++y)
                    if (std::memcmp(got.constScanLine(y), want.constScanLine(y), std::size_t(got.width()) * 4) != 0) {
                        ++wrong;
                        if (firstWrong < 0) firstWrong = y;
                    }
                EXPECT_EQ(wrong, 0) << "first at row " << firstWrong;
            }
}

// One pair of frames over a page's foot, the gap and the next page's top,
// the move known to the wheel or not: joined at the move, row for row, or
// refused, never a row off where blank rows fit a shift either way.
TEST(ScrollStepBack, APairOverAPageGapJoinsAtItsMoveOrIsRefused) {
    const struct { int margin, gap; } pages[] = {{96, 8}, {80, 16}, {110, 4}};
    for (const auto &page : pages)
        for (const int height : {200, 220, 240})
            for (const int move : {48, 50, 53, 96, 144})
                for (const bool told : {false, true}) {
                    PagedDocument document;
                    document.margin = page.margin;
                    document.gap = page.gap;
                    if (move > height - 48) continue;
                    const int pageEnd = 10 + document.pageHeight();
                    for (int start = pageEnd - height; start <= pageEnd + page.gap; start += 7) {
                        SCOPED_TRACE("margins " + std::to_string(page.margin) + ", gap " + std::to_string(page.gap) +
                                     ", region " + std::to_string(height) + ", from row " + std::to_string(start) +
                                     ", moved by " + std::to_string(move) + (told ? ", the move told" : ""));
                        ScrollStitcher stitcher(64'000'000, 48'000);
                        if (told) stitcher.expectShift(move, 1);
                        ASSERT_EQ(stitcher.addFrame(document.frame(start, height), true, 0.1).kind,
                                  ScrollStitchResult::Kind::joined);
                        const ScrollStitchResult result =
                            stitcher.addFrame(document.frame(start + move, height), true, 0.2);
                        if (result.kind != ScrollStitchResult::Kind::joined) continue;
                        EXPECT_EQ(result.height - height, move);
                        const QImage got = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                        const QImage want = document.frame(start, height + move);
                        if (got.size() != want.size()) continue;
                        int firstWrong = -1;
                        for (int y = 0; y < got.height() && firstWrong < 0; ++y)
                            if (std::memcmp(got.constScanLine(y), want.constScanLine(y),
                                            std::size_t(got.width()) * 4) != 0)
                                firstWrong = y;
                        EXPECT_EQ(firstWrong, -1);
                    }
                }
}

// Pages whose top edge each frame draws a few rows from where the last one
// drew it, over margins and gaps that fill the overlap of a short region:
// the wheel's measured steps place the frame, the gap's band aside, as a
// step of two clicks does over a word processor's page gap. Every frame
// joins, and every line the image holds comes once, in order, down to the
// last one shown.
TEST(ScrollStepBack, APageEdgeDrawnAFewRowsApartStillJoinsAtTheWheelsMove) {
    const struct { int margin, gap; } pages[] = {{96, 16}, {80, 20}, {110, 8}, {60, 30}};
    for (const int drift : {2, 5})
        for (const double click : {48.0, 52.0})
            for (const auto &page : pages)
                for (const int height : {200, 220, 240}) {
                    SCOPED_TRACE("page edges up to " + std::to_string(drift) + " rows apart, " + std::to_string(click) +
                                 "-pixel clicks, margins " + std::to_string(page.margin) + ", gap " +
                                 std::to_string(page.gap) + ", region " + std::to_string(height));
                    PagedDocument document;
                    document.margin = page.margin;
                    document.gap = page.gap;
                    document.edgeDrift = drift;
                    const PagedRun run = runPaged(
                        document, [click](int, int, int) { return click; }, height);
                    EXPECT_EQ(run.refused, 0);
                    const std::vector<int> &got = run.lines;
                    if (got.empty()) {
                        ADD_FAILURE() << "no line joined";
                        continue;
                    }
                    std::size_t first = 0;
                    while (first < got.size() && got[first] == int(first)) ++first;
                    EXPECT_EQ(first, got.size()) << "line " << first << " is " << got[std::min(first, got.size() - 1)];
                    EXPECT_EQ(got.back(), linesShown(document, run.scroll, height).second);
                }
}

// A word processor places its view on a grid of rows: one click goes 48
// pixels, two go 104, and now and then 112 as its rounding falls. Steps of
// as many clicks that went a few rows apart still tell the move: the one
// most of them went, within as far as any went from it. Steps that went
// further apart than a tenth of their move tell none.
TEST(ScrollStepBack, StepsOfAsManyClicksAFewRowsApartStillTellTheMove) {
    const struct {
        const char *name;
        std::function<int(int step, int clicks)> moves;
        bool known;
    } cases[] = {
        {"104 for two clicks, 112 every seventh step",
         [](int step, int n) { return n == 1 ? 48 : 52 * n + (step % 7 == 6 ? 8 : 0); }, true},
        {"96, 104 or 112 for two clicks in turn",
         [](int step, int n) { return n == 1 ? 48 : 52 * n + 8 * (step % 3 - 1); }, true},
        {"104 for two clicks, 124 every seventh step",
         [](int step, int n) { return n == 1 ? 48 : 52 * n + (step % 7 == 6 ? 20 : 0); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect region(100, 50, 1280, 220);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        int stitched = region.height();
        std::set<int> moves; // of two clicks, so far
        bool everKnown = true;
        for (int step = 0; step < 30; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int clicks = screen.clicksOfStep();
            const int moved = c.moves(step, clicks);
            const std::optional<int> expected = driver.expectedMove();
            // Known from the second step of two clicks on; a move not seen
            // before may lie outside what the steps so far went.
            if (clicks == 2 && !moves.empty()) {
                everKnown = everKnown && expected.has_value();
                if (expected && moves.count(moved)) {
                    EXPECT_LE(std::abs(*expected - moved), driver.expectedMoveSlack()) << "step " << step;
                    EXPECT_LE(driver.expectedMoveSlack(), 8) << "step " << step;
                }
            }
            if (clicks == 2) moves.insert(moved);
            stitched += moved;
            driver.notePace(stitched);
        }
        EXPECT_GE(moves.size(), 2u);
        EXPECT_EQ(everKnown, c.known);
    }
}

// Such a word processor's pages in a short region, their edges drawn a few
// rows apart, the overlap of a step of two clicks holding nothing but the
// margins and the gap: every step is placed by the move steps of as many
// clicks went, or, where that move is known only within a grid's row, is
// refused, turned back and placed by the one click taken again; none is
// taken for a step that showed nothing, none refused over a line. Every
// line comes once, in order, down to the last one shown.
TEST(ScrollStepBack, AWheelOnAGridOfRowsPlacesEveryStepOverAPageGap) {
    const struct { int margin, gap; } pages[] = {{96, 16}, {80, 20}, {110, 8}};
    for (const int drift : {0, 5})
        for (const auto &page : pages)
            for (const int height : {220, 240}) {
                SCOPED_TRACE("page edges up to " + std::to_string(drift) + " rows apart, margins " +
                             std::to_string(page.margin) + ", gap " + std::to_string(page.gap) + ", region " +
                             std::to_string(height));
                PagedDocument document;
                document.margin = page.margin;
                document.gap = page.gap;
                document.edgeDrift = drift;
                // 48 for a click alone, 104 for two, 112 for every seventh pair.
                const PagedRun run = runPaged(
                    document,
                    [](int click, int, int clicks) { return clicks == 1          ? 48.0
                                                            : click / 2 % 7 == 6 ? 56.0
                                                                                 : 52.0; },
                    height);
                EXPECT_EQ(run.refusedOverLines, 0);
                EXPECT_EQ(run.leftWhereRefused, 0);
                const std::vector<int> &got = run.lines;
                ASSERT_FALSE(got.empty());
                std::size_t first = 0;
                while (first < got.size() && got[first] == int(first)) ++first;
                EXPECT_EQ(first, got.size()) << "line " << first << " is " << got[std::min(first, got.size() - 1)];
                EXPECT_EQ(got.back(), linesShown(document, run.scroll, height).second);
            }
}

// A word processor's pages in a maximised window: white pages in the
// middle of a grey desk, each line a few words at the left of the text
// area, the next page's top edge drawn up to `drift` rows below its place
// by how the view's rounding falls.
struct DeskPages {
    static constexpr int kWidth = 1280, kLeft = 194, kRight = 1022, kPage = 1123, kGap = 17, kMargin = 96, kPitch = 16;
    int drift = 0;
    int pageTop(int page) const { return page * (kPage + kGap); }
    QImage frame(int scroll, int height) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xdf, 0xdf, 0xde));
        QPainter painter(&image);
        for (int page = 0; page < 8; ++page) {
            const int top = pageTop(page) - scroll;
            if (top > height || top + kPage < 0) continue;
            const int lower = drift == 0 ? 0 : int(quint32(page * 7919 + scroll * 31) % quint32(drift + 1));
            painter.fillRect(QRect(kLeft, top + lower, kRight - kLeft + 1, kPage - lower), QColor(0x95, 0x95, 0x95));
            painter.fillRect(QRect(kLeft + 1, top + lower + 1, kRight - kLeft - 1, kPage - lower - 2), Qt::white);
            for (int k = 0; kMargin + (k + 1) * kPitch <= kPage - kMargin; ++k) {
                const int y = top + kMargin + k * kPitch;
                const int line = page * 100 + k;
                for (int word = 0; word < 2 + line % 4; ++word)
                    painter.fillRect(QRect(kLeft + 81 + word * 60, y + 3, 40 + (line * 13 + word * 7) % 17, 10),
                                     QColor(0x20, 0x20, 0x20));
            }
        }
        return image;
    }
};

// A step of two clicks over such pages whose overlap holds only a page's
// foot margin, the gap and the next page's top margin: the frame's samples
// differ from the last frame's in a few cells only, as content playing in
// place would, but its rows are the last frame's moved by the wheel's move,
// the gap aside. It is joined there, never taken for a step that showed
// nothing (which the next step's clicks would carry past the overlap).
// Where the step went a grid's row further or shorter than most (112 or
// 96 for 104), the move known within 8 rows, those rows cannot tell the
// move from one a few rows off whose page edges were drawn as far apart:
// the frame joins at its move or is refused, never taken for a step that
// showed nothing, and after the turn back one click joins at its move.
TEST(ScrollStepBack, AStepOverMarginsAndAPageGapIsNoStepThatShowedNothing) {
    constexpr int kHeight = 220;
    const struct {
        int move, expected, slack;
        std::vector<int> drifts;
    } steps[] = {{104, 104, 1, {0, 5}}, {112, 104, 8, {0}}, {96, 104, 8, {0}}};
    for (const auto &step : steps)
        for (const int drift : step.drifts)
            for (int start = DeskPages::kPage - 175; start <= DeskPages::kPage - 110; start += 5) {
                SCOPED_TRACE("moved " + std::to_string(step.move) + ", expected " + std::to_string(step.expected) +
                             "~" + std::to_string(step.slack) + ", page edges up to " + std::to_string(drift) +
                             " rows apart, from row " + std::to_string(start));
                const int kMove = step.move;
                DeskPages pages;
                pages.drift = drift;
                ScrollStitcher stitcher(64'000'000, 48'000);
                stitcher.expectShift(step.expected, step.slack);
                const QImage before = pages.frame(start, kHeight);
                ASSERT_EQ(stitcher.addFrame(before, false, 0.1).kind, ScrollStitchResult::Kind::waiting);
                ASSERT_EQ(stitcher.addFrame(before, false, 0.2).kind, ScrollStitchResult::Kind::joined);
                const ScrollStitchResult result = stitcher.addFrame(pages.frame(start + kMove, kHeight), false, 0.3);
                int moved = kMove;
                if (step.slack > 1 && result.kind != ScrollStitchResult::Kind::joined) {
                    EXPECT_NE(result.kind, ScrollStitchResult::Kind::unchanged);
                    // Turned back, then one click of a measured 48 rows.
                    stitcher.expectShift(std::nullopt);
                    ScrollStitchResult back = stitcher.addFrame(before, false, 0.4);
                    if (back.kind == ScrollStitchResult::Kind::waiting) back = stitcher.addFrame(before, false, 0.45);
                    EXPECT_EQ(back.kind, ScrollStitchResult::Kind::unchanged);
                    moved = 48;
                    stitcher.expectShift(moved, 1);
                    ScrollStitchResult again = stitcher.addFrame(pages.frame(start + moved, kHeight), false, 0.5);
                    if (again.kind == ScrollStitchResult::Kind::waiting)
                        again = stitcher.addFrame(pages.frame(start + moved, kHeight), false, 0.6);
                    ASSERT_EQ(again.kind, ScrollStitchResult::Kind::joined);
                    EXPECT_EQ(again.height, kHeight + moved);
                } else {
                    ASSERT_EQ(result.kind, ScrollStitchResult::Kind::joined);
                    EXPECT_EQ(result.height, kHeight + kMove);
                }
                // Row for row the pages, but for the rows of page edges drawn apart.
                const QImage got = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                DeskPages still;
                const QImage want = still.frame(start, kHeight + moved);
                ASSERT_EQ(got.size(), want.size());
                int wrong = 0;
                for (int y = 0; y < got.height(); ++y)
                    wrong +=
                        std::memcmp(got.constScanLine(y), want.constScanLine(y), std::size_t(got.width()) * 4) != 0;
                EXPECT_LE(wrong, 2 * drift);
            }
}

// The same drifting page edges under lines each placed at its own nearest
// pixel, scrolled by fractional clicks: a join placed by the frames'
// samples comes where the last frame's foot cut a line, which this frame
// draws a row apart from the lines above it. That line is taken whole from
// this frame, from the gap above it, or the frame is refused: every line
// the image holds comes once, in order, none cut.
TEST(ScrollStepBack, ALineCutByTheFrameFootAndDrawnARowApartIsNeverJoinedCut) {
    const struct { int margin, gap; } pages[] = {{96, 16}, {80, 20}, {110, 8}, {60, 30}};
    for (const double click : {47.19, 46.9})
        for (const double pitch : {15.73, 17.33})
            for (const int drift : {0, 5, 9})
                for (const auto &page : pages)
                    for (const int height : {220, 240}) {
                        SCOPED_TRACE(std::to_string(click) + "-pixel clicks, lines of " + std::to_string(pitch) +
                                     " pixels, page edges up to " + std::to_string(drift) + " rows apart, margins " +
                                     std::to_string(page.margin) + ", gap " + std::to_string(page.gap) + ", region " +
                                     std::to_string(height));
                        PagedDocument document;
                        document.pitch = pitch;
                        document.margin = page.margin;
                        document.gap = page.gap;
                        document.edgeDrift = drift;
                        document.linesRoundedApart = true;
                        const PagedRun run = runPaged(
                            document, [click](int, int, int) { return click; }, height);
                        const std::vector<int> &got = run.lines;
                        ASSERT_FALSE(got.empty());
                        std::size_t first = 0;
                        while (first < got.size() && got[first] == int(first)) ++first;
                        EXPECT_EQ(first, got.size())
                            << "line " << first << " is " << got[std::min(first, got.size() - 1)];
                    }
}

// Lines of a fractional height, each placed at its own nearest pixel, so
// that one step moves some lines a pixel further than the rest (94 and 95
// pixels for two clicks of 47.19), over ordinary text and over page gaps,
// in short regions and tall ones. Every frame the wheel's steps place
// joins, or, where its overlap holds only a page gap and its margins and
// the move is not known within a row or two, is turned back and taken
// again; every line comes once, in order, none cut, down to the last one
// shown. Lines alike but for their number may be refused, never doubled
// or lost.
TEST(ScrollStepBack, LinesThatMoveUnevenlyInOneFrameAreJoinedWhole) {
    const struct {
        const char *name;
        ClickDistance moves;
        std::vector<int> regions; // where the driver's steps leave an overlap it places
    } wheels[] = {
        {"47.19 pixels a click", [](int, int, int) { return 47.19; }, {220, 240, 300, 600}},
        {"52.5 pixels a click", [](int, int, int) { return 52.5; }, {220, 240, 300}},
        {"48 pixels a click", [](int, int, int) { return 48.0; }, {220, 240, 300, 600}},
    };
    for (const auto &wheel : wheels)
        for (const double pitch : {15.73, 15.5, 16.25, 17.33, 14.8, 19.2})
            for (const int height : {220, 240, 300, 600})
                for (const bool sameText : {false, true}) {
                    SCOPED_TRACE(std::string(wheel.name) + ", lines of " + std::to_string(pitch) + " pixels, region " +
                                 std::to_string(height) + (sameText ? ", alike but for their number" : ""));
                    PagedDocument document;
                    document.pitch = pitch;
                    document.linesRoundedApart = true;
                    document.sameText = sameText;
                    const PagedRun run = runPaged(document, wheel.moves, height);
                    const bool placed = !sameText && std::find(wheel.regions.begin(), wheel.regions.end(), height) !=
                                                         wheel.regions.end();
                    if (placed) {
                        EXPECT_EQ(run.refusedOverLines, 0);
                        EXPECT_EQ(run.leftWhereRefused, 0);
                    }
                    const std::vector<int> &got = run.lines;
                    ASSERT_FALSE(got.empty());
                    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], int(i)) << "line " << i;
                    if (placed) {
                        EXPECT_EQ(got.back(), linesShown(document, run.scroll, height).second);
                    }
                }
}

// A wheel whose click goes a fraction of a pixel past whole pixels, where
// its first steps come out whole all the same (47.19 pixels drawn at the
// pixel above goes 47, 94, 141, 188, 235 and only then 283): the steps'
// moves are not taken as exact before their clicks tell, so the first step
// that shows the fraction, wherever it falls (over a page gap's blank rows
// or its edges), joins as the others do. Starts all down one page and the
// gap after it, but where the first click leaves no line to join by.
TEST(ScrollStepBack, AWheelWhoseFirstStepsComeOutWholeIsNotTakenAsExact) {
    const struct {
        const char *name;
        double perClick;
        bool truncates;
    } wheels[] = {
        {"47.19 pixels a click, drawn at the pixel above", 47.19, true},
        {"47.12 pixels a click, drawn at the pixel above", 47.12, true},
        {"46.9 pixels a click, drawn at the pixel nearest", 46.9, false},
        {"71.1 pixels a click, drawn at the pixel nearest", 71.1, false},
    };
    for (const auto &wheel : wheels)
        for (const int height : {220, 300}) {
            PagedDocument document;
            document.margin = 80;
            document.gap = 16;
            document.truncates = wheel.truncates;
            const int period = document.pageHeight() + document.gap;
            for (int start = 0; start < period; start += 23) {
                SCOPED_TRACE(std::string(wheel.name) + ", region " + std::to_string(height) + ", from " +
                             std::to_string(start));
                const double perClick = wheel.perClick;
                // A first click that leaves no line in the overlap: nothing
                // measured the wheel yet, and nothing places the frame.
                if (linesShown(document, start + perClick, height).first > linesShown(document, start, height).second)
                    continue;
                const PagedRun run = runPaged(
                    document, [perClick](int, int, int) { return perClick; }, height, start);
                EXPECT_EQ(run.refused, 0);
                const std::vector<int> &got = run.lines;
                ASSERT_FALSE(got.empty());
                const int first = linesShown(document, start, height).first;
                for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], first + int(i)) << "line " << i;
                EXPECT_EQ(got.back(), linesShown(document, run.scroll, height).second);
            }
        }
}

// A window whose fixed bars (toolbars and a ruler above, a status bar below)
// take a third of the frame: each step moves the content by what the part
// between the bars leaves of an overlap the stitcher joins by, not by what
// the whole frame would, whatever one click moves. No frame goes past the
// overlap, so none is turned back (a word processor draws its page anew after
// a turn up, and the frame then matches none before it); every line comes
// once, in order, down to the last the last frame shows.
TEST(ScrollStepBack, StepsLeaveTheOverlapWhereFixedBarsAreTall) {
    for (const int height : {900, 600, 480})
        for (const double perClick : {16.0, 37.0, 47.19, 71.0, 120.0}) {
            SCOPED_TRACE("frame " + std::to_string(height) + ", " + std::to_string(perClick) + " pixels a click");
            PagedDocument document;
            document.margin = 24;
            document.gap = 8;
            const Bars bars{height / 4, height / 12};
            const PagedRun run = runPaged(
                document, [perClick](int, int, int) { return perClick; }, height, 0, bars);
            EXPECT_EQ(run.refused, 0);
            const std::vector<int> &got = run.lines;
            ASSERT_FALSE(got.empty());
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], int(i)) << "line " << i;
            EXPECT_EQ(got.back(), linesShown(document, run.scroll, height - bars.top - bars.bottom).second);
        }
}

// Where a frame's fixed rows are few (a blank row or two alike at its foot,
// no bar), the steps are what they were without them: the overlap left for
// the stitcher has room for short bars already, and a step a click short
// would halve a short region's pace. Where the bars take a third of the
// frame, each step leaves the least overlap and half as much again in the
// part between them.
TEST(ScrollStepBack, FewFixedRowsLeaveTheStepsAsTheyWere) {
    for (const int height : {220, 532, 900})
        for (const int perClick : {19, 47, 65, 120}) {
            const auto settledMove = [&](int fixed) {
                const QRect region(100, 50, 420, height);
                WheelOnlyScreen screen(true);
                AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
                driver.seesWindows = false;
                int stitched = height, moved = 0;
                for (int step = 0; step < 8; ++step) {
                    driver.noteProgress(stitched, height, fixed);
                    EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
                    moved = perClick * screen.clicksOfStep();
                    stitched += moved;
                }
                return moved;
            };
            SCOPED_TRACE("frame " + std::to_string(height) + ", " + std::to_string(perClick) + " pixels a click");
            const int without = settledMove(0);
            for (const int few : {1, 2, 6}) EXPECT_EQ(settledMove(few), without) << few << " fixed rows";
            const int tall = height / 3;
            const int least = height >= 576 ? height / 12 : 48;
            const int move = settledMove(tall);
            EXPECT_LE(move, std::max(perClick, height - tall - least * 3 / 2));
        }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// What Shift + wheel does in a program: a line in some terminals, sideways in
// GTK, a page in Qt's sliders, nothing at all.
enum class ShiftWheel { line, sideways, page, nothing };

// A terminal-like program under a region, stepped as the session steps it: a
// frame joins where the content moved down and left the stitcher's overlap,
// is refused where it moved further or sideways, and is unchanged where
// nothing moved. A refused first click is measured as the session measures
// it (the window's column), and a step the driver can turn back is turned.
struct ShiftRun {
    std::vector<Turn> turns;
    std::optional<QString> stop; // why the driver would not step on
    bool withShift = false;
    int rows = 0; // the image's height
};

ShiftRun runShiftWheel(int plainClick, ShiftWheel shift, int regionHeight, bool turnsUp, bool holdsShift,
                       int length = 4000) {
    const QRect region(100, 50, 420, regionHeight);
    constexpr int kOverlap = 48;
    constexpr int kLine = 19;
    WheelOnlyScreen screen(turnsUp, holdsShift);
    AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
    driver.seesWindows = false;
    int top = 0, sideways = 0; // where the program shows its content
    int joinedTop = 0;         // where the last joined frame showed it
    int image = regionHeight;
    const auto apply = [&](const Turn &turn) {
        const int clicks = turn.notches;
        if (!turn.shift) {
            top = std::clamp(top + clicks * plainClick, 0, length - regionHeight);
            return;
        }
        switch (shift) {
        case ShiftWheel::line:
            top = std::clamp(top + clicks * kLine, 0, length - regionHeight);
            break;
        case ShiftWheel::sideways:
            sideways += clicks * 40;
            break;
        case ShiftWheel::page:
            top = std::clamp(top + clicks * regionHeight * 2, 0, length - regionHeight);
            break;
        case ShiftWheel::nothing:
            break;
        }
    };
    std::size_t applied = 0;
    const auto applyTurns = [&] {
        for (; applied < screen.turns.size(); ++applied) apply(screen.turns[applied]);
    };
    ShiftRun run;
    for (int step = 0; step < 400; ++step) {
        driver.noteProgress(image, regionHeight);
        if (top + regionHeight >= length && step > 0 && top == joinedTop) break; // the bottom
        run.stop = driver.scroll([] { return true; });
        if (run.stop) break;
        applyTurns();
        const int moved = top - joinedTop;
        if (sideways == 0 && moved >= 0 && moved <= regionHeight - kOverlap) {
            image += moved; // joined, or unchanged where nothing moved
            joinedTop = top;
            continue;
        }
        // Refused: the session measures an unmeasured click in the window's column.
        if (sideways == 0 && !driver.clickMeasured()) driver.noteClickMoved(moved);
        if (!driver.canStepBack() || !driver.stepBack()) {
            run.stop = QStringLiteral("refused");
            break;
        }
        applyTurns();
        if (top != joinedTop || sideways != 0) {
            run.stop = QStringLiteral("turned back elsewhere");
            break;
        }
    }
    run.turns = screen.turns;
    run.withShift = driver.withShift();
    run.rows = image;
    return run;
}

// Shift goes with the wheel only where one plain click went past the region,
// the screen can hold it and turn the click back, and a click with Shift was
// then seen to move the content down within the region; else the driver
// steps as before, and the program is left where the last joined frame
// showed it.
TEST(ScrollStepBack, AClickWithShiftIsTriedOnlyWhereAPlainClickPassesTheRegion) {
    const QString tooFar = L10n::capture(CaptureUIKey::scroll_clickTooFar);
    const auto plain = [](int n) { return Turn{QPoint(), n, std::nullopt, false}; };
    const auto shifted = [](int n) { return Turn{QPoint(), n, std::nullopt, true}; };
    const struct {
        const char *name;
        int plainClick;
        ShiftWheel shift;
        int region;
        bool turnsUp, holdsShift;
        std::vector<Turn> firstTurns; // the turns the run begins with
        bool withShift;
        std::optional<QString> stop; // none: the bottom
    } cases[] = {
        {"half a window a click, a line with Shift (mlterm)",
         285,
         ShiftWheel::line,
         220,
         true,
         true,
         {plain(1), plain(-1), shifted(1), shifted(3)},
         true,
         std::nullopt},
        {"half a window of a taller window, a line with Shift",
         266,
         ShiftWheel::line,
         200,
         true,
         true,
         {plain(1), plain(-1), shifted(1), shifted(3)},
         true,
         std::nullopt},
        {"Shift scrolls sideways (GTK)",
         285,
         ShiftWheel::sideways,
         220,
         true,
         true,
         {plain(1), plain(-1), shifted(1), shifted(-1)},
         false,
         tooFar},
        {"Shift scrolls a page (Qt)",
         285,
         ShiftWheel::page,
         220,
         true,
         true,
         {plain(1), plain(-1), shifted(1), shifted(-1)},
         false,
         tooFar},
        {"Shift does nothing",
         285,
         ShiftWheel::nothing,
         220,
         true,
         true,
         {plain(1), plain(-1), shifted(1)},
         false,
         tooFar},
        {"a screen that cannot hold Shift",
         285,
         ShiftWheel::line,
         220,
         true,
         false,
         {plain(1)},
         false,
         QStringLiteral("refused")},
        {"a wheel that turns down only",
         285,
         ShiftWheel::line,
         220,
         false,
         true,
         {plain(1)},
         false,
         QStringLiteral("refused")},
        // A plain click that leaves an overlap never brings Shift in.
        {"a click of half a window in the whole window",
         266,
         ShiftWheel::sideways,
         532,
         true,
         true,
         {plain(1), plain(1)},
         false,
         std::nullopt},
        {"a click of a line in a short region",
         19,
         ShiftWheel::sideways,
         220,
         true,
         true,
         {plain(1), plain(3)},
         false,
         std::nullopt},
        {"a click just short of the overlap",
         170,
         ShiftWheel::sideways,
         220,
         true,
         true,
         {plain(1), plain(1)},
         false,
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ShiftRun run = runShiftWheel(c.plainClick, c.shift, c.region, c.turnsUp, c.holdsShift);
        ASSERT_GE(run.turns.size(), c.firstTurns.size());
        for (std::size_t k = 0; k < c.firstTurns.size(); ++k) {
            EXPECT_EQ(run.turns[k].notches, c.firstTurns[k].notches) << "turn " << k;
            EXPECT_EQ(run.turns[k].shift, c.firstTurns[k].shift) << "turn " << k;
        }
        EXPECT_EQ(run.withShift, c.withShift);
        EXPECT_EQ(run.stop, c.stop);
        // Shift stays with the wheel once kept, and stays off once refused.
        const auto firstShift = std::find_if(run.turns.begin(), run.turns.end(), [](const Turn &t) { return t.shift; });
        if (c.withShift) {
            EXPECT_TRUE(std::all_of(firstShift, run.turns.end(), [](const Turn &t) { return t.shift; }));
        } else {
            EXPECT_LE(std::count_if(run.turns.begin(), run.turns.end(), [](const Turn &t) { return t.shift; }), 2);
        }
        // To the bottom, every row: the content's whole length.
        if (!c.stop) {
            EXPECT_EQ(run.rows, 4000);
        }
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// What the driver makes of each step's distance in a short region, on a
// word processor's wheel (48 pixels for the first click, 52 a click after
// it): a steady wheel goes on without a rest; a view placed on a grid of
// 8 pixels, a row further now and then, is no shorter step after it; a step
// that falls short at a page's edge and the next that makes up for it
// (the program drew a click late) rest once, after the short one, and are
// no faster wheel; a wheel that really goes further per click, and one
// whose catch-up goes far past what was left, rest or go apart from then
// on; a wheel that slows down is measured afresh and goes on unrested.
TEST(ScrollStepBack, AShortStepAndTheOneThatMakesUpForItAreNoFasterWheel) {
    const QRect region(100, 50, 420, 220);
    constexpr int kOverlap = 48, kSteps = 40;
    // Where the view stands after `clicks` clicks in all, before any page edge.
    const auto even = [](int clicks) { return clicks == 0 ? 0 : 48 + 52 * (clicks - 1); };
    const auto grid = [](int clicks) { return clicks == 0 ? 0 : 8 * int(std::lround((48 + 52.4 * (clicks - 1)) / 8)); };
    // The same, the first step of two clicks a row past: the later ones a row short of it.
    const auto gridPast = [grid](int clicks) { return grid(clicks) + (clicks >= 3 ? 8 : 0); };
    enum Kind { steady, fellShort, catchUp, faster, slower };
    struct Program {
        std::function<int(int clicks)> place;
        std::function<Kind(int step)> kind;
        // What a short step leaves, and what its catch-up adds besides.
        int shortBy = 48, over = 8;
        double fasterBy = 80.0 / 52, slowerBy = 30.0 / 52;
    };
    // A short step at `first` and every `every` steps after it, the next making up for it.
    const auto pageEdges = [](int every, int first = 5) {
        return [=](int step) {
            const int k = step - first;
            return k < 0 ? steady : k % every == 0 ? fellShort : k % every == 1 ? catchUp : steady;
        };
    };
    const auto from = [](int first, Kind kind) { return [=](int step) { return step >= first ? kind : steady; }; };
    const struct {
        const char *name;
        Program program;
        // The step that went further per click than its clicks go: the steps
        // after it rest or go apart. None: a rest only after a short step.
        std::optional<int> faster;
    } cases[] = {
        {"a steady wheel", {even, [](int) { return steady; }}, std::nullopt},
        {"a view on a grid of 8 pixels", {grid, [](int) { return steady; }}, std::nullopt},
        {"a view on a grid, its first full step a row past", {gridPast, [](int) { return steady; }}, std::nullopt},
        {"page edges on a grid whose first full step went a row past", {gridPast, pageEdges(7)}, std::nullopt},
        {"a page edge every 9 steps", {even, pageEdges(9)}, std::nullopt},
        {"a page edge every 9 steps on a grid", {grid, pageEdges(9)}, std::nullopt},
        {"a page edge every 3 steps, a whole click late", {even, pageEdges(3), 52, 0}, std::nullopt},
        {"a page edge every 4 steps, a click late, on a grid", {grid, pageEdges(4), 52, 8}, std::nullopt},
        {"a wheel that goes further per click from step 8", {even, from(8, faster)}, 8},
        {"a catch-up far past what the short step left", {even, pageEdges(40), 24, 40}, 6},
        {"a wheel that slows down from step 8", {even, from(8, slower)}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WheelOnlyScreen screen(true);
        AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
        driver.seesWindows = false;
        int stitched = region.height(), clicks = 0, view = 0, late = 0, overshoots = 0;
        bool caughtUp = false;
        Kind before = steady;
        for (int step = 0; step < kSteps; ++step) {
            driver.noteProgress(stitched, region.height());
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int n = screen.clicksOfStep();
            const Kind kind = step < 3 ? steady : c.program.kind(step);
            // What the step should move, told to the stitcher for its frames:
            // none once a click came late, since a late click moves it further.
            if (caughtUp) {
                EXPECT_EQ(driver.expectedMove(), std::nullopt) << "step " << step;
            } else if (c.program.place(20) == even(20) && step > 3 && before == steady && !c.faster) {
                EXPECT_EQ(driver.expectedMove(), std::optional<int>(52 * n)) << "step " << step;
            }
            before = kind;
            int moved = c.program.place(clicks + n) - c.program.place(clicks);
            if (kind == fellShort) moved -= late = c.program.shortBy;
            if (kind == catchUp) moved += std::exchange(late, 0) + c.program.over;
            if (kind == faster) moved = int(moved * c.program.fasterBy);
            if (kind == slower) moved = int(moved * c.program.slowerBy);
            if (moved > region.height() - kOverlap) {
                ++overshoots;
                ASSERT_TRUE(driver.stepBack()) << "step " << step;
                screen.clicksOfStep();
                continue;
            }
            clicks += n;
            view += moved;
            stitched += moved;
            // As the session tells it on the step's first joined frame.
            driver.notePace(stitched);
            const bool rests = driver.restBetweenSteps() > 0;
            if (c.faster) {
                // Slower steps from the first faster one on: rested, or clicks apart.
                if (step >= *c.faster) {
                    EXPECT_TRUE(rests || driver.clicksApart()) << "step " << step;
                }
                continue;
            }
            EXPECT_FALSE(driver.clicksApart()) << "step " << step;
            // A rest after a step that fell short, and after no other; the
            // wheel that slows down is rested twice at most, as it is measured.
            if (step < 3 || (kind == slower && step < 10)) continue;
            EXPECT_EQ(rests, kind == fellShort) << "step " << step << " moved " << moved << " in " << n;
            // No short step where none was: the next one that shows nothing is tried again.
            if (kind == steady) {
                EXPECT_FALSE(driver.metTheEnd()) << "step " << step;
            }
            caughtUp = caughtUp || kind == catchUp;
        }
        EXPECT_EQ(overshoots, 0);
        if (!c.faster) {
            // The steps after a catch-up keep their clicks: two a step at 52
            // pixels a click, more where the wheel went slower.
            EXPECT_GE(view, (kSteps - 3) * 90) << "pixels a step " << view / kSteps;
        }
    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A step turned back after its frame was refused for what it held (page
// edges drawn apart, rows alike but for a number), not for its distance: the
// steps after it come back to the pace the wheel went before, on a word
// processor's wheel (48 pixels the first click, 52 a click after it, on a
// grid of 8 rows) as on an even one, in short regions and tall ones, once
// or again and again with as many clicks. Steps that went past the overlap
// are turned back as ever, and stay short of it.
TEST(ScrollStepBack, ThePaceComesBackAfterAStepTurnedBackForWhatItsFrameHeld) {
    const auto grid = [](int clicks) { return clicks == 0 ? 0 : 8 * int(std::lround((48 + 52.4 * (clicks - 1)) / 8)); };
    const struct {
        const char *name;
        std::function<int(int clicks)> place; // where the view stands after `clicks` clicks in all
    } wheels[] = {
        {"a word processor's wheel on a grid of 8 rows", grid},
        {"GTK's 71 pixels a click", [](int n) { return 71 * n; }},
        {"a toolkit's fractional click", [](int n) { return int(std::lround(70.6 * n)); }},
    };
    const struct {
        const char *name;
        std::vector<int> refused;
    } refusals[] = {
        {"once", {8}},
        {"twice in a row", {8, 9}},
        {"three times, a few steps apart", {8, 12, 17}},
    };
    constexpr int kSteps = 40;
    for (const auto &wheel : wheels)
        for (const auto &refusal : refusals)
            for (const int height : {220, 300, 600, 870}) {
                SCOPED_TRACE(std::string(wheel.name) + ", refused " + refusal.name + ", region " +
                             std::to_string(height));
                const QRect region(100, 50, 420, height);
                const int overlap = ScrollStitcher::overlapRows(height);
                WheelOnlyScreen screen(true);
                AutomaticScrollDriver driver(screen, 0, region, std::nullopt);
                driver.seesWindows = false;
                int stitched = height, clicks = 0;
                std::vector<int> moves; // of the steps that joined, by step
                std::vector<int> joinedAt;
                for (int step = 0; step < kSteps; ++step) {
                    driver.noteProgress(stitched, height);
                    ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                    const int n = screen.clicksOfStep();
                    const int moved = wheel.place(clicks + n) - wheel.place(clicks);
                    const bool refused =
                        std::find(refusal.refused.begin(), refusal.refused.end(), step) != refusal.refused.end();
                    if (moved > height - overlap || (refused && n > 1)) {
                        EXPECT_FALSE(refused && moved > height - overlap) << "a refusal the table means for content";
                        ASSERT_TRUE(driver.stepBack()) << "step " << step;
                        EXPECT_EQ(screen.clicksOfStep(), -n);
                        continue;
                    }
                    clicks += n;
                    stitched += moved;
                    driver.notePace(stitched);
                    moves.push_back(moved);
                    joinedAt.push_back(step);
                }
                // The pace before the first refusal, and over the last ten steps.
                double before = 0;
                int counted = 0;
                for (std::size_t k = 0; k < moves.size(); ++k)
                    if (joinedAt[k] >= 4 && joinedAt[k] < refusal.refused.front()) {
                        before += moves[k];
                        ++counted;
                    }
                ASSERT_GT(counted, 0);
                before /= counted;
                ASSERT_GE(moves.size(), 10u);
                double last = 0;
                for (std::size_t k = moves.size() - 10; k < moves.size(); ++k) last += moves[k] / 10.0;
                EXPECT_GE(last, before - 8) << "before the step back " << before << " a step, after " << last;
            }
}

} // namespace
} // namespace tessaron
