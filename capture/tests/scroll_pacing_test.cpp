// Automatic scrolling's pacing decisions and window lock, from tables of
// frames and windows.
#include "capture/scrolling/automatic_scroll_pacer.h"

#include <QWidget>

#include "capture/scrolling/scrolling_session.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace tessaron;

namespace {

using Kind = ScrollStitchResult::Kind;
using D = AutomaticScrollPacer::Decision::Kind;

struct Step {
    double time;
    Kind frame;
    D expected;
    CaptureUIKey message = CaptureUIKey::scroll_title; // checked for stops only
};

void run(const char *name, std::vector<Step> steps, bool mayStepBack = true, bool endInSight = false) {
    SCOPED_TRACE(name);
    AutomaticScrollPacer pacer;
    pacer.mayStepBack = mayStepBack;
    pacer.endInSight = endInSight;
    for (const Step &step : steps) {
        const ScrollStitchResult result =
            step.frame == Kind::joined ? ScrollStitchResult::joined(2, 100) : ScrollStitchResult::of(step.frame);
        const auto decision = pacer.decide(result, step.time);
        EXPECT_EQ(decision.kind, step.expected) << "at " << step.time;
        if (step.expected == D::stop) {
            EXPECT_EQ(decision.message, L10n::capture(step.message)) << "at " << step.time;
        }
    }
}

} // namespace

TEST(ScrollPacing, DecisionsFollowTheFrames) {
    run("a joined step settles, then the first still frame a frame later sends the next",
        {{0.0, Kind::joined, D::scroll},
         {0.2, Kind::joined, D::wait},
         {0.24, Kind::unchanged, D::wait},
         {0.31, Kind::unchanged, D::scroll}});
    constexpr double more = AutomaticScrollPacer::kMoreWait;
    run("before any step has moved, a step without effect is retried after 0.5 s, then the bottom once the wait "
        "for more has passed",
        {{0.0, Kind::unchanged, D::scroll},
         {0.45, Kind::unchanged, D::wait},
         {0.5, Kind::unchanged, D::scroll},
         {0.95, Kind::unchanged, D::wait},
         {1.0, Kind::unchanged, D::wait},
         {1.2, Kind::unchanged, D::wait},
         {more - 0.05, Kind::unchanged, D::wait},
         {more, Kind::unchanged, D::stop, CaptureUIKey::scroll_bottom}});
    // After a step that met the end too: a program busy for a while shows
    // nothing as the end does.
    for (const bool endInSight : {false, true}) {
        SCOPED_TRACE(endInSight);
        run("steps that showed their change within 0.1 s: retried after 0.3 s, asked again once the wait for more "
            "has passed, the end a retry's wait after",
            {{0.0, Kind::joined, D::scroll},
             {0.1, Kind::joined, D::wait},
             {0.2, Kind::unchanged, D::scroll},
             {0.45, Kind::unchanged, D::wait},
             {0.5, Kind::unchanged, D::scroll},
             {0.75, Kind::unchanged, D::wait},
             // None so near the wait's end that the one after it would follow too soon.
             {0.8, Kind::unchanged, D::wait},
             {1.5, Kind::unchanged, D::wait},
             {0.1 + more - 0.05, Kind::unchanged, D::wait},
             // A list that loaded below its end just before: that step brings it.
             {0.12 + more, Kind::unchanged, D::scroll},
             {0.3 + more, Kind::unchanged, D::wait},
             {0.42 + more, Kind::unchanged, D::stop, CaptureUIKey::scroll_bottom}},
            true, endInSight);
    }
    // Its step answered in a second: the wait for more is as much longer.
    const double slowMore =
        std::min(more + 1.0 - AutomaticScrollPacer::kPromptAnswer, AutomaticScrollPacer::kMoreWaitMost);
    constexpr double gap = AutomaticScrollPacer::kMoreStepGap;
    run("after a step that met the end, a program slow to answer: no retry, asked a second apart through its "
        "longer wait for more and once after it, the end a second after that",
        {{0.0, Kind::joined, D::scroll},
         {1.0, Kind::joined, D::wait},
         {1.1, Kind::unchanged, D::scroll},
         {1.1 + gap - 0.05, Kind::unchanged, D::wait},
         {1.1 + gap, Kind::unchanged, D::scroll},
         {1.0 + slowMore - 0.05, Kind::unchanged, D::wait},
         {1.02 + slowMore, Kind::unchanged, D::scroll},
         {1.02 + slowMore + gap - 0.05, Kind::unchanged, D::wait},
         {1.07 + slowMore + gap, Kind::unchanged, D::stop, CaptureUIKey::scroll_bottom}},
        true, true);
    run("content that changed on after its step: the end once the wait for more from its last change has passed",
        {{0.0, Kind::joined, D::scroll},
         {0.1, Kind::joined, D::wait},
         {0.2, Kind::waiting, D::wait},
         {1.0, Kind::joined, D::wait},
         {1.1, Kind::unchanged, D::scroll},
         {1.3, Kind::unchanged, D::wait},
         {1.4, Kind::unchanged, D::scroll},
         {2.35, Kind::unchanged, D::wait},
         {1.0 + more - 0.05, Kind::unchanged, D::wait},
         {1.02 + more, Kind::unchanged, D::scroll},
         {1.2 + more, Kind::unchanged, D::wait},
         {1.32 + more, Kind::unchanged, D::stop, CaptureUIKey::scroll_bottom}});
    for (const double loadsAfter : {0.3, 0.5, 0.8, 1.1}) {
        SCOPED_TRACE(loadsAfter);
        // The step's retry goes 0.3 s after it, as the list loads or not.
        run("a list that loads more after its end shows goes on",
            {{0.0, Kind::joined, D::scroll},
             {0.1, Kind::joined, D::wait},
             {0.2, Kind::unchanged, D::scroll},
             {0.3, Kind::unchanged, D::wait},
             {0.05 + loadsAfter, Kind::unchanged, loadsAfter >= 0.5 ? D::scroll : D::wait},
             {0.1 + loadsAfter, Kind::joined, D::wait},
             {0.25 + loadsAfter, Kind::unchanged, D::scroll}},
            true, true);
    }
    run("a slow program is waited for longer: answered in 1 s, 2.5 s without a change",
        {{0.0, Kind::joined, D::scroll},
         {1.0, Kind::joined, D::wait},
         {1.1, Kind::unchanged, D::scroll},
         {3.5, Kind::unchanged, D::wait},
         {3.6, Kind::unchanged, D::scroll}});
    run("a step past the overlap is undone once, and the next still frame sends a smaller one",
        {{0.0, Kind::joined, D::scroll},
         {0.3, Kind::noJoin, D::back},
         {0.4, Kind::unchanged, D::wait},
         {0.55, Kind::unchanged, D::scroll},
         {0.8, Kind::noJoin, D::back},
         {0.9, Kind::noJoin, D::wait},
         // Turned back further than it went: the smaller step down all the same.
         {1.25, Kind::noJoin, D::scroll},
         {1.3, Kind::joined, D::wait}});
    // The step's frame joined, then the program drew the same place anew:
    // the step is in the image and is not turned back, early or late.
    for (const double after : {0.05, 0.3, 0.6}) {
        SCOPED_TRACE(after);
        run("a frame that does not join after the step joined sends the next step, never a step back",
            {{0.0, Kind::joined, D::scroll},
             {0.2, Kind::joined, D::wait},
             {0.2 + after, Kind::noJoin, 0.2 + after < 0.4 ? D::wait : D::scroll},
             {0.45 + after, Kind::noJoin, 0.2 + after < 0.4 ? D::scroll : D::back},
             {0.6 + after, Kind::joined, D::wait}});
    }
    run("four steps back without a join, then frames that do not join stop after 3 s",
        {{0.0, Kind::joined, D::scroll},
         {0.3, Kind::noJoin, D::back},
         {0.75, Kind::noJoin, D::scroll},
         {0.8, Kind::noJoin, D::back},
         {1.25, Kind::noJoin, D::scroll},
         {1.3, Kind::noJoin, D::back},
         {1.75, Kind::noJoin, D::scroll},
         {1.8, Kind::noJoin, D::back},
         {2.25, Kind::noJoin, D::scroll},
         {2.3, Kind::noJoin, D::wait},
         {5.2, Kind::noJoin, D::wait},
         {5.3, Kind::noJoin, D::stop, CaptureUIKey::scroll_noJoin}});
    run("content that keeps changing for more than 8 s",
        {{0.0, Kind::waiting, D::wait},
         {8.0, Kind::waiting, D::wait},
         {8.01, Kind::waiting, D::stop, CaptureUIKey::scroll_animated}});
    run("frames that do not join for 3 s where a step cannot be undone, waiting ones in between",
        {{0.0, Kind::joined, D::scroll},
         {1.0, Kind::noJoin, D::wait},
         {2.0, Kind::waiting, D::wait},
         {3.9, Kind::waiting, D::wait},
         {4.0, Kind::noJoin, D::stop, CaptureUIKey::scroll_noJoin}},
        false);
    run("the time budget comes before everything", {{0.0, Kind::joined, D::scroll},
                                                    {179.9, Kind::joined, D::wait},
                                                    {180.0, Kind::joined, D::stop, CaptureUIKey::scroll_timeLimit}});
    {
        SCOPED_TRACE("rows that appear at the end without a scroll send one more step, three times at most");
        AutomaticScrollPacer pacer;
        pacer.endInSight = true;
        const auto unchanged = ScrollStitchResult::of(Kind::unchanged);
        EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(2, 100), 0.0).kind, D::scroll);
        EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(3, 200), 0.1).kind, D::wait);
        EXPECT_EQ(pacer.decide(unchanged, 0.2).kind, D::scroll);
        double t = 0.2;
        // Each time before the step's retry is due (0.3 s after it).
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(pacer.decide(unchanged, t += 0.1).kind, D::wait);
            pacer.endChanged(t += 0.05);
            EXPECT_EQ(pacer.decide(unchanged, t += 0.1).kind, k < 3 ? D::scroll : D::wait);
        }
        EXPECT_EQ(pacer.decide(unchanged, t += 0.3).kind, D::scroll); // its retry
        // Once the wait for more has passed: one more step, then the end.
        EXPECT_EQ(pacer.decide(unchanged, t += AutomaticScrollPacer::kMoreWait).kind, D::scroll);
        EXPECT_EQ(pacer.decide(unchanged, t += 0.35).kind, D::stop);
    }
    {
        SCOPED_TRACE("a verdict the stitcher gave late is timed to when its frame was taken");
        AutomaticScrollPacer pacer;
        const auto waiting = ScrollStitchResult::of(Kind::waiting);
        EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(2, 100), 0.0).kind, D::scroll);
        // One frame, taken just after the step, that took the stitcher 9 s.
        pacer.frameAt = 0.2;
        EXPECT_EQ(pacer.decide(waiting, 9.0).kind, D::wait);
        // Frames seen moving for more than 8 s.
        pacer.frameAt = 8.1;
        EXPECT_EQ(pacer.decide(waiting, 9.1).kind, D::stop);
    }
    {
        SCOPED_TRACE("a refused step of one click is turned back where the place it left may be drawn anew");
        for (const bool mayLookBack : {false, true}) {
            AutomaticScrollPacer pacer;
            pacer.mayStepBack = false;
            pacer.mayLookBack = mayLookBack;
            const auto refused = ScrollStitchResult::of(Kind::noJoin);
            EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(2, 100), 0.0).kind, D::scroll);
            EXPECT_EQ(pacer.decide(refused, 0.3).kind, mayLookBack ? D::back : D::wait) << mayLookBack;
            // Back where it joined, as it was: the click goes again.
            if (mayLookBack) {
                EXPECT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), 0.5).kind, D::scroll);
            }
        }
    }
    // A step that shows nothing while the program works (it lays out its
    // pages, or waits for a starved core): its one retry goes as for any
    // program, no more clicks pile up while it works, it is asked again
    // once it stops, and the end comes only after that; at work past the
    // bound from the step, the end at the bound. A program that only ticks
    // over is no program at work: the end as for an idle one.
    for (const double share : {0.0, 0.05, 0.5, 1.0})
        for (const double workFor : {1.0, 3.0, 5.0, 9.0}) {
            SCOPED_TRACE(testing::Message() << "share " << share << ", work for " << workFor << " s");
            AutomaticScrollPacer pacer;
            double work = 10;
            const auto at = [&](const ScrollStitchResult &result, double t) {
                pacer.programWork = work;
                return pacer.decide(result, t).kind;
            };
            const auto unchanged = ScrollStitchResult::of(Kind::unchanged);
            EXPECT_EQ(at(ScrollStitchResult::joined(2, 100), 0.0), D::scroll);
            EXPECT_EQ(at(ScrollStitchResult::joined(3, 200), 0.1), D::wait);
            EXPECT_EQ(at(unchanged, 0.2), D::scroll); // the step that shows nothing
            // (It answered in 0.1 s: its retry is not held for its work.)
            const bool atWork = share >= AutomaticScrollPacer::kWorkShare;
            const double workEnds = 0.2 + std::min(workFor, AutomaticScrollPacer::kWorkWait);
            std::vector<double> sent;
            std::optional<double> stoppedAt;
            for (double t = 0.25; t < 20 && !stoppedAt; t += 0.05) {
                if (t < 0.2 + workFor) work += 0.05 * share;
                const D decision = at(unchanged, t);
                if (decision == D::scroll) sent.push_back(t);
                if (decision == D::stop) stoppedAt = t;
            }
            ASSERT_TRUE(stoppedAt);
            EXPECT_EQ(pacer.decide(unchanged, *stoppedAt).message, L10n::capture(CaptureUIKey::scroll_bottom));
            if (!atWork) {
                // As for an idle program: its retry, steps of the wait for
                // more a retry's wait apart, the last once that wait from
                // the last join has passed, then the end a retry's wait after.
                ASSERT_FALSE(sent.empty());
                for (std::size_t k = 1; k < sent.size(); ++k) EXPECT_GE(sent[k] - sent[k - 1], 0.25);
                EXPECT_GE(sent.back(), 0.1 + AutomaticScrollPacer::kMoreWait - 0.01);
                EXPECT_LT(sent.back(), 0.1 + AutomaticScrollPacer::kMoreWait + 0.06);
                EXPECT_LT(*stoppedAt, 0.1 + AutomaticScrollPacer::kMoreWait + 0.4);
                continue;
            }
            // The retry 0.3 s after the step, as for a program that answers at once.
            ASSERT_FALSE(sent.empty());
            EXPECT_LT(sent.front(), 0.55);
            sent.erase(sent.begin());
            for (const double t : sent) EXPECT_GE(t, workEnds - 0.05) << "a step sent while it worked";
            // At work past the bound: the end there, the bound the panel said.
            if (workFor >= AutomaticScrollPacer::kWorkWait) {
                EXPECT_TRUE(sent.empty());
                EXPECT_LE(*stoppedAt, workEnds + 0.1);
                continue;
            }
            ASSERT_FALSE(sent.empty()) << "never asked again after its work";
            EXPECT_GE(*stoppedAt, sent.back() + 0.25);
            EXPECT_LE(*stoppedAt, workEnds + 2.5);
        }
    for (const double answeredIn : {-1.0, 0.1, 1.0}) {
        SCOPED_TRACE(testing::Message() << "a step answered in " << answeredIn
                                        << " s before; a program at work gets its retry only if it answers at once");
        AutomaticScrollPacer pacer;
        double work = 0;
        const auto at = [&](const ScrollStitchResult &result, double t) {
            pacer.programWork = work;
            return pacer.decide(result, t).kind;
        };
        double t = 0;
        if (answeredIn > 0) {
            EXPECT_EQ(at(ScrollStitchResult::joined(2, 100), t), D::scroll);
            EXPECT_EQ(at(ScrollStitchResult::joined(3, 200), t += answeredIn), D::wait);
            t += 0.1;
        }
        EXPECT_EQ(at(ScrollStitchResult::of(Kind::unchanged), t), D::scroll);
        const double step = t;
        std::vector<double> sent;
        for (t += 0.05; t < step + 3; t += 0.05) {
            work += 0.05;
            if (at(ScrollStitchResult::of(Kind::unchanged), t) == D::scroll) sent.push_back(t);
        }
        const bool held = answeredIn < 0 || answeredIn >= AutomaticScrollPacer::kSlowAnswer;
        EXPECT_EQ(sent.empty(), held);
        // Its work done: asked again.
        for (t += 0.05; t < step + 4 && sent.empty(); t += 0.05)
            if (at(ScrollStitchResult::of(Kind::unchanged), t) == D::scroll) sent.push_back(t);
        EXPECT_FALSE(sent.empty());
    }
    {
        SCOPED_TRACE("a program that answers once its work is done goes on at its pace");
        AutomaticScrollPacer pacer;
        double work = 0;
        const auto at = [&](const ScrollStitchResult &result, double t) {
            pacer.programWork = work;
            return pacer.decide(result, t).kind;
        };
        EXPECT_EQ(at(ScrollStitchResult::joined(2, 100), 0.0), D::scroll);
        EXPECT_EQ(at(ScrollStitchResult::joined(3, 200), 0.1), D::wait);
        EXPECT_EQ(at(ScrollStitchResult::of(Kind::unchanged), 0.2), D::scroll);
        for (double t = 0.25; t < 4; t += 0.05) {
            work += 0.05;
            EXPECT_EQ(at(ScrollStitchResult::of(Kind::unchanged), t), t >= 0.47 && t < 0.52 ? D::scroll : D::wait) << t;
        }
        EXPECT_EQ(at(ScrollStitchResult::joined(4, 300), 4.0), D::wait);
        EXPECT_EQ(at(ScrollStitchResult::of(Kind::unchanged), 4.2), D::scroll);
    }
    run("limits only wait", {{0.0, Kind::heightLimit, D::wait}, {1.0, Kind::invalidFrame, D::wait}});

    // No count of steps stops a capture before its time: a short region takes many.
    for (const int sent : {499, 500, 5000}) {
        AutomaticScrollPacer counted;
        counted.attempts = sent;
        EXPECT_EQ(counted.decide(ScrollStitchResult::joined(1, 1), 0).kind, D::scroll) << sent;
    }
}

namespace {
// A page of lines in a window: gray beside the page, a blank stretch with a
// gap between two pages, a bar of icons standing still at its right and a
// status bar at its foot where asked.
struct Page {
    static constexpr int kWidth = 160, kHeight = 120, kBlankFrom = 200, kBlankTo = 340, kGapFrom = 262, kGapTo = 276,
                         kLength = 600;
    bool sidebar = false;
    int bar = 0;
    static bool textAt(int row) { return row < kBlankFrom || row >= kBlankTo; }
    QRgb pixel(int x, int row, int screenRow) const {
        const QRgb gray = qRgb(200, 200, 200), white = qRgb(255, 255, 255), ink = qRgb(20, 20, 20);
        if (sidebar && x >= kWidth - 16) return (screenRow % 24 < 16 && (x + screenRow) % 5 == 0) ? ink : gray;
        if (screenRow >= kHeight - bar) return (x * 7 + screenRow * 3) % 11 == 0 ? ink : qRgb(230, 230, 230);
        if (x < 12 || x >= kWidth - 28 || (row >= kGapFrom && row < kGapTo)) return gray;
        // Lines 16 rows apart, each unlike the others, in the text's rows only.
        if (!textAt(row) || row % 16 >= 12 || x < 20 || x >= kWidth - 40) return white;
        return (unsigned(x / 3) * 2654435761u ^ unsigned(row) * 40503u) % 3 == 0 ? ink : white;
    }
    // The view at `top`; rows from `staleFrom` on keep what `old` showed.
    QImage view(int top, const QImage *old = nullptr, int staleFrom = kHeight) const {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) line[x] = old && y >= staleFrom ? old->pixel(x, y) : pixel(x, top + y, y);
        }
        return image;
    }
};
} // namespace

// A step's frame is kept back as drawn in part only where its foot still
// shows the lines the step left; a whole frame whose foot is blank page
// before and after the step (a margin, the gap between pages) stands as it
// stood as well, and is no partial one.
TEST(ScrollPacing, AFrameIsDrawnInPartOnlyWhereItsFootKeepsTheLinesLeft) {
    for (const bool sidebar : {false, true}) {
        for (const int bar : {0, 12}) {
            const Page page{sidebar, bar};
            for (const int step : {20, 33, 48, 70}) {
                for (int top = 0; top + Page::kHeight + step <= Page::kLength; top += 7) {
                    const std::string trace = "sidebar " + std::to_string(sidebar) + ", bar " + std::to_string(bar) +
                                              ", step " + std::to_string(step) + ", top " + std::to_string(top);
                    SCOPED_TRACE(trace);
                    const QImage before = page.view(top);
                    EXPECT_FALSE(ScrollingSession::drawnInPart(before, page.view(top + step), bar, {}));
                    // Drawn as far as two or more lines above the foot's bar.
                    for (const int stale : {32, 48, 64}) {
                        const int from = Page::kHeight - bar - stale;
                        const bool linesLeft = Page::textAt(top + from) && Page::textAt(top + Page::kHeight - bar - 1);
                        if (!linesLeft) continue;
                        const QImage partial = page.view(top + step, &before, from);
                        EXPECT_TRUE(ScrollingSession::drawnInPart(before, partial, bar, {})) << "stale " << stale;
                    }
                }
            }
        }
    }
}

namespace {
// A terminal's or an editor's text: lines `pitch` rows apart, each unlike
// the others, and past the text's last line a filler mark on every line (an
// editor's "~"). What may change in it where it stands: a caret blinking
// on a line, a clock ticking at the right of a line, a status line.
struct Listing {
    enum class Spot { caret, clock, statusLine };
    int width = 240, height = 120, pitch = 13, lines = 40;
    QRgb pixel(int x, int row) const {
        const QRgb paper = qRgb(250, 250, 250), ink = qRgb(20, 20, 20);
        const int line = row / pitch, within = row % pitch;
        if (within >= pitch - 3 || x < 4 || x >= width - 20) return paper;
        if (line >= lines) return x < 10 && within >= 4 && within < 7 ? qRgb(40, 40, 200) : paper;
        return (unsigned(x / 2) * 2654435761u ^ unsigned(row) * 40503u ^ unsigned(line) * 97u) % 3 == 0 ? ink : paper;
    }
    // The view `top` rows down, `spot` on `line` in its second look where `lit`.
    QImage view(int top, std::optional<Spot> spot = std::nullopt, bool lit = false, int line = 0) const {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) row[x] = pixel(x, top + y);
        }
        if (!spot) return image;
        // Inverted (a caret), or digits and words of their own in each look.
        const auto paint = [&](QRect box, int seed) {
            box &= image.rect();
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const unsigned mixed =
                        (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(seed) * 83492791u) * 2654435761u;
                    image.setPixel(x, y,
                                   seed < 0          ? ~image.pixel(x, y) | 0xff000000
                                   : mixed >> 28 < 4 ? qRgb(20, 20, 20)
                                                     : qRgb(230, 230, 230));
                }
        };
        switch (*spot) {
        case Spot::caret:
            if (lit) paint(QRect(4, line * pitch, 8, pitch), -1);
            break;
        case Spot::clock:
            paint(QRect(width - 70, line * pitch, 48, pitch), lit ? 1 : 2);
            break;
        case Spot::statusLine:
            paint(QRect(0, line * pitch, width, 2 * pitch), lit ? 1 : 2);
            break;
        }
        return image;
    }
};
} // namespace

// Parts that change where they stand (a caret blinking, a clock ticking, a
// status line redrawn) over a view that did not move are no step drawn in
// part, on whichever line and in regions of several heights, lit or put
// out; nor is the step that brought the text's end into the view, whose
// foot of filler marks stands as it stood. A step drawn only down to its
// stale foot still is one.
TEST(ScrollPacing, PartsThatChangeWhereTheyStandAreNoStepDrawnInPart) {
    using Spot = Listing::Spot;
    const std::pair<Spot, const char *> spots[] = {
        {Spot::caret, "a caret"}, {Spot::clock, "a clock"}, {Spot::statusLine, "a status line"}};
    for (const auto &[height, pitch] : {std::pair{60, 13}, {120, 13}, {220, 13}, {120, 21}, {220, 21}}) {
        Listing listing;
        listing.height = height;
        listing.pitch = pitch;
        const int shown = height / listing.pitch;
        for (const auto &[spot, name] : spots) {
            for (int line = 0; line + 2 < shown; ++line) {
                for (const bool lit : {true, false}) {
                    SCOPED_TRACE(std::string(name) + (lit ? " lit" : " put out") + " on line " + std::to_string(line) +
                                 " of " + std::to_string(pitch) + " rows, a region of " + std::to_string(height) +
                                 " rows");
                    for (const int top : {0, 5 * listing.pitch, 7}) {
                        const QImage before = listing.view(top, spot, !lit, line);
                        const QImage after = listing.view(top, spot, lit, line);
                        EXPECT_FALSE(ScrollingSession::drawnInPart(before, after, 0, {})) << "top " << top;
                    }
                }
            }
        }
        // The end: the last lines move up over filler that stands where it stood.
        const int endTop = listing.lines * listing.pitch - height;
        for (const int step : {3 * listing.pitch, 5 * listing.pitch, 9 * listing.pitch}) {
            for (const int shownLines : {1, 2, 3}) {
                SCOPED_TRACE("a step of " + std::to_string(step) + " rows to the end, " + std::to_string(shownLines) +
                             " lines left in view, a region of " + std::to_string(height) + " rows");
                const int top = endTop + height - shownLines * listing.pitch;
                if (top - step < 0) continue;
                EXPECT_FALSE(ScrollingSession::drawnInPart(listing.view(top - step), listing.view(top), 0, {}));
            }
        }
        // Drawn in part: the step's place above, the place it left below.
        for (const int step : {2 * listing.pitch, 40}) {
            for (const int stale : {32, 48}) {
                if (stale + 24 > height) continue;
                SCOPED_TRACE("a step of " + std::to_string(step) + " drawn down to " + std::to_string(stale) +
                             " stale rows, a region of " + std::to_string(height) + " rows");
                const QImage before = listing.view(0);
                QImage partial = listing.view(step);
                for (int y = height - stale; y < height; ++y)
                    std::copy_n(reinterpret_cast<const QRgb *>(before.constScanLine(y)), listing.width,
                                reinterpret_cast<QRgb *>(partial.scanLine(y)));
                EXPECT_TRUE(ScrollingSession::drawnInPart(before, partial, 0, {}));
            }
        }
    }
}

// A step whose frames were kept back as drawn in part for a while (a view
// whose foot looked stale) answered when its first change came, not when a
// whole frame joined: the step that then meets the end is waited for as
// long as this program takes to answer, and the end comes within the wait
// for more and a step of the last rows.
TEST(ScrollPacing, AStepKeptBackAsDrawnInPartIsTimedToItsFirstChange) {
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    for (const double kept : {0.5, 1.0, 2.0}) {
        for (const double answer : {0.1, 0.2}) {
            SCOPED_TRACE("kept back " + std::to_string(kept) + " s, the program answering in " +
                         std::to_string(answer) + " s");
            AutomaticScrollPacer pacer;
            double t = 0;
            // A join is of a frame unlike the one before it; a still frame follows.
            const auto frame = [&](const ScrollStitchResult &result) {
                pacer.frameAt = t;
                pacer.frameSettled = result.kind != Kind::joined;
                return pacer.decide(result, t);
            };
            ASSERT_EQ(frame(ScrollStitchResult::joined(1, 100)).kind, D::scroll);
            // A few steps answered at the program's pace.
            for (int n = 2; n < 6; ++n) {
                t += answer;
                ASSERT_EQ(frame(ScrollStitchResult::joined(n, 100 * n)).kind, D::wait) << n;
                t += 0.1;
                ASSERT_EQ(frame(ScrollStitchResult::of(Kind::unchanged)).kind, D::scroll) << n;
            }
            // The last rows: shown at once, kept back, joined `kept` later.
            pacer.stepShowed(t + answer);
            t += answer + kept;
            const double lastRows = t;
            ASSERT_EQ(frame(ScrollStitchResult::joined(6, 600)).kind, D::wait);
            std::optional<double> stoppedAt;
            while (!stoppedAt && t < lastRows + 20) {
                t += 0.1;
                const auto decision = frame(ScrollStitchResult::of(Kind::unchanged));
                if (decision.kind != D::stop) continue;
                EXPECT_EQ(decision.message, bottom);
                stoppedAt = t;
            }
            ASSERT_TRUE(stoppedAt);
            // The wait for more, then one step waited for as this program answers.
            EXPECT_LE(*stoppedAt - lastRows, AutomaticScrollPacer::kMoreWait + 3 * answer + 0.2);
        }
    }
}

// A picture's placeholder in rows the next step takes out of view holds the
// step, after a join settled in one frame or after still frames, for as
// long as the caller says it is due; the step goes with the first frame
// after, and rows that join meanwhile (the picture drawn) change nothing.
TEST(ScrollPacing, APictureDueHoldsTheNextStepUntilItIsDrawn) {
    for (const bool settledJoin : {false, true})
        for (const int dueFrames : {1, 3, 9})
            for (const double rest : {0.0, 0.3}) {
                SCOPED_TRACE(testing::Message()
                             << (settledJoin ? "a join settled at once" : "a join, then still frames") << ", due for "
                             << dueFrames << " frames, rest " << rest);
                AutomaticScrollPacer pacer;
                pacer.rest = rest;
                ASSERT_EQ(pacer.decide(ScrollStitchResult::joined(1, 600), 0).kind, D::scroll);
                // Late enough that the step would go at once.
                double t = rest + 0.2;
                pacer.frameSettled = settledJoin;
                pacer.pictureDue = true;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(2, 1080), t).kind, D::wait);
                pacer.frameSettled = true;
                for (int k = 1; k < dueFrames; ++k)
                    EXPECT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), t += 0.1).kind, D::wait);
                pacer.pictureDue = false;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), t + 0.15).kind, D::scroll);
            }
}

// A picture the page draws where the view stands, joined after a step was
// sent and before the step shows, is no answer to it: the next step waits
// for the view to move and stand, or two steps would go out together and
// take out rows the wait for pictures never saw leave. Once the step has
// shown, a picture drawn in place holds nothing up.
TEST(ScrollPacing, APictureDrawnInPlaceIsNoAnswerToTheStepOnItsWay) {
    for (const double drawnAfter : {0.05, 0.15, 0.2})
        for (const bool drawnSettled : {false, true})
            for (const double shownAfter : {0.1, 0.25}) {
                SCOPED_TRACE(testing::Message() << "a picture drawn in place " << drawnAfter << " s after the step"
                                                << (drawnSettled ? ", in a still frame" : "") << ", the step shown "
                                                << shownAfter << " s after it");
                AutomaticScrollPacer pacer;
                ASSERT_EQ(pacer.decide(ScrollStitchResult::joined(1, 600), 0).kind, D::scroll);
                pacer.frameSettled = true;
                ASSERT_EQ(pacer.decide(ScrollStitchResult::joined(2, 1080), 0.1).kind, D::wait);
                ASSERT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), 0.2).kind, D::scroll);
                const double sent = 0.2;
                double t = sent + drawnAfter;
                // The rows that changed are the picture's: the caller sees them as moved.
                pacer.frameMoved = true;
                pacer.drawnInPlace = true;
                pacer.frameSettled = drawnSettled;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(3, 1080), t).kind, D::wait);
                pacer.drawnInPlace = false;
                pacer.frameSettled = true;
                for (t += 0.05; t < sent + shownAfter - 1e-9; t += 0.05)
                    EXPECT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), t).kind, D::wait) << "at " << t;
                // The step shows: joined as it moved, then a still frame sends the next.
                t = sent + shownAfter;
                pacer.frameSettled = false;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(4, 1560), t).kind, D::wait);
                pacer.frameSettled = true;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), t + 0.1).kind, D::scroll);
                // Shown, a step is not held by a picture drawn in place after it.
                t += 0.25;
                pacer.frameSettled = false;
                ASSERT_EQ(pacer.decide(ScrollStitchResult::joined(5, 2040), t).kind, D::wait);
                pacer.drawnInPlace = true;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::joined(6, 2040), t + 0.05).kind, D::wait);
                pacer.drawnInPlace = false;
                pacer.frameSettled = true;
                EXPECT_EQ(pacer.decide(ScrollStitchResult::of(Kind::unchanged), t + 0.15).kind, D::scroll);
            }
}

TEST(ScrollPacing, TheLockClassifiesTheWindowAtThePoint) {
    using S = AutomaticScrollTargetLock::Status;
    const ScrollWindowTarget window{7, QRectF(100, 100, 800, 600)};
    struct Case {
        const char *name;
        std::optional<quint32> expected;
        std::optional<qint64> front;
        std::optional<ScrollWindowTarget> current;
        S status;
    };
    const Case first[] = {
        {"no frontmost application", std::nullopt, std::nullopt, window, S::inactive},
        {"another application in front", std::nullopt, 99, window, S::inactive},
        {"nothing at the point", std::nullopt, 42, std::nullopt, S::obscured},
        {"another window than the one started on", 8u, 42, window, S::differentWindow},
        {"the first window found is locked", std::nullopt, 42, window, S::ready},
    };
    for (const Case &c : first) {
        AutomaticScrollTargetLock lock{c.expected, std::nullopt};
        EXPECT_EQ(lock.evaluate(c.front, 42, c.current), c.status) << c.name;
    }
    AutomaticScrollTargetLock lock{std::nullopt, std::nullopt};
    ASSERT_EQ(lock.evaluate(42, 42, window), S::ready);
    EXPECT_EQ(lock.evaluate(42, 42, ScrollWindowTarget{7, QRectF(101, 100, 800, 600)}), S::ready);
    EXPECT_EQ(lock.evaluate(42, 42, ScrollWindowTarget{7, QRectF(101.5, 100, 800, 600)}), S::moved);
    EXPECT_EQ(lock.evaluate(42, 42, ScrollWindowTarget{9, QRectF(100, 100, 800, 600)}), S::differentWindow);
    EXPECT_EQ(lock.target, window);
}
