// The automatic driver and its pacer over a program of our own making whose
// view goes on moving for a while after each step (a wheel that coasts, as
// GTK's kinetic scrolling does), under a stitcher that takes a while over
// each frame it is given: only the frame where the view came to rest is
// joined, so that a step's whole move counts and the coasting never carries
// the content past the overlap unseen. And the sentence for one click that
// goes too far for the part of a short area between its fixed bars.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include <QImage>
#include <QPainter>

#include "capture/scrolling/automatic_scroll_pacer.h"
#include "capture/scrolling/scrolling_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using platform::ScreenCapability;

// Each step moves the view `perClick` rows a click at once, and then coasts:
// `coast(clicks)` rows more (a step back coasts back `backShare` of that),
// the rest shrinking by e^(-t/decay), the view at rest once less than a row
// is left. The content ends at `end`.
class CoastingProgram : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        return capability == ScreenCapability::scrollAutomatically || capability == ScreenCapability::scrollBack;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int notches, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        if (notches == 0) return false;
        // Clicks that come together (apart or not) fling as one.
        int clicks = notches;
        if (!steps.empty() && steps.back().at == now && (steps.back().clicks < 0) == (notches < 0)) {
            clicks += steps.back().clicks;
            steps.pop_back();
        }
        const double sign = clicks < 0 ? -1 : 1;
        const double share = clicks < 0 ? backShare : 1;
        const bool atEnd = clicks > 0 && viewAt(now) >= end;
        steps.push_back(
            {now, clicks, sign * std::abs(clicks) * perClick, sign * share * coast(std::abs(clicks)), atEnd});
        return true;
    }
    // What the edge draws where the view stands: after a step past the end,
    // a glow that changes every 0.1 s for `glowFor` seconds, 0 after.
    int edgeAt(double t) const {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (step->at > t) continue;
            return step->atEnd && t - step->at < glowFor ? 1 + int((t - step->at) / 0.1) : 0;
        }
        return 0;
    }
    int viewAt(double t) const {
        double view = 0;
        for (const Step &step : steps) {
            if (step.at > t) break;
            const double left = std::abs(step.coast) * std::exp(-(t - step.at) / decay);
            const double coasted = left < 1 ? step.coast : step.coast - std::copysign(left, step.coast);
            view = std::clamp(view + step.moved + coasted, 0.0, double(end));
        }
        return int(std::floor(view));
    }

    int perClick = 40;
    std::function<double(int clicks)> coast = [](int) { return 0.0; };
    double backShare = 1;
    double decay = 0.3;
    int end = 6000;
    double glowFor = 0;
    double now = 0;

  private:
    struct Step {
        double at;
        int clicks;
        double moved, coast;
        bool atEnd;
    };
    std::vector<Step> steps;
};

struct Outcome {
    int rows = 0; // of the content the joins reached
    QString stop;
    int refused = 0;     // frames the stitcher refused
    double endAfter = 0; // from the last join that added rows to the stop
};

// The capture as the session runs it: a frame every 0.1 s, held from the
// stitcher while it differs from the one before (see the pacer); the
// stitcher takes `stitchTakes` over each frame it works on, joins a move
// within the overlap and refuses one past it.
// `edgeAdds`: the first join of an edge whose glow faded adds a row, as
// the faded foot can be taken for one.
Outcome capture(CoastingProgram &program, int regionHeight, double stitchTakes, bool edgeAdds = false) {
    constexpr int kOverlap = 48;
    const QRect region(100, 50, 420, regionHeight);
    AutomaticScrollDriver driver(program, 0, region, std::nullopt);
    driver.seesWindows = false;
    AutomaticScrollPacer pacer;
    int joinedView = 0, stitched = regionHeight, frames = 1;
    // Where the frame placed last stood, and every frame placed: a frame
    // above the image's end is placed where it overlaps one of them (after
    // a step back), and the next one joins from there.
    int placedView = 0;
    std::vector<int> placed{0};
    // A frame: where the view stands, and what its edge draws there.
    std::optional<std::pair<int, int>> lastTaken;
    std::pair<int, int> placedFrame{0, 0};
    Outcome out;
    bool first = true;
    double grewAt = 0;
    for (double t = 0; t < 170;) {
        program.now = t;
        const int view = program.viewAt(t);
        const std::pair<int, int> frame{view, program.edgeAt(t)};
        const bool same = lastTaken == frame, moving = !lastTaken || lastTaken->first != view;
        lastTaken = frame;
        if (pacer.holds(same, moving, t)) {
            t += 0.1;
            continue;
        }
        pacer.frameSettled = same;
        const int moved = view - placedView;
        pacer.frameMoved = moved != 0;
        const bool behind = view <= joinedView && std::any_of(placed.begin(), placed.end(), [&](int at) {
                                return std::abs(view - at) <= regionHeight - kOverlap;
                            });
        ScrollStitchResult result = ScrollStitchResult::of(ScrollStitchResult::Kind::unchanged);
        if (first) {
            result = ScrollStitchResult::joined(frames, stitched);
            first = false;
        } else if (moved != 0 && (behind || (moved > 0 && moved <= regionHeight - kOverlap))) {
            stitched += std::max(0, view - joinedView);
            if (view > joinedView) grewAt = t + stitchTakes;
            joinedView = std::max(joinedView, view);
            placedView = view;
            placed.push_back(view);
            result = ScrollStitchResult::joined(++frames, stitched);
        } else if (moved != 0) {
            result = ScrollStitchResult::of(ScrollStitchResult::Kind::noJoin);
            ++out.refused;
        } else if (frame != placedFrame) {
            // The edge redrawn where the image ends: joined, nothing added.
            if (frame.second == 0 && std::exchange(edgeAdds, false)) {
                ++stitched;
                grewAt = t;
            }
            result = ScrollStitchResult::joined(++frames, stitched);
        }
        if (result.kind == ScrollStitchResult::Kind::joined) placedFrame = frame;
        // The verdict comes once the stitcher is done with the frame.
        pacer.frameAt = t;
        if (moved != 0) t += stitchTakes;
        program.now = t;
        pacer.mayStepBack = driver.canStepBack();
        pacer.mayStepBackAgain = driver.canStepBackAgain();
        pacer.endInSight = driver.metTheEnd();
        if (result.kind == ScrollStitchResult::Kind::joined) driver.notePace(stitched);
        pacer.rest = driver.restBetweenSteps();
        const AutomaticScrollPacer::Decision decision = pacer.decide(result, t);
        using D = AutomaticScrollPacer::Decision::Kind;
        if (decision.kind == D::back && !(driver.canStepBack() ? driver.stepBack() : driver.stepBackAgain()))
            pacer.unmatchedSince = t;
        if (decision.kind == D::scroll) {
            driver.noteProgress(stitched, regionHeight);
            EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
        }
        if (decision.kind == D::stop) {
            out.stop = decision.message;
            out.endAfter = t - grewAt;
            break;
        }
        t += 0.1;
    }
    out.rows = joinedView;
    return out;
}

// Coasting of several lengths and decays, after steps of several click
// distances and regions, under a stitcher quick or slow: every row of the
// list is joined, and the capture ends at its bottom. Without the held
// frames the stitcher joins frames of a view still on its way, and the
// coasting it did not see takes the content past the overlap.
TEST(ScrollCoasting, AViewThatCoastsAfterEachStepIsJoinedWhereItCameToRest) {
    const std::string bottom = L10n::capture(CaptureUIKey::scroll_bottom).toStdString();
    const struct {
        const char *name;
        std::function<double(int clicks, int perClick)> coast;
    } coasts[] = {
        {"no coasting", [](int, int) { return 0.0; }},
        {"coasting half the clicks' move", [](int n, int px) { return 0.5 * n * px; }},
        {"coasting twice the clicks' move", [](int n, int px) { return 2.0 * n * px; }},
        {"coasting that grows with the clicks' square", [](int n, int px) { return 0.2 * n * n * px; }},
        {"coasting 100 rows after any step", [](int, int) { return 100.0; }},
    };
    const struct {
        const char *name;
        int perClick, region;
    } programs[] = {
        {"a text editor's whole window", 40, 800},
        {"a text editor's short region", 40, 220},
        {"a file list's tall region", 56, 600},
    };
    for (const auto &c : coasts)
        for (const auto &p : programs)
            for (const double decay : {0.1, 0.3, 0.6})
                for (const double backShare : {1.0, 0.6})
                    for (const double stitchTakes : {0.05, 0.4, 0.9}) {
                        SCOPED_TRACE(std::string(c.name) + " in " + p.name + ", decaying in " + std::to_string(decay) +
                                     " s, back " + std::to_string(backShare) + ", the stitcher taking " +
                                     std::to_string(stitchTakes) + " s");
                        CoastingProgram program;
                        program.perClick = p.perClick;
                        program.coast = [&c, &p](int n) { return c.coast(n, p.perClick); };
                        program.decay = decay;
                        program.backShare = backShare;
                        const Outcome out = capture(program, p.region, stitchTakes);
                        EXPECT_EQ(out.stop.toStdString(), bottom);
                        EXPECT_EQ(out.rows, program.end);
                    }
}

// A wheel that flings only from a step of several clicks (a slow wheel
// scrolls plainly in GTK's kinetic scrolling): the first step that coasts
// is also the first that could tell it coasts, and a frame of it taken on
// the way may already be joined while the view runs on past the overlap.
// The step is taken again, and every row still comes.
TEST(ScrollCoasting, TheFirstStepThatCoastsPastTheOverlapIsTakenAgain) {
    const std::string bottom = L10n::capture(CaptureUIKey::scroll_bottom).toStdString();
    const struct {
        const char *name;
        int perClick, region;
    } programs[] = {
        {"a text editor's whole window", 40, 800},
        {"a text editor's short region", 40, 220},
        {"a file list's tall region", 56, 600},
    };
    for (const auto &p : programs)
        for (const int fling : {3, 4, 7})
            for (const double share : {1.0, 2.0, 4.0})
                for (const double decay : {0.3, 0.6})
                    for (const double stitchTakes : {0.4, 0.9}) {
                        SCOPED_TRACE(std::string(p.name) + ", flinging from " + std::to_string(fling) + " clicks by " +
                                     std::to_string(share) + " times their move, decaying in " + std::to_string(decay) +
                                     " s, the stitcher taking " + std::to_string(stitchTakes) + " s");
                        CoastingProgram program;
                        program.perClick = p.perClick;
                        program.coast = [&](int n) { return n >= fling ? share * n * p.perClick : 0.0; };
                        program.decay = decay;
                        const Outcome out = capture(program, p.region, stitchTakes);
                        EXPECT_EQ(out.stop.toStdString(), bottom);
                        EXPECT_EQ(out.rows, program.end);
                    }
}

// What was seen of the wheel outlasts a pause, a switch to Manual and
// back, or the panel dragged over the area and off: the first step after
// it is held until the view rests, not joined on the way and learnt again.
TEST(ScrollCoasting, AWheelSeenToCoastIsStillHeldAfterTheCaptureIsTimedAfresh) {
    using D = AutomaticScrollPacer::Decision::Kind;
    const ScrollStitchResult joined = ScrollStitchResult::joined(1, 800);
    for (const bool learnt : {false, true}) {
        SCOPED_TRACE(learnt ? "after coasting was seen" : "before any coasting was seen");
        AutomaticScrollPacer pacer;
        ASSERT_EQ(pacer.decide(joined, 0).kind, D::scroll);
        // The step's frames move on for 0.4 s, or stand still from the first.
        bool held = false;
        for (double t = 0.1; t < 0.45; t += 0.1) held = pacer.holds(false, learnt || t < 0.15, t);
        EXPECT_EQ(held, learnt);
        pacer.restart();
        EXPECT_FALSE(pacer.sentAt);
        ASSERT_EQ(pacer.decide(joined, 5).kind, D::scroll);
        EXPECT_EQ(pacer.holds(false, true, 5.1), learnt);
    }
}

// The end, where the program draws on at its edge after each step past it
// (GTK's glow where a view overscrolls) and the stitcher joins those frames
// without a row to add (or one, once), held or not: it comes as soon after
// the last new rows as it does where the edge draws nothing.
TEST(ScrollCoasting, TheEndComesAsSoonWhereItsEdgeDrawsOnAfterAStep) {
    const std::string bottom = L10n::capture(CaptureUIKey::scroll_bottom).toStdString();
    const struct {
        const char *name;
        int perClick, region;
    } programs[] = {
        {"a text editor's whole window", 40, 800},
        {"a text editor's short region", 40, 220},
        {"a file list's tall region", 56, 600},
    };
    for (const auto &p : programs)
        for (const double coastShare : {0.0, 2.0})
            for (const double glowFor : {0.0, 0.5, 0.9, 1.5})
                for (const double stitchTakes : {0.05, 0.4})
                    for (const bool edgeAdds : {false, true}) {
                        SCOPED_TRACE(std::string(p.name) + ", coasting " + std::to_string(coastShare) +
                                     " times the clicks' move, the edge drawing for " + std::to_string(glowFor) +
                                     " s, the stitcher taking " + std::to_string(stitchTakes) + " s" +
                                     (edgeAdds ? ", a row added once" : ""));
                        CoastingProgram program;
                        program.perClick = p.perClick;
                        program.coast = [&](int n) { return coastShare * n * p.perClick; };
                        program.glowFor = glowFor;
                        const Outcome out = capture(program, p.region, stitchTakes, edgeAdds);
                        EXPECT_EQ(out.stop.toStdString(), bottom);
                        EXPECT_EQ(out.rows, program.end);
                        EXPECT_LE(out.endAfter, AutomaticScrollPacer::kMoreWait + 0.5);
                    }
}

// A list under 97 rows of menus, a toolbar and column titles in a 220-pixel
// area, the rows alike but for their number, beside a fixed sidebar of
// places and with a scroll bar whose thumb runs up beside the titles: what
// stood still over a refused click.
QImage listFrame(int fixedTop, int fixedFoot, int offset) {
    QImage image(360, 220, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = fixedTop; y < 220 - fixedFoot; ++y) {
        const int row = (y + offset) / 28;
        painter.setPen(row % 2 ? QColor(235, 235, 240) : Qt::white);
        painter.drawLine(0, y, 359, y);
        if ((y + offset) % 28 >= 8 && (y + offset) % 28 < 20) {
            // The row's number in dots of its bits, the rest alike.
            painter.setPen(Qt::black);
            painter.drawLine(40, y, 100 + 7 * ((y + offset) % 28), y); // a glyph's outline, row by row
            for (int bit = 0; bit < 8; ++bit)
                if (row >> bit & 1) painter.drawPoint(220 + 6 * bit, y);
        }
    }
    painter.fillRect(0, 0, 360, fixedTop, QColor(210, 210, 215));
    for (int x = 10; x < 350; x += 37) painter.fillRect(x, 20, 24, 24, QColor(90, 90, 140));
    painter.fillRect(0, fixedTop, 90, 220 - fixedTop - fixedFoot, QColor(250, 250, 250));
    painter.setPen(Qt::black);
    painter.drawText(QRect(6, fixedTop + 4, 80, 20), Qt::AlignVCenter, QStringLiteral("Home"));
    painter.fillRect(348, std::max(0, fixedTop - 24), 10, 220 - std::max(0, fixedTop - 24) - fixedFoot,
                     QColor(230, 230, 230));
    painter.fillRect(348, std::max(0, fixedTop - 24) + 2 + offset / 7, 10, 30, QColor(120, 120, 120));
    if (fixedFoot > 0) {
        painter.fillRect(0, 220 - fixedFoot, 360, fixedFoot, QColor(200, 200, 200));
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, 220 - fixedFoot, 200, fixedFoot), Qt::AlignVCenter, QStringLiteral("240 items"));
    }
    return image;
}

// One click measured over the refused pair: too far for the area where the
// part between its fixed rows keeps less than the stitcher's overlap, as
// where the whole frame does; else the area is not the cause.
TEST(ScrollCoasting, OneClickIsTooFarForTheMovingPartBetweenFixedBars) {
    const struct {
        const char *name;
        int top, foot, click;
        bool tooFar;
    } cases[] = {
        {"a list under 97 fixed rows, a click of 84", 97, 0, 84, true},
        {"the same list with a status bar, a click of 56", 97, 24, 56, true},
        {"a list under 40 fixed rows, a click of 84", 40, 0, 84, false},
        {"no fixed rows, a click of 84", 0, 0, 84, false},
        {"no fixed rows, a click of 196", 0, 0, 196, true},
        {"a list under 97 fixed rows, a click of 28", 97, 0, 28, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage before = listFrame(c.top, c.foot, 0), after = listFrame(c.top, c.foot, c.click);
        const int standing = standingRows(before, after);
        // A blank line of the first row may stand where it stood.
        EXPECT_GE(standing, c.top + c.foot);
        EXPECT_LE(standing, c.top + c.foot + 8);
        if (c.top == 97 && c.foot == 0 && c.click == 84) {
            EXPECT_EQ(regionClickMove(before, after), c.click);
        }
        CoastingProgram screen;
        AutomaticScrollDriver driver(screen, 0, QRect(100, 50, 360, 220), std::nullopt);
        driver.seesWindows = false;
        driver.noteProgress(220, 220);
        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
        driver.noteProgress(220, 220);
        driver.noteClickMoved(c.click, standing);
        EXPECT_EQ(driver.clickMayPassTheOverlap(), c.tooFar);
    }
    EXPECT_EQ(standingRows(listFrame(97, 0, 0), listFrame(97, 0, 0)), 0);
}

} // namespace
} // namespace tessaron
