#pragma once

// The rhythm and the safety of automatic scrolling: the lock that binds the
// scrolling to one window, and the pacer that turns the stitcher's verdict
// on each frame into wait, the next step, or a stop with a message. Plain
// values: the caller passes the time (seconds) and keeps them.

#include "capture/scrolling/scroll_stitcher.h"

#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace tessaron {

struct ScrollWindowTarget {
    quint32 id = 0;
    QRectF bounds;
    bool operator==(const ScrollWindowTarget &) const = default;
};

// Within one unit in each of x, y, width and height.
bool sameFrame(const QRectF &a, const QRectF &b);

struct AutomaticScrollTargetLock {
    enum class Status { ready, inactive, obscured, differentWindow, moved };
    std::optional<quint32> expectedWindowID;
    std::optional<ScrollWindowTarget> target;

    Status evaluate(std::optional<qint64> frontPID, qint64 pid, const std::optional<ScrollWindowTarget> &current);
    // The text shown when a status refuses a step; empty for ready.
    static QString message(Status status);
};

struct AutomaticScrollPacer {
    struct Decision {
        // back: the last step went past the overlap; undo it and try a smaller one.
        enum class Kind { wait, scroll, stop, back };
        Kind kind = Kind::wait;
        QString message; // stop only
        bool operator==(const Decision &) const = default;
    };

    std::optional<double> sentAt;
    double lastChange = 0;
    bool accepted = false;
    int unchanged = 0;
    int emptyAttempts = 0;
    int attempts = 0;
    std::optional<double> startedAt;
    std::optional<double> unmatchedSince;
    // The longest a step took to show its first change, of the last few
    // that showed one: how long a step that shows none is waited for.
    // Unknown until a step has moved. A program busy once (the steps sent
    // meanwhile drawn late) is waited for longer only for a while.
    // The answer of a step that met the end is left out once that is known
    // (the caller's endInSight, from the next step on): a program answers
    // its end late (an edge's glow, its last lines drawn over two frames),
    // and that answer would draw out every wait for the end it met.
    std::optional<double> respondedIn;
    std::array<double, 4> answers{};
    int answered = 0;
    int answerOf = -1;     // the step (`attempts`) the latest answer was of
    double answerOver = 0; // the answer that one took the place of
    // The caller's: when the frame decided on was taken, where its verdict
    // comes later (the stitcher took a while over it): a step's answer is
    // timed to the frame that showed it, not to the stitcher's work on it,
    // which would make every wait for a step that shows nothing (the end's)
    // as long as the slowest join.
    std::optional<double> frameAt;
    bool changedSinceStep = false;
    bool steppedBack = false; // since the last step was sent
    // The caller's: whether a step can be undone and made smaller.
    bool mayStepBack = true;
    // The caller's: a refused step that cannot be made smaller (one click)
    // went no further than the overlap allows: it is turned back all the
    // same, to see whether the place it left was drawn anew since it joined.
    bool mayLookBack = false;
    // The caller's: a step turned back that still leaves no overlap can be
    // turned back as far again (it went further than its clicks go).
    bool mayStepBackAgain = false;
    // The caller's: the last step that moved went less far than its clicks
    // go elsewhere, so it met the end; a step that then shows nothing is
    // tried again only where the program answers quickly.
    bool endInSight = false;
    // The caller's: the least time from a step (or a step back) to the next.
    double rest = 0;
    // The end showed and nothing moved since: a list that loads more as its
    // end shows is given up to moreWait() seconds from its last change, and
    // a step sent once that wait is over is waited for before the end is
    // the end. kMoreWait where the program has answered promptly (a list
    // loading up to 1.5 s after its end shows); once it has shown it is
    // slow (a step drawn late, or rows loaded late in an earlier wait), as
    // late as its rows came and a margin, or as much longer as its steps
    // are answered late, up to kMoreWaitMost.
    bool waitingForMore = false;
    static constexpr double kMoreWait = 1.5;
    static constexpr double kMoreWaitMost = 2.5;
    static constexpr double kMoreMargin = 0.5;
    double moreWait() const;
    // How late the latest rows came after an end showed, and whether the
    // program is slow of late: a step drawn late (it lays out before it
    // answers), or rows loaded late.
    double loadedAfter = 0;
    bool slow() const;
    // The answer kMoreWait allows for.
    static constexpr double kPromptAnswer = 0.1;
    bool loadsShown = false;           // a load drawn anew before its rows came
    std::optional<double> askedBefore; // the step before the last
    void noteLoad(double after);
    // Between the steps sent while waiting for more, once the program was
    // seen slow: one still laying out the rows it loaded draws the steps
    // sent meanwhile in one go, past the overlap.
    static constexpr double kMoreStepGap = 1;
    // Until then, where the region has not shown a load as it comes: a
    // program laying out the rows it loaded for up to this long.
    static constexpr double kFirstAskGap = 0.75;
    // The step after the wait is left out where the last one went this
    // close to its end.
    static constexpr double kLastStepEarly = 0.05;
    // A step that shows nothing, where steps showed their change before, is
    // the end only this long after it was sent (its retry in between): a
    // program that draws nothing for a while is no end. Bounded, for the
    // end itself is waited as long.
    static constexpr double kBusyWait = 1.2;
    std::optional<double> emptySince; // the first such step since a join
    // The caller's: the processor time the scrolled program has used or
    // waited for, in seconds, where it can be read. A step that shows
    // nothing while its program works (a word processor laying out its
    // pages on a busy machine answers its wheel seconds late, or ends where
    // its layout has got to) is waited for up to kWorkWait seconds from the
    // step, and asked again once the work is done; a program that does
    // nothing with the wheel (an area that cannot scroll, an idle end) is not.
    std::optional<double> programWork;
    std::optional<double> workSince; // at the step that began the wait
    static constexpr double kWorkWait = 6.5;
    static constexpr double kWorking = 0.1; // seconds of work since the step
    // At work: its share of the clock over the last kWorkWindow at least this.
    static constexpr double kWorkShare = 0.1;
    static constexpr double kWorkWindow = 0.4;
    static constexpr double kSlowAnswer = 0.5; // a step's answer this late is a slow program's
    bool working(double now) const;
    // The last full window's share, and where the current window began.
    std::optional<double> workShare;
    std::optional<double> windowAt, windowWork;
    // A wait for the program's work since the step, and the step asked again after it.
    bool waitedOnWork = false;
    bool askedAfterWork = false;
    // Steps sent for more since the last join: the program's work after
    // them is its answer to them, which the wait for more bounds.
    bool askedForMore = false;
    // The caller's: the frame differs from the one taken before it, though
    // nothing new joined (a busy bar, a spinner). A program that draws on
    // in most frames since the step is animating, not kept from the wheel.
    bool viewChanged = false;
    // The caller's: the program's window changed outside the region since
    // the frame before (an edge's glow at its end, below a region at its
    // top). A program that draws there is not held at work either.
    bool drawnElsewhere = false;
    int framesStill = 0, framesDrawn = 0; // since the step
    int framesDrawnElsewhere = 0;         // of framesStill
    // The first frame drawn anew since the step that met the end (a thumb
    // shortened as rows loaded below the view): the wait for more runs from it.
    std::optional<double> drawnAnewAt;
    // The caller's: the frame drawn anew looks as one already seen since the
    // last join. What was drawn went back (a caret's blink, a flash, a clock
    // of two looks): nothing loaded, and the wait for more runs from the last
    // change again.
    bool drawnBack = false;
    // The caller's: what was drawn anew is a small box where the wheel
    // turns, the pointer resting there (a tooltip shown, an item lit under
    // it): the pointer's doing, no load, and the wait for more goes on from
    // where it ran.
    bool drawnAtPointer = false;
    int backsSinceJoin = 0;
    // Rows at the end changed without a scroll: the list may have grown, so
    // the end is tried once more, a few times at most before a join (a
    // clock in a status bar changes too).
    void endChanged(double now);
    int endChanges = 0;

    // The caller's: the frame shows a picture's placeholder in rows the next
    // step takes out of view, on a page seen to draw its pictures late: the
    // step waits for it to be drawn (the caller bounds how long).
    bool pictureDue = false;

    // The caller's: the frame decided on is the same as the one taken before
    // it, so the view stood still between them: a join of it needs no
    // further still frame before the next step.
    bool frameSettled = false;
    // The caller's, for a join: the view moved since the frame joined last,
    // not only rows at its foot changed (a list loading on, an edge redrawn).
    bool frameMoved = true;
    // The caller's, for a join: it took only pictures the page drew where
    // the view stood (no rows added).
    bool drawnInPlace = false;
    // Whether the frame just taken is kept from the stitcher: a step is out
    // on a wheel seen to coast on after its clicks (GTK's kinetic scrolling),
    // and the view still moves, so that only the frame where it came to rest
    // is joined and the step's move counts in full. `sameAsLast`: it is the
    // same as the frame taken before it; `moved`: most of its rows changed
    // since that one (a scroll, not a caret or a row loaded in place). Up
    // to kSettleWait from the step: content that never stands still is
    // joined as it comes. Elsewhere every frame goes on at once: a program
    // that draws a step in one go, and a list that loads rows at its end
    // just after, are joined frame by frame.
    bool holds(bool sameAsLast, bool moved, double now);
    // A frame of the step kept from the stitcher (drawn in part so far): it
    // is the step's answer all the same, timed when it came, not when a
    // whole frame joined.
    void stepShowed(double now) { noteChange(now, now); }
    static constexpr double kSettleWait = 3;
    // The view went on moving this long from its first change after a step.
    static constexpr double kCoastSeen = 0.3;
    bool coasts = false;
    std::optional<double> movingSince;
    // A frame of the step was joined, and the view was seen moving after it.
    bool joinedOnTheWay = false;
    int joinedHeight = 0;          // the image's, at its tallest join
    bool joinedAfterAStep = false; // a step has moved the view: rows came in

    Decision decide(const ScrollStitchResult &result, double now);
    // Timed afresh (a pause, Manual and back, the panel moved off the
    // area), with what was seen of the wheel kept: it still coasts.
    void restart();

  private:
    // A change after a step: the program's answer time, from its first
    // change, to when the frame that showed it was taken.
    // `scrolled`: the view moved (only then is it the step's answer).
    void noteChange(double now, double takenAt, bool scrolled = true);
    void leaveOutEndAnswer();
};

} // namespace tessaron
