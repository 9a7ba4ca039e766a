// The automatic driver and its pacer over a program of our own making that
// stops drawing for a while (a word processor laying out its pages on a busy
// machine): a step that then shows nothing is tried again and waited for,
// so that a short stall is no end, while the end itself still ends the
// capture soon after its last rows.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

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
#include <set>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using platform::ScreenCapability;

// Where the program stops drawing, and for how long.
enum class StallAt {
    none,
    shortStep,  // after the first click of a step: that step shows short
    normalStep, // after a step drawn whole: the next shows nothing
    firstStep,  // from the capture's first step, before any step showed
};

const char *name(StallAt at) {
    switch (at) {
    case StallAt::none:
        return "no stall";
    case StallAt::shortStep:
        return "after a short step";
    case StallAt::normalStep:
        return "after a normal step";
    case StallAt::firstStep:
        return "from the first step";
    }
    return "";
}

// A tooltip that a program shows under the resting pointer `delay` seconds
// after the wheel last turned there, a look of its own each time, and
// hides as the wheel turns again (a file manager's name of the icon under
// the pointer). None where `delay` is 0.
struct PointerTip {
    double delay = 0;
    std::vector<double> turns;
    void turned(double at) {
        if (turns.empty() || at > turns.back()) turns.push_back(at);
    }
    int look(double t) const {
        if (delay <= 0) return 0;
        const auto after = std::upper_bound(turns.begin(), turns.end(), t);
        if (after == turns.begin() || t < *(after - 1) + delay) return 0;
        return 5000 + int(after - turns.begin());
    }
    // Shown or hidden between the two times.
    bool changed(double from, double to) const { return look(from) != look(to); }
};

// A program under the region: each click moves the view `perClick` rows,
// drawn `answer` seconds after it came, in order; while it stalls it draws
// nothing, and then every click that came meanwhile at once.
class StallingProgram : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        return capability == ScreenCapability::scrollAutomatically || capability == ScreenCapability::scrollBack;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int notches, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        if (notches == 0) return false;
        // The stall begins with the first step, or with the step that goes
        // past `stallAround`: as the step before it was drawn, or after its
        // own first click.
        const bool stallsHere =
            at != StallAt::none && !stallFrom &&
            (at == StallAt::firstStep || (notches > 0 && viewAt(1e9) + notches * perClick > stallAround));
        // One step, the first past `longAround`, goes `longBy` times as far a
        // click (a wheel turned faster once); where `longBack`, so does the
        // turn back after it.
        const bool longHere =
            longBy > 1 && ((!longDone && notches > 0 && viewAt(1e9) + notches * perClick > longAround) ||
                           (longBack && longDone && !backDone && notches < 0));
        backDone = backDone || (longDone && notches < 0);
        longDone = longDone || longHere;
        for (int k = 0; k < std::abs(notches); ++k) {
            if (stallsHere && k == (at == StallAt::shortStep ? 1 : 0))
                stallFrom = clicks.empty() ? now : clicks.back().drawn;
            double drawn = std::max(now + answer, clicks.empty() ? 0 : clicks.back().drawn);
            if (stallFrom && drawn >= *stallFrom && drawn < *stallFrom + stall) drawn = *stallFrom + stall;
            const int rows = longHere ? perClick * longBy : perClick;
            clicks.push_back({notches < 0 ? -rows : rows, drawn, now});
        }
        // Where the content ends, once a step passes `endAround`: where the
        // step ends, or halfway through it.
        if (!end && notches > 0) {
            const int target = viewAt(1e9);
            if (target > endAround) end = endsMidStep ? target - notches * perClick / 2 : target;
        }
        return true;
    }
    bool drawnAnew(double, double) const { return false; }
    // Whether its window changed outside the region between the two times.
    bool drawnOutside(double, double) const { return false; }
    // Whether all it drew anew between the two times is at the pointer.
    bool drawnAtPointer(double, double) const { return false; }
    // How a part that changes where it stands looks at `t` (a caret on or off).
    int look(double) const { return 0; }
    int viewAt(double t) const {
        int view = 0;
        for (const Click &click : clicks)
            if (click.drawn <= t) view = std::clamp(view + click.rows, 0, end.value_or(1 << 30));
        return view;
    }

    // The processor time it used by `t`: `workRate` seconds a second while
    // a click waits to be drawn (its share of a busy machine), and always
    // where it `alwaysWorks` (an animation beside an area that cannot scroll).
    double work(double t) const {
        if (alwaysWorks) return workRate * t;
        double busy = 0, until = 0;
        for (const Click &click : clicks) {
            const double from = std::max(click.came, until), to = std::min(click.drawn, t);
            if (to > from) busy += to - from;
            until = std::max(until, click.drawn);
        }
        return workRate * busy;
    }

    int perClick = 52;
    int longBy = 1;
    bool longBack = true;
    int longAround = 1200;
    double workRate = 0;
    bool alwaysWorks = false;
    bool tellsWork = false; // the capture reads the program's processor time
    double answer = 0.08;
    int endAround = 3000;
    bool endsMidStep = false;
    StallAt at = StallAt::none;
    int stallAround = 1500;
    double stall = 0;
    double now = 0;
    std::optional<int> end;

  private:
    struct Click {
        int rows;
        double drawn, came;
    };
    std::vector<Click> clicks;
    std::optional<double> stallFrom;
    bool longDone = false, backDone = false;
};

struct Outcome {
    int rows = 0;        // of the content, as the capture reached them
    int content = 0;     // where the content ends
    QString stop;        // the sentence it stopped with
    double endAfter = 0; // from the last new rows to the stop
    double said = 0;     // the longest wait for more the panel said
    double lastStep = 0; // from the last step sent to the stop
};

// The capture as the session runs it: a frame every 0.1 s (from `phase`), the
// stitcher joining a move within the overlap and refusing one past it. Where
// `joinTakes` tells, the stitcher works that long over the frame of each join
// (by its number): the verdict, and the next frame, come that much later.
// `maxHeight`: the stitcher's budget of rows, past which it refuses a join
// and the session stops with the limit's sentence.
template <typename Program>
Outcome capture(Program &program, int regionHeight, double phase,
                const std::function<double(int frame)> &joinTakes = {}, int maxHeight = 1 << 30) {
    constexpr int kOverlap = 48;
    const QRect region(100, 50, 420, regionHeight);
    AutomaticScrollDriver driver(program, 0, region, std::nullopt);
    driver.seesWindows = false;
    AutomaticScrollPacer pacer;
    int joinedView = 0, stitched = regionHeight, frames = 1;
    double drawnBy = phase;
    double lastRows = 0;
    std::set<int> looks{program.look(phase)}; // seen since the last join
    Outcome out;
    for (double t = phase, verdict = phase; t < 200; t = std::max(t + 0.1, verdict + 0.01)) {
        verdict = t;
        const int view = program.viewAt(t);
        const int moved = view - joinedView;
        ScrollStitchResult result = ScrollStitchResult::of(ScrollStitchResult::Kind::unchanged);
        if (t == phase) {
            result = ScrollStitchResult::joined(frames, stitched);
        } else if (moved > 0 && moved <= regionHeight - kOverlap && stitched + moved > maxHeight) {
            out.stop = L10n::capture(CaptureUIKey::scroll_heightLimit);
            out.endAfter = verdict - lastRows;
            break;
        } else if (moved > 0 && moved <= regionHeight - kOverlap) {
            joinedView = view;
            stitched += moved;
            result = ScrollStitchResult::joined(++frames, stitched);
            looks = {program.look(t)};
            if (joinTakes) verdict += joinTakes(frames);
            lastRows = verdict;
        } else if (moved != 0) {
            result = ScrollStitchResult::of(ScrollStitchResult::Kind::noJoin);
        }
        program.now = verdict;
        pacer.frameAt = t;
        pacer.mayStepBack = driver.canStepBack();
        pacer.mayStepBackAgain = driver.canStepBackAgain();
        pacer.endInSight = driver.metTheEnd();
        if (result.kind == ScrollStitchResult::Kind::joined) driver.notePace(stitched);
        pacer.rest = driver.restBetweenSteps();
        pacer.programWork = program.tellsWork ? std::optional<double>(program.work(verdict)) : std::nullopt;
        // A frame the program drew anew where the view stood (a thumb that
        // shortened, a caret that blinked), or drawn back as it stood before.
        const bool blinked = program.look(drawnBy) != program.look(verdict);
        pacer.viewChanged = program.drawnAnew(drawnBy, verdict) || blinked;
        pacer.drawnBack = blinked && looks.count(program.look(verdict)) > 0;
        pacer.drawnElsewhere = program.drawnOutside(drawnBy, verdict);
        pacer.drawnAtPointer = program.drawnAtPointer(drawnBy, verdict);
        if (blinked) looks.insert(program.look(verdict));
        drawnBy = verdict;
        const AutomaticScrollPacer::Decision decision = pacer.decide(result, verdict);
        using D = AutomaticScrollPacer::Decision::Kind;
        if (pacer.waitingForMore) out.said = std::max(out.said, pacer.moreWait());
        if (decision.kind == D::back && !(driver.canStepBack() ? driver.stepBack() : driver.stepBackAgain()))
            pacer.unmatchedSince = verdict;
        if (decision.kind == D::scroll) {
            out.lastStep = verdict;
            driver.noteProgress(stitched, regionHeight);
            EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
        }
        if (decision.kind == D::stop) {
            out.stop = decision.message;
            out.endAfter = verdict - lastRows;
            out.lastStep = verdict - out.lastStep;
            break;
        }
    }
    out.rows = joinedView;
    out.content = program.end.value_or(1 << 30);
    return out;
}

// How soon the end stops a capture after its last rows, where a program
// answered its steps in `answer` seconds at most: the wait for more the
// panel says (or, where the program answered slowly, the retry's wait for
// the step that met the end and the gap to the next), then the step sent
// once it has passed and that step's wait for an answer.
double endBound(double answer) {
    const double stepWait = std::min(3 * (answer + 0.1), 2.5);
    return std::max(AutomaticScrollPacer::kMoreWait, 0.2 + stepWait + AutomaticScrollPacer::kMoreStepGap) +
           std::min(stepWait, AutomaticScrollPacer::kMoreStepGap) + 0.4;
}

// A program of the tables below: its pixels a click, the region's height
// and how soon it draws what it was asked for (s).
struct ProgramRow {
    const char *name;
    int perClick, region;
    double answer;
};

// Stalls of several lengths, after a short step, after a normal one and from
// the first step, on programs of several click distances and regions, and the
// true end after a short and after a normal step: what the capture reaches,
// and how soon the end stops it. A stall is waited out where it ends within
// the wait for more of the first step that showed nothing, or within twice
// three times the program's answer time; a longer one looks as the end does,
// and ends the capture there (from the first step: the area does not scroll).
TEST(ScrollStall, AProgramThatDrawsNothingForAWhileIsWaitedForAndTheEndStillEndsSoon) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a word processor's short region", 52, 220, 0.08},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a browser's page", 120, 600, 0.1},
        {"a program slow to answer", 52, 220, 0.3},
    };
    for (const auto &p : programs) {
        const bool slow = p.answer >= 0.25;
        for (const StallAt at : {StallAt::none, StallAt::shortStep, StallAt::normalStep, StallAt::firstStep}) {
            for (const double stall : {0.3, 0.8, 1.5, 2.5}) {
                if (at == StallAt::none && stall != 0.3) continue;
                const bool waitedOut = at == StallAt::none || stall <= AutomaticScrollPacer::kMoreWait ||
                                       (at != StallAt::firstStep && (slow || (stall < 2 && at == StallAt::shortStep)));
                for (const bool endsMidStep : {false, true}) {
                    for (const double phase : {0.0, 0.04, 0.07}) {
                        SCOPED_TRACE(std::string(p.name) + ", " + name(at) +
                                     (at == StallAt::none ? "" : " for " + std::to_string(stall) + " s") +
                                     (endsMidStep ? ", the end halfway through a step" : ", the end at a step's") +
                                     ", frames from " + std::to_string(phase) + " s");
                        StallingProgram program;
                        program.perClick = p.perClick;
                        program.answer = p.answer;
                        program.endsMidStep = endsMidStep;
                        program.at = at;
                        program.stall = stall;
                        const Outcome out = capture(program, p.region, phase);
                        // Never a refused join: the clicks a busy program drew at once are undone.
                        EXPECT_EQ(out.stop, bottom);
                        if (waitedOut) {
                            EXPECT_EQ(out.rows, out.content);
                        } else {
                            EXPECT_LT(out.rows, out.content);
                        }
                        // The end itself, soon after its last rows: within the
                        // wait for more and a step.
                        if (at == StallAt::none) {
                            EXPECT_LE(out.endAfter, endBound(p.answer));
                        }
                    }
                }
            }
        }
    }
}

// A program that answers each turn of the wheel that pushes against its end
// with an animation at its window's edge (GTK's glow as a view is pushed
// past its end), working `glow` seconds at `rate` of the clock meanwhile,
// and draws it outside the region (a region at the window's top).
class GlowingProgram : public StallingProgram {
  public:
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &rest,
                    Qt::KeyboardModifiers modifiers) override {
        const bool sent = StallingProgram::scrollDown(point, notches, rest, modifiers);
        asked += notches * perClick;
        if (notches > 0 && end && asked > *end) pushed.push_back(now + answer);
        return sent;
    }
    double work(double t) const {
        double busy = 0, until = 0;
        for (const double at : pushed) {
            const double from = std::max(at, until), to = std::min(at + glow, t);
            if (to > from) busy += to - from;
            until = std::max(until, at + glow);
        }
        return StallingProgram::work(t) + rate * busy;
    }
    bool glows(double from, double to) const {
        return std::any_of(pushed.begin(), pushed.end(), [&](double at) { return at < to && at + glow > from; });
    }
    bool drawnOutside(double from, double to) const { return where == Glow::beside && glows(from, to); }
    // In the region, each frame of a glow a look of its own, and the view at
    // rest again after it.
    int look(double t) const {
        if (where != Glow::inRegion) return 0;
        for (std::size_t k = pushed.size(); k-- > 0;)
            if (t >= pushed[k] && t < pushed[k] + glow) return 1 + int(k) * 1000 + int((t - pushed[k]) / 0.1);
        return 0;
    }
    double glow = 1, rate = 0.6;
    enum class Glow { beside, inRegion, nowhere } where = Glow::beside;

  private:
    int asked = 0;
    std::vector<double> pushed;
};

// Such a program is no program at work on the wheel (one laying out its
// pages holds its window still meanwhile), nor, where it animates in the
// region (its whole window), a list loading more: whatever its region,
// wheel and end, the end comes as soon after its last rows as an idle
// program's.
TEST(ScrollStall, AProgramAnimatingBesideTheRegionAtItsEndIsNoProgramAtWork) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"an editor's short region", 71, 220, 0.1},
        {"an editor's tall region", 71, 600, 0.1},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a browser's page", 120, 600, 0.1},
    };
    for (const auto &p : programs)
        for (const auto where : {GlowingProgram::Glow::beside, GlowingProgram::Glow::inRegion})
            for (const double glow : {0.6, 1.0, 1.5})
                for (const double rate : {0.3, 0.8})
                    for (const bool endsMidStep : {false, true})
                        for (const double phase : {0.0, 0.04, 0.07}) {
                            SCOPED_TRACE(
                                std::string(p.name) + ", a glow of " + std::to_string(glow) + " s" +
                                (where == GlowingProgram::Glow::beside ? " beside the region" : " in the region") +
                                " working " + std::to_string(rate) + " s a second" +
                                (endsMidStep ? ", the end halfway through a step" : ", the end at a step's") +
                                ", frames from " + std::to_string(phase) + " s");
                            GlowingProgram program;
                            program.perClick = p.perClick;
                            program.answer = p.answer;
                            program.endsMidStep = endsMidStep;
                            program.glow = glow;
                            program.rate = rate;
                            program.where = where;
                            program.tellsWork = true;
                            const Outcome out = capture(program, p.region, phase);
                            EXPECT_EQ(out.stop, bottom);
                            EXPECT_EQ(out.rows, out.content);
                            EXPECT_LE(out.endAfter, AutomaticScrollPacer::kMoreWait + 0.5);
                        }
}

// One that works as long with each turn of the wheel at its end but shows
// nothing of it (its message out of the region, work for the wheel alone) is
// waited for once: asked again when its work stops, or for more meanwhile,
// it has taken the wheel, and its work then holds the end no more. The end
// comes within one such work's wait of an idle program's.
TEST(ScrollStall, AProgramBusyWithTheWheelAtItsEndHoldsTheEndOnce) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"an editor's short region", 71, 220, 0.1},
        {"an editor's tall region", 71, 600, 0.1},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a browser's page", 120, 600, 0.1},
    };
    for (const auto &p : programs)
        for (const double busy : {0.3, 0.6, 1.0, 1.5})
            for (const double rate : {0.3, 0.8})
                for (const bool endsMidStep : {false, true})
                    for (const double phase : {0.0, 0.04, 0.07}) {
                        SCOPED_TRACE(std::string(p.name) + ", busy " + std::to_string(busy) + " s working " +
                                     std::to_string(rate) + " s a second" +
                                     (endsMidStep ? ", the end halfway through a step" : ", the end at a step's") +
                                     ", frames from " + std::to_string(phase) + " s");
                        GlowingProgram program;
                        program.perClick = p.perClick;
                        program.answer = p.answer;
                        program.endsMidStep = endsMidStep;
                        program.glow = busy;
                        program.rate = rate;
                        program.where = GlowingProgram::Glow::nowhere;
                        program.tellsWork = true;
                        const Outcome out = capture(program, p.region, phase);
                        EXPECT_EQ(out.stop, bottom);
                        EXPECT_EQ(out.rows, out.content);
                        // Its last step, asked once its work stopped, is not
                        // held for the work it answers with: the end comes
                        // as soon as after an idle program's step.
                        EXPECT_LE(out.lastStep, std::clamp(3 * (p.answer + 0.1), 0.3, 2.5) + 0.25);
                    }
}

// A program with a caret that blinks where it stands (lit a while every
// period, or a flash), on programs of several click distances and regions:
// the caret's change is no row loaded at the end, so every row comes and
// the end still ends the capture within the wait for more, a blink and a step.
class BlinkingProgram : public StallingProgram {
  public:
    int look(double t) const { return std::fmod(t + offset, period) < lit ? 1 : 0; }
    double period = 1, lit = 0.5, offset = 0;
};

TEST(ScrollStall, ACaretBlinkingAtTheEndIsNoListLoadingMore) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a terminal's short region", 20, 220, 0.08},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"an editor's page", 52, 700, 0.1},
    };
    const struct {
        const char *name;
        double period, lit;
    } carets[] = {{"lit half the time", 1.0, 0.5}, {"a flash every second", 1.0, 0.1}, {"a quick blink", 0.6, 0.3}};
    for (const auto &p : programs)
        for (const auto &c : carets)
            for (const double offset : {0.0, 0.25, 0.5, 0.75})
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(std::string(p.name) + ", a caret " + c.name + ", from " + std::to_string(offset) +
                                 " s, frames from " + std::to_string(phase) + " s");
                    BlinkingProgram program;
                    program.perClick = p.perClick;
                    program.answer = p.answer;
                    program.period = c.period;
                    program.lit = c.lit;
                    program.offset = offset;
                    const Outcome out = capture(program, p.region, phase);
                    EXPECT_EQ(out.stop, bottom);
                    EXPECT_EQ(out.rows, out.content);
                    EXPECT_LE(out.endAfter, AutomaticScrollPacer::kMoreWait + c.lit + 0.5);
                }
}

// A program that shows a tooltip under the pointer resting where the wheel
// turned, a while after its last turn: nothing loaded, so whatever its
// region, wheel and end, the end comes as soon after its last rows as
// without the tip.
class TippingProgram : public StallingProgram {
  public:
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &rest,
                    Qt::KeyboardModifiers modifiers) override {
        tip.turned(now);
        return StallingProgram::scrollDown(point, notches, rest, modifiers);
    }
    int look(double t) const { return tip.look(t); }
    bool drawnAtPointer(double from, double to) const { return tip.changed(from, to); }
    PointerTip tip;
};

TEST(ScrollStall, ATooltipUnderTheRestingPointerIsNoListLoadingMore) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a file manager's icons in its whole window", 53, 480, 0.1},
        {"a file manager's short region", 53, 220, 0.1},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a browser's page", 120, 600, 0.1},
        {"a program slow to answer", 52, 220, 0.3},
    };
    for (const auto &p : programs)
        for (const double delay : {0.4, 0.7, 1.0, 1.4})
            for (const bool endsMidStep : {false, true})
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(std::string(p.name) + ", a tip " + std::to_string(delay) +
                                 " s after the wheel's last turn" +
                                 (endsMidStep ? ", the end halfway through a step" : ", the end at a step's") +
                                 ", frames from " + std::to_string(phase) + " s");
                    TippingProgram program;
                    program.perClick = p.perClick;
                    program.answer = p.answer;
                    program.endsMidStep = endsMidStep;
                    program.tip.delay = delay;
                    const Outcome out = capture(program, p.region, phase);
                    TippingProgram plain;
                    plain.perClick = p.perClick;
                    plain.answer = p.answer;
                    plain.endsMidStep = endsMidStep;
                    const Outcome without = capture(plain, p.region, phase);
                    EXPECT_EQ(out.stop, bottom);
                    EXPECT_EQ(out.rows, out.content);
                    // Within a frame of the same program's end without the tip.
                    EXPECT_LE(out.endAfter, without.endAfter + 0.11);
                }
}

// A program that answers the step that meets its end late, `late` seconds
// later than its other steps (its last lines drawn over two frames, a glow
// at its foot drawn with them), the end `endAt` of the way through that
// step; where it
// `glows`, its foot is drawn anew in a look of its own each frame for a
// while from then. Its other steps are answered as ever.
class LateAtItsEnd : public StallingProgram {
  public:
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &rest,
                    Qt::KeyboardModifiers modifiers) override {
        const int from = viewAt(1e9);
        const bool meets = !end && notches > 0 && from + notches * perClick > endAround;
        const double prompt = answer;
        if (meets) answer += late;
        const bool sent = StallingProgram::scrollDown(point, notches, rest, modifiers);
        answer = prompt;
        if (meets) {
            end = from + std::max(1, int(notches * perClick * endAt));
            glowFrom = now + prompt + late;
        }
        return sent;
    }
    int look(double t) const {
        if (!glows || !glowFrom || t < *glowFrom || t >= *glowFrom + kGlow) return 0;
        return 1 + int((t - *glowFrom) / 0.1);
    }
    static constexpr double kGlow = 0.6;
    double late = 0, endAt = 0.5;
    bool glows = false;

  private:
    std::optional<double> glowFrom;
};

// That one late answer is no slow program's: whatever its pace, region and
// end, the end comes within a frame of the same program's end without it.
// (Left in, it set the waits for the end's step and its retry to three
// times itself: 2.8-3 s from the last rows, against 1.9 s.)
TEST(ScrollStall, OneLateAnswerAtTheEndLeavesTheEndAsSoon) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"an editor's short region", 61, 220, 0.08},
        {"an editor's tall region", 71, 620, 0.1},
        {"a file manager's whole window", 53, 480, 0.1},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a browser's page", 120, 600, 0.1},
        {"a program slow to answer", 52, 220, 0.3},
    };
    for (const auto &p : programs)
        for (const double late : {0.1, 0.2, 0.3, 0.4, 0.5})
            for (const double endAt : {0.25, 0.5, 0.75})
                for (const bool glows : {false, true})
                    for (const double phase : {0.0, 0.04, 0.07}) {
                        SCOPED_TRACE(std::string(p.name) + ", the step that meets the end answered " +
                                     std::to_string(late) + " s later, the end " + std::to_string(endAt) +
                                     " of the way through it" + (glows ? ", a glow at its foot" : "") +
                                     ", frames from " + std::to_string(phase) + " s");
                        const auto run = [&](double answerAtTheEnd) {
                            LateAtItsEnd program;
                            program.perClick = p.perClick;
                            program.answer = p.answer;
                            program.late = answerAtTheEnd;
                            program.endAt = endAt;
                            program.glows = glows;
                            const Outcome out = capture(program, p.region, phase);
                            EXPECT_EQ(out.stop, bottom);
                            EXPECT_EQ(out.rows, out.content);
                            return out;
                        };
                        const Outcome out = run(late), without = run(0);
                        EXPECT_LE(out.endAfter, without.endAfter + 0.11) << "without it " << without.endAfter;
                    }
}

// A program that works on the capture's first step for a while before it
// draws it (a word processor on a machine whose every processor is busy
// lays out its pages first) is waited for, whatever the region and its
// wheel; one that does nothing with the wheel still says at once that the
// area cannot scroll, and one that works at something else the whole time
// says it within the bound of that wait.
TEST(ScrollStall, AProgramWorkingOnTheFirstStepIsWaitedForAndAnAreaThatCannotScrollStillEnds) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a word processor's short region", 52, 220, 0.08},
        {"a word processor's whole page", 52, 700, 0.08},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a program slow to answer", 52, 220, 0.3},
    };
    for (const auto &p : programs) {
        for (const double stall : {1.5, 2.5, 4.5}) {
            for (const double rate : {0.2, 0.6}) {
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(std::string(p.name) + ", the first step drawn after " + std::to_string(stall) +
                                 " s, working " + std::to_string(rate) + " s a second, frames from " +
                                 std::to_string(phase) + " s");
                    StallingProgram program;
                    program.perClick = p.perClick;
                    program.answer = p.answer;
                    program.at = StallAt::firstStep;
                    program.stall = stall;
                    program.workRate = rate;
                    program.tellsWork = true;
                    const Outcome out = capture(program, p.region, phase);
                    EXPECT_EQ(out.stop, bottom);
                    EXPECT_EQ(out.rows, out.content);
                }
            }
        }
    }
    const struct {
        const char *name;
        bool alwaysWorks;
        double within; // seconds from the capture's start
    } still[] = {
        {"an area that cannot scroll", false, AutomaticScrollPacer::kMoreWait + 0.2},
        {"an area that cannot scroll beside an animation", true, AutomaticScrollPacer::kWorkWait + 0.3},
    };
    for (const auto &s : still) {
        for (const double phase : {0.0, 0.04, 0.07}) {
            SCOPED_TRACE(std::string(s.name) + ", frames from " + std::to_string(phase) + " s");
            StallingProgram program;
            program.end = 0;
            program.workRate = 0.5;
            program.alwaysWorks = s.alwaysWorks;
            program.tellsWork = true;
            const Outcome out = capture(program, 220, phase);
            EXPECT_EQ(out.stop, bottom);
            EXPECT_EQ(out.rows, 0);
            EXPECT_LE(out.endAfter, s.within);
        }
    }
}

// A stitcher that works a while over some joins (a word processor's page
// gaps, weighed among the shifts they fit) gives its verdict late, though
// the program drew each step at once: the end still stops the capture
// within the wait for more and a step of its last rows, and every row comes.
TEST(ScrollStall, JoinsTheStitcherWorksLongOverLeaveTheEndAsSoon) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a word processor's whole page", 52, 700, 0.08},
        {"a word processor's short region", 52, 220, 0.08},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"a browser's page", 120, 600, 0.1},
    };
    const struct {
        const char *name;
        std::function<bool(int frame)> slow;
    } joins[] = {
        {"every join", [](int) { return true; }},
        {"every third join", [](int frame) { return frame % 3 == 0; }},
        {"the joins of frames 4 and 6", [](int frame) { return frame == 4 || frame == 6; }},
    };
    for (const auto &p : programs)
        for (const auto &j : joins)
            for (const double takes : {0.3, 0.5, 0.9})
                for (const bool endsMidStep : {false, true})
                    for (const double phase : {0.0, 0.04, 0.07}) {
                        SCOPED_TRACE(std::string(p.name) + ", " + j.name + " taking " + std::to_string(takes) + " s" +
                                     (endsMidStep ? ", the end halfway through a step" : ", the end at a step's") +
                                     ", frames from " + std::to_string(phase) + " s");
                        StallingProgram program;
                        program.perClick = p.perClick;
                        program.answer = p.answer;
                        program.endsMidStep = endsMidStep;
                        const Outcome out =
                            capture(program, p.region, phase, [&](int frame) { return j.slow(frame) ? takes : 0.0; });
                        EXPECT_EQ(out.stop, bottom);
                        EXPECT_EQ(out.rows, out.content);
                        EXPECT_LE(out.endAfter, AutomaticScrollPacer::kMoreWait + 0.5);
                    }
}

// One step that goes two to four times as far a click as the even ones
// before it (the wheel turned faster once, and back as fast or at its usual
// pace) joins where it left an overlap, is turned back where it did not,
// as often as it takes, and the capture goes on to the end.
TEST(ScrollStall, OneLongStepIsNoStop) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const struct {
        const char *name;
        int perClick, region;
    } programs[] = {
        {"a word processor's short region", 52, 220},
        {"a word processor's whole page", 52, 700},
        {"a terminal's lines in a tall region", 17, 600},
        {"a browser's page", 120, 600},
    };
    for (const auto &p : programs)
        for (const int by : {2, 3, 4})
            for (const bool back : {true, false})
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(std::string(p.name) + ", one step " + std::to_string(by) + " times as far" +
                                 (back ? ", and back as far" : ", back at the usual pace") + ", frames from " +
                                 std::to_string(phase) + " s");
                    StallingProgram program;
                    program.perClick = p.perClick;
                    program.longBy = by;
                    program.longBack = back;
                    const Outcome out = capture(program, p.region, phase);
                    EXPECT_EQ(out.stop, bottom);
                    EXPECT_EQ(out.rows, out.content);
                }
}

// A page whose list loads its next `batch` rows `delay` seconds after its
// end shows, up to `total` (a browser's endless list, ended): the rows load
// below the view, which stands at the old end until the wheel turns again;
// clicks drawn before then stop at that end.
class LoadingList : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    bool offers(ScreenCapability capability) const override {
        return capability == ScreenCapability::scrollAutomatically || capability == ScreenCapability::scrollBack;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int notches, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        // The first step after rows loaded waits for their layout; where
        // they are laid out `laidOutAfter` seconds after their load, a step
        // that comes meanwhile is drawn after that.
        const Walk at = walk(now);
        const double late = std::max(at.loads > laidOut ? layout : 0, std::max(0.0, at.lastLoad + laidOutAfter - now));
        laidOut = at.loads;
        tip.turned(now);
        for (int k = 0; k < std::abs(notches); ++k)
            clicks.push_back({notches < 0 ? -perClick : perClick,
                              std::max(now + answer + late, clicks.empty() ? 0 : clicks.back().drawn)});
        return notches != 0;
    }
    int viewAt(double t) const { return walk(t).view; }
    // The view at `t`, the loads done by then and when the last of them was.
    struct Walk {
        int view, loads;
        double lastLoad;
    };
    Walk walk(double t) const {
        std::vector<double> loads;
        const auto endAt = [&](double when) {
            const auto loaded = std::count_if(loads.begin(), loads.end(), [&](double at) { return at <= when; });
            return std::min(total, batch * int(1 + loaded));
        };
        int view = 0;
        for (const Click &click : clicks) {
            if (click.drawn > t) break;
            const int end = endAt(click.drawn);
            view = std::clamp(view + click.rows, 0, end);
            const bool pending = !loads.empty() && loads.back() > click.drawn;
            if (view == end && end < total && !pending) loads.push_back(click.drawn + delay);
        }
        const auto done = std::count_if(loads.begin(), loads.end(), [&](double at) { return at <= t; });
        return {view, int(done), done > 0 ? loads[std::size_t(done - 1)] : -1e9};
    }
    int loadsBy(double t) const { return walk(t).loads; }
    // Rows loaded below the view between the two times: its thumb shortened,
    // where the region holds it (a short region at a window's top does not
    // once the view is at the end).
    bool drawnAnew(double from, double to) const { return thumbSeen && loadsBy(to) > loadsBy(from); }
    bool drawnOutside(double, double) const { return false; }
    // A tip alone: drawn with the thumb, the change spans both.
    bool drawnAtPointer(double from, double to) const { return tip.changed(from, to) && !drawnAnew(from, to); }
    int look(double t) const { return tip.look(t); }
    double work(double) const { return 0; }
    PointerTip tip;

    int perClick = 120, batch = 1280, total = 5120;
    double answer = 0.1, delay = 0.8, now = 0;
    double layout = 0; // more for the first step after a load
    int laidOut = 0;
    double laidOutAfter = 0; // from a load until its rows are laid out
    bool thumbSeen = true;
    bool tellsWork = false;
    std::optional<int> end = total;

  private:
    struct Click {
        int rows;
        double drawn;
    };
    std::vector<Click> clicks;
};

// A list on a program of a table, loading `delay` s after its end shows and
// laid out `layout` s after that, and how a case of it reads in a trace.
void loadsOn(LoadingList &list, const ProgramRow &p, double delay, bool thumb, double layout = 0) {
    list.perClick = p.perClick;
    list.answer = p.answer;
    list.delay = delay;
    list.laidOutAfter = layout;
    list.thumbSeen = thumb;
}

std::string listCase(const ProgramRow &p, double delay, bool thumb, double phase, double layout = 0) {
    return std::string(p.name) + ", rows loading " + std::to_string(delay) + " s after the end, " +
           (layout > 0 ? "laid out in " + std::to_string(layout) + " s, " : std::string()) +
           (thumb ? "the thumb in the region" : "no thumb in the region") + ", frames from " + std::to_string(phase) +
           " s";
}

// Lists that load their next rows 0.25 to 0.8 s after their end shows, in
// regions of a browser's page and of slower or finer wheels: every batch
// comes in (the view does not move by itself when it loads) and the end
// still ends the capture within the wait for more and a step.
TEST(ScrollStall, AListThatLoadsMoreAfterItsEndShowsComesWhole) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a browser's page", 120, 600, 0.1},
        {"a browser's short region", 120, 220, 0.1},
        {"a list of small clicks", 52, 220, 0.08},
        {"a browser slow to answer", 120, 600, 0.2},
    };
    for (const auto &p : programs)
        for (const double delay : {0.25, 0.5, 0.8})
            for (const double phase : {0.0, 0.04, 0.07}) {
                SCOPED_TRACE(std::string(p.name) + ", rows loading " + std::to_string(delay) + " s after the end" +
                             ", frames from " + std::to_string(phase) + " s");
                LoadingList list;
                list.perClick = p.perClick;
                list.answer = p.answer;
                list.delay = delay;
                const Outcome out = capture(list, p.region, phase);
                EXPECT_EQ(out.stop, bottom);
                EXPECT_EQ(out.rows, out.content);
                EXPECT_LE(out.endAfter, endBound(p.answer));
            }
}

// A browser that lays out the rows it loaded before it answers the next
// step (0.4 to 0.55 s), in its whole window and a tall region: its slowest
// answer makes the wait for a step's answer longer than the wait for more,
// and the step that met the end is followed by one more all the same, so
// every batch comes in. The end still ends it, within two such waits.
TEST(ScrollStall, AListWhoseLoadedRowsTakeLongToLayOutComesWhole) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const std::pair<int, double> rows[] = {{885, 0.4}, {885, 0.55}, {600, 0.4}};
    for (const auto &[region, layout] : rows)
        for (const double delay : {0.5, 0.8})
            for (const double phase : {0.0, 0.05}) {
                SCOPED_TRACE("a region of " + std::to_string(region) + " rows, the loaded rows laid out in " +
                             std::to_string(layout) + " s, loading " + std::to_string(delay) +
                             " s after the end, frames from " + std::to_string(phase) + " s");
                LoadingList list;
                list.layout = layout;
                list.delay = delay;
                const Outcome out = capture(list, region, phase);
                EXPECT_EQ(out.stop, bottom);
                EXPECT_EQ(out.rows, out.content);
                EXPECT_LE(out.endAfter, 2 * std::clamp(3 * (list.answer + layout + 0.1), 0.3, 2.5) + 0.5);
            }
}

// Lists that load their next rows 0.25 to 1.5 s after their end shows, some
// laid out 0.3 to 0.7 s later still before the next step is drawn, in
// regions that hold the scroll bar's thumb and in ones that do not (nothing
// then tells that rows loaded below): the wait for more the panel says covers
// them all, so every batch comes in, and the end is the end only once that
// wait has passed, within a step's answer after it.
TEST(ScrollStall, AListThatLoadsWithinTheSaidWaitComesWholeWhereverItsThumbIs) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a browser's whole window", 120, 885, 0.1}, {"a browser's page", 120, 600, 0.1},
        {"a browser's short region", 120, 220, 0.1}, {"a list of small clicks", 52, 220, 0.08},
        {"a browser slow to answer", 120, 600, 0.2},
    };
    const std::pair<double, double> loads[] = {{0.25, 0},  {0.5, 0.4}, {0.8, 0},  {0.8, 0.7},
                                               {1.2, 0.3}, {1.5, 0},   {1.0, 0.5}};
    for (const auto &p : programs)
        for (const auto &[delay, layout] : loads)
            for (const bool thumb : {true, false})
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(listCase(p, delay, thumb, phase, layout));
                    LoadingList list;
                    loadsOn(list, p, delay, thumb, layout);
                    const Outcome out = capture(list, p.region, phase);
                    EXPECT_EQ(out.stop.toStdString(), bottom.toStdString());
                    EXPECT_EQ(out.rows, out.content);
                    EXPECT_GE(out.endAfter, AutomaticScrollPacer::kMoreWait);
                    EXPECT_LE(out.endAfter, endBound(p.answer + layout));
                }
}

// The same lists with a tooltip under the pointer resting where the wheel
// turned: told from the load, so every batch still comes in.
TEST(ScrollStall, AListThatLoadsWithATooltipAtThePointerComesWhole) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a browser's whole window", 120, 885, 0.1}, {"a browser's page", 120, 600, 0.1},
        {"a browser's short region", 120, 220, 0.1}, {"a list of small clicks", 52, 220, 0.08},
        {"a browser slow to answer", 120, 600, 0.2},
    };
    const std::pair<double, double> loads[] = {{0.25, 0}, {0.5, 0.4}, {0.8, 0}, {0.8, 0.7}, {1.2, 0.3}, {1.5, 0}};
    for (const auto &p : programs)
        for (const auto &[delay, layout] : loads)
            for (const bool thumb : {true, false})
                for (const double tip : {0.4, 0.7})
                    for (const double phase : {0.0, 0.07}) {
                        SCOPED_TRACE(listCase(p, delay, thumb, phase, layout) + ", a tip " + std::to_string(tip) +
                                     " s after the wheel's last turn");
                        LoadingList list;
                        loadsOn(list, p, delay, thumb, layout);
                        list.tip.delay = tip;
                        const Outcome out = capture(list, p.region, phase);
                        EXPECT_EQ(out.stop.toStdString(), bottom.toStdString());
                        EXPECT_EQ(out.rows, out.content);
                    }
}

// A list whose next rows load only well after the said wait (2.5 to 4 s):
// the capture ends at what had loaded, with the end's sentence, once the
// wait has passed and not before.
TEST(ScrollStall, AListThatLoadsAfterTheSaidWaitEndsWhereItWas) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    const ProgramRow programs[] = {
        {"a browser's page", 120, 600, 0.1},
        {"a browser's short region", 120, 220, 0.1},
        {"a list of small clicks", 52, 220, 0.08},
    };
    for (const auto &p : programs)
        for (const double delay : {AutomaticScrollPacer::kMoreWait + 0.6, AutomaticScrollPacer::kMoreWait + 2})
            for (const bool thumb : {true, false})
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(listCase(p, delay, thumb, phase));
                    LoadingList list;
                    loadsOn(list, p, delay, thumb);
                    const Outcome out = capture(list, p.region, phase);
                    EXPECT_EQ(out.stop.toStdString(), bottom.toStdString());
                    EXPECT_EQ(out.rows, list.batch);
                    EXPECT_GE(out.endAfter, AutomaticScrollPacer::kMoreWait);
                    EXPECT_LE(out.endAfter, delay);
                }
}

// A list without end, loading its next rows 0.25 to 0.8 s after its end
// shows, in a whole window, a tall and a short region: the capture goes on
// until the image is as tall as it may be, and stops with that sentence.
TEST(ScrollStall, AnEndlessListStopsAtTheHeightLimit) {
    constexpr int kMaxHeight = 48'000; // the session's stitcher's
    const QString limit = L10n::capture(CaptureUIKey::scroll_heightLimit);
    const ProgramRow programs[] = {
        {"a browser's whole window", 120, 885, 0.1},
        {"a browser's page", 120, 600, 0.1},
        {"a browser's short region", 120, 220, 0.1},
        {"a browser slow to answer", 120, 600, 0.2},
    };
    for (const auto &p : programs)
        for (const double delay : {0.25, 0.8})
            for (const bool thumb : {true, false})
                for (const double phase : {0.0, 0.07}) {
                    SCOPED_TRACE(listCase(p, delay, thumb, phase));
                    LoadingList list;
                    loadsOn(list, p, delay, thumb);
                    list.total = 1 << 30;
                    list.end.reset();
                    const Outcome out = capture(list, p.region, phase, {}, kMaxHeight);
                    EXPECT_EQ(out.stop.toStdString(), limit.toStdString());
                    EXPECT_GT(out.rows + p.region, kMaxHeight - p.region);
                }
}

// Programs that answer at once, with lists that load within 0.8 s of
// their end showing (where the region holds the thumb or not) and ends that
// load nothing: every row comes, the panel says the first wait, and the end
// stops the capture within it and one step's answer, 2 s at most. Lists whose steps are
// drawn late as they lay out what they loaded, or that answer slowly, show
// it before their end: the panel says a longer wait, every row comes, and
// the end is no sooner than that wait.
TEST(ScrollStall, AProgramThatAnswersAtOnceKeepsAPromptEndAndASlowOneIsWaitedForLonger) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    constexpr double kPromptEnd = 2; // s from the last rows
    const ProgramRow prompt[] = {
        {"a browser's whole window", 120, 885, 0.1},
        {"a browser's page", 120, 600, 0.1},
        {"a browser's short region", 120, 220, 0.1},
        {"a list of small clicks", 52, 220, 0.08},
    };
    for (const auto &p : prompt)
        for (const double delay : {0.25, 0.5, 0.8})
            for (const bool thumb : {true, false})
                for (const double phase : {0.0, 0.04, 0.07}) {
                    SCOPED_TRACE(listCase(p, delay, thumb, phase));
                    LoadingList list;
                    loadsOn(list, p, delay, thumb);
                    const Outcome out = capture(list, p.region, phase);
                    EXPECT_EQ(out.stop.toStdString(), bottom.toStdString());
                    EXPECT_EQ(out.rows, out.content);
                    EXPECT_EQ(out.said, AutomaticScrollPacer::kMoreWait);
                    EXPECT_GE(out.endAfter, AutomaticScrollPacer::kMoreWait);
                    EXPECT_LE(out.endAfter, std::min(AutomaticScrollPacer::kMoreWait + 3 * p.answer + 0.2, kPromptEnd));
                }
    const ProgramRow ends[] = {
        {"a word processor's short region", 52, 220, 0.08},
        {"a terminal's lines in a tall region", 17, 600, 0.05},
        {"an editor's page", 52, 700, 0.1},
    };
    for (const auto &p : ends)
        for (const bool endsMidStep : {false, true})
            for (const double phase : {0.0, 0.04, 0.07}) {
                SCOPED_TRACE(std::string(p.name) + (endsMidStep ? ", the end halfway through a step" : "") +
                             ", frames from " + std::to_string(phase) + " s");
                StallingProgram program;
                program.perClick = p.perClick;
                program.answer = p.answer;
                program.endsMidStep = endsMidStep;
                const Outcome out = capture(program, p.region, phase);
                EXPECT_EQ(out.stop, bottom);
                EXPECT_EQ(out.rows, out.content);
                EXPECT_EQ(out.said, AutomaticScrollPacer::kMoreWait);
                EXPECT_LE(out.endAfter, std::min(AutomaticScrollPacer::kMoreWait + 3 * p.answer + 0.2, kPromptEnd));
            }
    // Slow: a first load the thumb showed late, or steps drawn late (a
    // browser that lays out before it answers), with loads its later
    // drawing takes past the first wait.
    const struct {
        const char *name;
        int perClick, region;
        double answer, delay, layout;
        bool thumb;
    } slow[] = {
        {"a browser's page, its first load shown late", 120, 600, 0.1, 1.3, 0, true},
        {"a browser's short region, its first load shown late", 120, 220, 0.1, 1.4, 0, true},
        {"a browser's whole window drawing its steps late", 120, 885, 0.1, 1.2, 0.3, true},
        {"a browser's page drawing its steps late", 120, 600, 0.1, 1.0, 0.5, true},
        {"a browser's page slower to answer, drawing its steps late", 120, 600, 0.2, 0.8, 0.7, true},
    };
    for (const auto &p : slow)
        for (const double phase : {0.0, 0.04, 0.07}) {
            SCOPED_TRACE(std::string(p.name) + ", frames from " + std::to_string(phase) + " s");
            LoadingList list;
            list.perClick = p.perClick;
            list.answer = p.answer;
            list.delay = p.delay;
            list.laidOutAfter = p.layout;
            list.thumbSeen = p.thumb;
            const Outcome out = capture(list, p.region, phase);
            EXPECT_EQ(out.stop.toStdString(), bottom.toStdString());
            EXPECT_EQ(out.rows, out.content);
            EXPECT_GT(out.said, AutomaticScrollPacer::kMoreWait);
            EXPECT_LE(out.said, AutomaticScrollPacer::kMoreWaitMost);
            EXPECT_GE(out.endAfter, out.said);
        }
}

} // namespace
} // namespace tessaron
