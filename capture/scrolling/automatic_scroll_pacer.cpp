#include "capture/scrolling/automatic_scroll_pacer.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaron {

bool sameFrame(const QRectF &a, const QRectF &b) {
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1 && std::abs(a.width() - b.width()) <= 1 &&
           std::abs(a.height() - b.height()) <= 1;
}

AutomaticScrollTargetLock::Status
AutomaticScrollTargetLock::evaluate(std::optional<qint64> frontPID, qint64 pid,
                                    const std::optional<ScrollWindowTarget> &current) {
    if (!frontPID || *frontPID != pid) return Status::inactive;
    if (!current) return Status::obscured;
    if (expectedWindowID && current->id != *expectedWindowID) return Status::differentWindow;
    if (!target) {
        target = current;
        return Status::ready;
    }
    if (current->id != target->id) return Status::differentWindow;
    return sameFrame(target->bounds, current->bounds) ? Status::ready : Status::moved;
}

QString AutomaticScrollTargetLock::message(Status status) {
    switch (status) {
    case Status::ready:
        return {};
    case Status::inactive:
        return L10n::capture(CaptureUIKey::scroll_sourceBackground);
    case Status::obscured:
        return L10n::capture(CaptureUIKey::scroll_obscured);
    case Status::differentWindow:
        return L10n::capture(CaptureUIKey::scroll_windowChanged);
    case Status::moved:
        return L10n::capture(CaptureUIKey::scroll_geometryChanged);
    }
    return {};
}

void AutomaticScrollPacer::endChanged(double now) {
    if (!sentAt || endChanges >= 3) return;
    ++endChanges;
    // As after a join: the next still frame sends a step.
    lastChange = now;
    accepted = true;
    emptyAttempts = 0;
    emptySince.reset();
    waitingForMore = false;
    waitedOnWork = askedAfterWork = askedForMore = false;
}

bool AutomaticScrollPacer::working(double now) const {
    if (!sentAt || !programWork || !workSince) return false;
    const double since = emptySince.value_or(*sentAt);
    const double used = *programWork - *workSince;
    // Drawing on in most frames since the step, in the region or beside it,
    // it animates (an edge's glow as its end is pushed, a busy bar): a
    // program laying out holds its window still meanwhile.
    const int drawing = framesDrawn + framesDrawnElsewhere;
    if (used < kWorking || now - since >= kWorkWait || drawing > framesStill - framesDrawnElsewhere) return false;
    // Not the work it did once, long ago in the wait: its share of late.
    const double share = workShare.value_or(used / std::max(now - since, kWorkWindow));
    return share >= kWorkShare;
}

bool AutomaticScrollPacer::slow() const {
    return (respondedIn && *respondedIn >= kSlowAnswer) || loadedAfter + kMoreMargin > kMoreWait;
}

double AutomaticScrollPacer::moreWait() const {
    // A step answered late takes as much longer to bring the rows a list
    // loaded. Of late: a program slow once on a busy machine is prompt again.
    const double late = respondedIn && *respondedIn >= kSlowAnswer ? *respondedIn - kPromptAnswer : 0;
    const double wait = std::max(loadedAfter + kMoreMargin, kMoreWait + late);
    // In tenths, as the panel says it.
    return std::clamp(std::ceil(wait * 10 - 1e-6) / 10, kMoreWait, kMoreWaitMost);
}

void AutomaticScrollPacer::noteLoad(double after) {
    loadedAfter = after;
}

void AutomaticScrollPacer::noteChange(double now, double takenAt, bool scrolled) {
    lastChange = now;
    if (sentAt && !changedSinceStep && scrolled) {
        changedSinceStep = true;
        double &slot = answers[std::size_t(answered++ % int(answers.size()))];
        answerOver = std::exchange(slot, std::max(0.0, takenAt - *sentAt));
        answerOf = attempts;
        respondedIn = *std::max_element(answers.begin(), answers.begin() + std::min(answered, int(answers.size())));
    }
}

void AutomaticScrollPacer::leaveOutEndAnswer() {
    // Only the step just before this one, and never the only answer: a
    // program whose first step met the end has told nothing else.
    if (!endInSight || answerOf < 0 || answerOf != attempts - 1 || answered < 2) return;
    answerOf = -1;
    answers[std::size_t(--answered % int(answers.size()))] = answerOver;
    respondedIn = *std::max_element(answers.begin(), answers.begin() + std::min(answered, int(answers.size())));
}

bool AutomaticScrollPacer::holds(bool sameAsLast, bool moved, double now) {
    if (!moved) {
        movingSince.reset();
    } else if (!movingSince) {
        movingSince = now;
    } else if (sentAt && *movingSince >= *sentAt && now - *movingSince >= kCoastSeen) {
        coasts = true;
    }
    // Only a view on its way: rows that change where it stands (an edge's
    // glow past the end, a scroll bar fading) leave it where it came to rest.
    if (!coasts || !sentAt || sameAsLast || !moved || now - *sentAt >= kSettleWait) return false;
    // The step's answer is its first change, though the frame waits.
    noteChange(now, now);
    // A frame of this step joined already went on moving: it was taken on
    // the way, and the view may run on past the overlap.
    if (accepted) joinedOnTheWay = true;
    return true;
}

void AutomaticScrollPacer::restart() {
    const bool coasting = coasts;
    *this = {};
    coasts = coasting;
}

AutomaticScrollPacer::Decision AutomaticScrollPacer::decide(const ScrollStitchResult &result, double now) {
    using Kind = ScrollStitchResult::Kind;
    const auto send = [&] {
        ++attempts;
        // A retry goes on with the wait the step began.
        if (!emptySince) workSince = programWork;
        // The program's share of the clock is measured from the step.
        if (!emptySince) {
            framesStill = framesDrawn = framesDrawnElsewhere = 0;
            drawnAnewAt.reset();
        }
        windowAt = now;
        windowWork = programWork;
        workShare.reset();
        askedBefore = sentAt;
        sentAt = now;
        accepted = false;
        unchanged = 0;
        changedSinceStep = false;
        steppedBack = false;
        waitingForMore = false;
        joinedOnTheWay = false;
        return Decision{Decision::Kind::scroll, {}};
    };
    // Rows a list loads below its end move nothing in sight by themselves (a
    // browser's page stands at its old end until the wheel turns again): while
    // the wait for more lasts, each step that showed nothing is followed by
    // another, and the panel still says what it waits for. Only once a step
    // has brought rows in: an area that does not scroll, where a spinner or a
    // busy bar is all that changes, is no list's end.
    const auto askForMore = [&] {
        const Decision step = send();
        waitingForMore = true;
        askedForMore = true;
        return step;
    };
    const auto stop = [](CaptureUIKey key) { return Decision{Decision::Kind::stop, L10n::capture(key)}; };
    const Decision wait{Decision::Kind::wait, {}};
    const auto changed = [&] { noteChange(now, frameAt.value_or(now)); };
    if (!startedAt) startedAt = now;
    leaveOutEndAnswer();
    if (programWork) {
        if (!windowAt || *programWork < *windowWork) {
            windowAt = now;
            windowWork = programWork;
        } else if (now - *windowAt >= kWorkWindow) {
            workShare = (*programWork - *windowWork) / (now - *windowAt);
            windowAt = now;
            windowWork = programWork;
        }
    }
    // Time alone bounds a capture: a short region takes many small steps.
    if (now - *startedAt >= 180) return stop(CaptureUIKey::scroll_timeLimit);
    // A join that added no rows, of a frame whose view stood where it stood
    // (an edge redrawn past the end): the step showed nothing.
    // Nor are pictures drawn where the view stood before the step showed:
    // taken for its answer, they would send the next step while this one is
    // on its way, and the two together take out rows that the wait for
    // pictures never saw leave.
    const bool nothingAdded = result.kind == Kind::joined && sentAt && (!frameMoved || (drawnInPlace && !accepted)) &&
                              result.height <= joinedHeight;
    if (result.kind == Kind::joined) joinedHeight = std::max(joinedHeight, result.height);
    const Kind kind = nothingAdded ? Kind::unchanged : result.kind;
    if (kind != Kind::unchanged) waitingForMore = false;
    switch (kind) {
    case Kind::joined:
        // Rows that came only after the end showed and was asked again: a
        // list that loaded them, as late as that. Its next end is waited
        // for as long, and a margin.
        if (sentAt && emptyAttempts > 0 && frameMoved) {
            // Loaded after the step before showed nothing, or as the region
            // showed it: not as late as the step that found it was sent.
            noteLoad(drawnAnewAt.value_or(askedBefore.value_or(*sentAt)) - lastChange);
            // The region showed the load before its rows came (the thumb).
            if (drawnAnewAt) loadsShown = true;
        }
        if (sentAt) joinedAfterAStep = true;
        unmatchedSince.reset();
        accepted = true;
        unchanged = 0;
        emptyAttempts = 0;
        emptySince.reset();
        backsSinceJoin = 0;
        endChanges = 0;
        joinedOnTheWay = false;
        waitedOnWork = askedAfterWork = askedForMore = false;
        // Rows that came where the view stood (a list loading on, an edge
        // redrawn) are no answer to the wheel: the next step's wait would
        // be as long as they took.
        noteChange(now, frameAt.value_or(now), frameMoved);
        if (!sentAt) return send();
        // The view stood still over the two frames: the next step is due.
        if (frameSettled && !pictureDue && now - *sentAt >= std::max(0.15, rest)) return send();
        return wait;
    case Kind::waiting: {
        unchanged = 0;
        changed();
        if (unmatchedSince) return now - *unmatchedSince >= 3 ? stop(CaptureUIKey::scroll_noJoin) : wait;
        // Timed to the frame that showed it: a stitcher starved of the
        // processor takes seconds over one frame, which is no motion seen.
        const double base = sentAt.value_or(*startedAt);
        return frameAt.value_or(now) - base > 8 ? stop(CaptureUIKey::scroll_animated) : wait;
    }
    case Kind::unchanged: {
        unmatchedSince.reset();
        ++unchanged;
        ++(viewChanged ? framesDrawn : framesStill);
        if (!viewChanged && drawnElsewhere) ++framesDrawnElsewhere;
        if (drawnBack) drawnAnewAt.reset();
        if (viewChanged && !drawnBack && !drawnAtPointer && sentAt && !drawnAnewAt) drawnAnewAt = now;
        if (!sentAt) return send();
        // The content held still for a frame after the step's last change.
        if (accepted && !pictureDue && now - lastChange >= 0.05 && now - *sentAt >= std::max(0.15, rest)) return send();
        if (accepted) return wait;
        // A step that shows nothing: waited for three times as long as steps
        // took to show their first change here (frames come at a steady
        // pace, a little late at times), and retried once. After a step
        // that fell short, where that wait is shorter than a program may be
        // busy (a word processor laying out its pages shows nothing for a
        // while, as the end does): a slower program has waited as long. Before
        // any step has shown one, as long as a program takes at most to answer.
        const double emptyWait = respondedIn ? std::clamp(3 * *respondedIn, 0.3, 2.5) - 0.03 : 0.5;
        // Once retried, or where the last step met the end, the steps that
        // ask for more go at most kMoreStepGap apart: one step answered late
        // (rows it loaded laid out first) would leave the whole wait for
        // more without a step.
        const bool asksForMore = respondedIn && joinedAfterAStep;
        const double bound = moreWait();
        // Steps sent while a program lays out what it loaded are drawn in
        // one go, past the overlap: they go a gap apart, a wide one once the
        // program was seen slow or has just shown rows loaded below. Where
        // the region shows a load as it comes, asked as often as it answers
        // until it does.
        // Drawn anew in most frames since the step, the view animates (a glow
        // as its end is pushed, in looks of its own): rows loaded below it
        // change it once, so it shows no load.
        const bool animates = framesDrawn > framesStill + 2;
        const bool loadShown = drawnAnewAt && !animates;
        const bool askedSinceShown = loadShown && *sentAt >= *drawnAnewAt;
        const double gap = askedSinceShown || slow() ? kMoreStepGap
                           : loadShown               ? std::min(emptyWait, kFirstAskGap)
                           : loadsShown              ? emptyWait
                                                     : std::max(emptyWait, kFirstAskGap);
        const bool spaced = gap >= kFirstAskGap;
        const double stepWait =
            (emptyAttempts > 0 || endInSight) && asksForMore ? std::min(emptyWait, kMoreStepGap) : emptyWait;
        if (now - lastChange < 0.05 || now - *sentAt < stepWait) return wait;
        // The program still at work since the step: it may not have taken
        // the wheel yet, and more clicks would only pile up. Its retry is
        // held too where it has not answered yet, or answers slowly (past a
        // short region before a click is measured); one that answers at
        // once is retried as ever.
        const bool holdsRetry = !respondedIn || *respondedIn >= kSlowAnswer;
        // The end is held for the program's work once: a quick one asked
        // again once its work stopped, or asked for more, has taken the
        // wheel, and its work now is its answer to it (the wheel pushed
        // at its end: a message, a glow redrawn).
        const bool heldOnce = askedForMore || (askedAfterWork && !holdsRetry);
        if ((emptyAttempts > 0 || holdsRetry) && !heldOnce && working(now)) {
            waitedOnWork = true;
            return wait;
        }
        // At work all the while the panel said it would wait: the end.
        if (waitedOnWork && now - emptySince.value_or(*sentAt) >= kWorkWait) {
            ++emptyAttempts;
            return stop(CaptureUIKey::scroll_bottom);
        }
        if (emptyAttempts == 0 && (!endInSight || emptyWait < kBusyWait)) {
            ++emptyAttempts;
            emptySince = *sentAt;
            askedAfterWork = waitedOnWork;
            return send();
        }
        // The end, unless the list loads more as it shows, or the program
        // is still busy with the first step that showed nothing: waited for.
        const bool busy = respondedIn && emptySince && now - *emptySince < kBusyWait;
        const double moreFrom = animates ? lastChange : std::max(lastChange, drawnAnewAt.value_or(lastChange));
        // The wait for more is over: rows that loaded just before its end
        // come with one more step, sent after it, though the program may
        // still be busy with the first step that showed nothing.
        const bool lastStepDue = asksForMore && now - moreFrom >= bound && *sentAt < moreFrom + bound - kLastStepEarly;
        if (lastStepDue) return now - *sentAt < std::min(gap, kMoreStepGap) ? wait : askForMore();
        if (now - moreFrom < bound || busy) {
            waitingForMore = now - moreFrom < bound;
            if (!waitingForMore || !asksForMore) return wait;
            // None just before the wait ends: the step after it would follow too soon.
            if (now - *sentAt < gap || (spaced && moreFrom + bound - now < gap)) return wait;
            return askForMore();
        }
        // The program worked through the wait and has stopped: asked once
        // more, now that it had time to take the wheel.
        if (waitedOnWork && !askedAfterWork) {
            askedAfterWork = true;
            ++emptyAttempts;
            return send();
        }
        // Its wait for the step's answer outlasted the wait for more (a
        // browser slow to answer once it lays out rows it loaded): the step
        // that met the end was not tried again, yet the view was drawn anew
        // since (a scroll bar's thumb shortened as rows loaded below it).
        // One more step tells.
        if (emptyAttempts == 0 && respondedIn && joinedAfterAStep && framesDrawn > 0) {
            ++emptyAttempts;
            emptySince = *sentAt;
            return askForMore();
        }
        ++emptyAttempts;
        return stop(CaptureUIKey::scroll_bottom);
    }
    case Kind::noJoin:
        if (!unmatchedSince) unmatchedSince = now;
        unchanged = 0;
        changed();
        // A frame of this step joined already: its rows are in the image, and
        // turning it back would leave the content above them. What changed
        // since (the program drew the same place anew) is no step's doing:
        // the next step goes on from the joined frame. Not where the view
        // went on moving from it: the step's coasting carried it past the
        // overlap, and the step is turned back and taken again.
        if (sentAt && accepted && !steppedBack && !(joinedOnTheWay && mayStepBack)) {
            if (now - *sentAt < std::max(0.4, rest)) return wait;
            return send();
        }
        // Moved past the overlap: back once, then a smaller step. Or back
        // to the place it left, which may have been drawn anew.
        if (sentAt && !steppedBack && (mayStepBack || mayLookBack) && backsSinceJoin < 4) {
            steppedBack = true;
            ++backsSinceJoin;
            unmatchedSince.reset();
            accepted = true; // the next still frame sends the smaller step
            sentAt = now;
            return Decision{Decision::Kind::back, {}};
        }
        // Still no join once the step back settled. Where the wheel went
        // even so far, the step went further than its clicks (a wheel turned
        // faster once): turned back as far again. Else it turned back further
        // than it went (a wheel that speeds up either way): the smaller step
        // down is sent all the same.
        if (sentAt && steppedBack && now - *sentAt >= std::max(0.4, rest)) {
            unmatchedSince.reset();
            if (mayStepBackAgain && backsSinceJoin < 4) {
                ++backsSinceJoin;
                accepted = true;
                sentAt = now;
                return Decision{Decision::Kind::back, {}};
            }
            return send();
        }
        return now - *unmatchedSince >= 3 ? stop(CaptureUIKey::scroll_noJoin) : wait;
    case Kind::heightLimit:
    case Kind::memoryLimit:
    case Kind::invalidFrame:
        return wait;
    }
    return wait;
}

} // namespace tessaron
