#pragma once

// A scrolling capture: one region of one screen is grabbed while the content
// under it scrolls (by hand, or by the session in automatic mode), and the
// frames are stitched into one tall image shown in a result window. At most
// one session runs; other captures cancel it first. In a Wayland session the
// frames come from the portal's screen cast, and the session scrolls where
// the compositor offers synthetic input.

#include "analytics/analytics_event.h"
#include "capture/scrolling/automatic_scroll_pacer.h"
#include "capture/scrolling/scroll_drawn_late.h"
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/stitch_record.h"
#include "core/error.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/localized_failure.h"
#include "platform/wayland/compositor_windows.h"

#include <QFuture>
#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QScreen;
class QThreadPool;
class QWidget;

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

class AnalyticsOperation;
class EscapeEndsWait;
class AlertHold;

class ScrollingCaptureError : public Error, public LocalizedError {
  public:
    enum Case {
        displayChanged = 1,
        invalidRegion,
        screenCastFailed,
        screenCastMissing,  // no portal offers screen casts
        screenCastRefused,  // the user or the desktop said no
        screenCastNoAnswer, // the portal did not answer in time
        pipeWireMissing,    // nothing carries the cast's frames
    };
    explicit ScrollingCaptureError(Case c);
    std::optional<QString> errorDescription() const override;
};

// Grabs single frames of the region, in device pixels.
class ScrollingFrameSource {
  public:
    using Ready = std::function<void(std::exception_ptr failure)>;
    virtual ~ScrollingFrameSource() = default;
    // Gets the source ready for its first frame: `ready` runs once with the
    // failure (null when ready), never after the source is gone. A source
    // that waits on another process (the portal's screen cast) answers later,
    // on the main thread, and calls `waitingLong` when the wait lasts.
    virtual void prepare(Ready ready, std::function<void()> waitingLong) {
        (void)waitingLong;
        ready(nullptr);
    }
    virtual QImage capture() = 0; // throws
    // Whether the newest frame shows `window` (a window of ours, as it last
    // drew itself, in device pixels) over the region or `margin` pixels
    // beyond it: where the source sees the whole screen, and the compositor
    // placed the window itself.
    virtual bool shows(const QImage &window, const QMargins &margin) {
        (void)window;
        (void)margin;
        return false;
    }
    // Whether the frames hold the windows above the region as the screen
    // shows them, ours included, at the place this program put them.
    virtual bool holdsWindowsAbove() const { return false; }
};

// The region of a screen; every frame fails once the screen's geometry or
// scale changed. With a compositing manager the source window's own pixels
// are read (windows over it, ours included, are left out); without one the
// screen's pixels under the region.
class ScreenRegionSource : public ScrollingFrameSource {
  public:
    // Throws displayChanged.
    ScreenRegionSource(platform::ScreenSource &source, QScreen *screen, const QRect &rect,
                       std::optional<quint32> windowID = std::nullopt);
    QImage capture() override;
    bool holdsWindowsAbove() const override;

  private:
    QImage windowPixels(const QRect &pixels) const;

    platform::ScreenSource &source_;
    std::optional<quint32> windowID_;
    QString screenName_;
    QRect rect_; // screen-local
    QRect originalGeometry_;
    qreal originalScale_;
};

// How far the content moved up from `before` to `after`, in pixels: two
// pictures of one place of the screen, the same size, `masked` (in their
// pixels: our panel) left out of both, and the columns at either edge (a
// scroll bar). The least move that every row they still share fits; none
// where none fits or they share too little to tell.
std::optional<int> contentMove(const QImage &before, const QImage &after, const QRect &masked = {});

// Whether the view moved from `before` to `after`: any row of their upper
// half differs, `masked` (in their pixels: our panel) left out. A join of a
// frame whose view stood, that added no rows, is no answer to a step.
bool viewMoved(const QImage &before, const QImage &after, const QRect &masked = {});

// Whether all that differs from `before` to `after` is a small box at
// `pointer` (in their pixels, where the wheel turns and the pointer rests
// between steps): a tooltip shown or hidden there, an item lit under it.
// `scale`: device pixels to a unit, for how far from the pointer a tooltip
// stands. False where nothing differs, or where the two differ in size.
bool drawnAtPointer(const QImage &before, const QImage &after, const QPoint &pointer, qreal scale = 1,
                    const QRect &masked = {});

// How far a click moved the content of the region from `before` to `after`
// (the last joined frame and the refused one): the move the rows tell, else
// the whole height where the rows of `after` are none of those of `before`
// (the content went past the region), else none: rows that are still there
// but fit no one move (alike, edited) tell nothing of how far it went.
std::optional<int> regionClickMove(const QImage &before, const QImage &after);

// The rows that stood still from `before` to `after` at their top and foot
// (toolbars, column titles, a status bar), in pixels, where rows between
// them changed: 0 where the two are the same or not alike in size.
int standingRows(const QImage &before, const QImage &after);

// Scrolls the source window with wheel events at the region's centre, after
// checking that it is still the frontmost, same and uncovered window.
class AutomaticScrollDriver {
  public:
    struct Surface {
        quint32 id = 0;
        std::optional<qint64> pid;
        QRect bounds;
        int level = 0;
    };
    // Front to back; this application's click-through windows left out.
    std::function<std::vector<Surface>()> readSurfaces;
    std::function<std::optional<qint64>()> readFrontPID;
    // Posts one wheel step down at the point (up for clicks below 0), the
    // modifiers held; false when it could not be sent.
    std::function<bool(const QPoint &point, int clicks, Qt::KeyboardModifiers modifiers)> postWheel;
    // Whether the wheel turns up as well, so that a step can be undone.
    std::function<bool()> turnsBack;

    // Reads and scrolls through `screen` unless the four are replaced.
    AutomaticScrollDriver(platform::ScreenSource &screen, qint64 pid, const QRect &globalRect,
                          std::optional<quint32> windowID);
    // Its wheel reads restPoint through `this`.
    AutomaticScrollDriver(const AutomaticScrollDriver &) = delete;
    AutomaticScrollDriver &operator=(const AutomaticScrollDriver &) = delete;
    AutomaticScrollTargetLock::Status readiness();
    // Moves the pointer to where the wheel turns, with no click, before the
    // first frame: the program drops what the pointer showed where it rested
    // (a tooltip, a lit button) then, not with the first step, whose frame
    // would differ from the first by more than the scroll. Only where the
    // frames never hold the pointer (the X server's pixels).
    bool placePointer();
    // Null when the step was posted or dropped; else why scrolling cannot go on.
    std::optional<QString> scroll(const std::function<bool()> &stillWanted);

    // What the stitched image has grown to, and the frame's height, both in
    // device pixels: what the last step's clicks moved tells how far one
    // click goes in this program. `fixedRows`: the rows of the frame that
    // stood still at the last join (toolbars, a ruler, a status bar), which
    // a step's move must leave out.
    void noteProgress(int stitchedHeight, int frameHeight, int fixedRows = 0, int overlap = 0);
    // A join's standing tip (a sheet's row number), as the stitcher's
    // tipReach(): the steps go no further while the joins show one.
    void noteTip(std::optional<int> reach);
    // Off: every step is the step's distance at about 50 pixels a click (the
    // benchmark's peer).
    bool learnsClickDistance = true;
    // Off where the screen source tells no windows (a Wayland session): the
    // wheel turns over the region without a check of the window there.
    bool seesWindows = true;
    // Where the pointer goes after each step, off the region (the panel):
    // some compositors draw it into the frames.
    std::optional<QPoint> restPoint;

    const QPoint &point() const { return point_; }
    int step() const { return step_; }
    // Wheel clicks of one step. The first is one click, whose move tells
    // how far a click goes in this program (one line in a pager, 120 pixels
    // in chromium, 14 lines in some terminals); then as many clicks as cover
    // the frame but for the overlap the stitcher needs, at most as many as
    // last joined after a step went too far.
    int clicks() const;
    // Undoes the last step, whose move left no overlap, and makes the next
    // ones smaller; false when it was one click or cannot be undone. The
    // wheel turns back where it turned, with no look at the desktop's
    // windows: a Wayland desktop shows none.
    bool stepBack();
    bool canStepBack() const;
    // The step turned back still leaves no overlap, on a wheel whose clicks
    // went even so far: that step went further than its clicks go (the
    // wheel turned faster once, and back at its usual pace), and is turned
    // back as far once more, a few times at most before a join.
    bool stepBackAgain();
    bool canStepBackAgain() const;
    // The last step, one click, was refused though a click leaves the
    // overlap: turned back to the place it left, which the program may have
    // drawn anew since it joined (takenAgain() then sends it again).
    bool canLookBack() const;
    bool lookBack();
    // The step turned back was refused for what the program drew after the
    // last join, not for how far it went: the view was taken again where it
    // joined, the limits the step back set are lifted, and the next step
    // goes as far as the refused one.
    void takenAgain();
    // The last step that moved went less far than its clicks did before:
    // it met the end of the content. Not where the program drew a step late
    // before: that short step may be one still to come.
    bool metTheEnd() const { return metTheEnd_ && !drawsLate_; }
    // Clicks of the last step sent (0 once it was undone).
    int lastClicks() const { return sentClicks_; }
    // One click was seen to go further than the frame leaves for an overlap.
    bool clickMayPassTheOverlap() const;
    // Why the panel says a click goes too far: past the area itself, or
    // short of it but past its overlap (a process monitor's list under
    // meters that fill most of a short region).
    CaptureUIKey clickTooFarKey() const;
    // The wheel's clicks go with Shift held: a plain click went past the
    // region, and one with Shift (a line in some terminals) was measured
    // to move the content down within it. Shift is tried once, after the
    // plain click is turned back, and never where a plain click joins:
    // GTK and Qt programs scroll sideways or a page with it.
    bool withShift() const { return shift_ == Shift::kept; }
    // Whether a step has shown how far one click goes.
    bool clickMeasured() const { return pixelsPerClick_.has_value(); }
    std::optional<double> pixelsPerClick() const { return pixelsPerClick_; }
    // How far one click moved the content where the frame after it could
    // not be joined: seen in the window's column over the region, or in the
    // two frames themselves. `fixedRows`: the rows of the two frames that
    // stood still meanwhile, where they tell; the click then goes too far
    // for the part between them.
    void noteClickMoved(int pixels, int fixedRows = 0);
    // The locked window's bounds, once a step found it.
    std::optional<QRect> windowBounds() const;
    // The least time from one step to the next, in seconds: a wheel that
    // goes further per click the closer its clicks come (emacs's progressive
    // speed counts clicks within its double-click time, across steps too)
    // starts from one click's distance again after a rest, so that a step
    // goes as far as the same clicks went before and a step back returns.
    // Only where clicks a few pixels apart did not keep it from speeding up.
    // A step that fell short of what its clicks move elsewhere, before the
    // end: a program slow to draw (a word processor at a page's edge) shows
    // its last clicks late, and a short rest lets them land in its frames.
    double restBetweenSteps() const {
        if (accelerates_ || (apart_ && !apartShown_)) return 0.6;
        return fallingShort() ? 0.4 : 0;
    }
    // Each click goes on its own, a few pixels from the one before: a
    // program that counts clicks as one burst only where they come at the
    // same place (emacs's double-click fuzz) then goes one click's distance
    // for every click. Taken up once a step went well further per click.
    bool clicksApart() const { return apart_; }
    // What the image has grown to since the last step: whether the wheel
    // speeds up is seen as soon as the step shows, before the next is due.
    void notePace(int stitchedHeight);
    // The frame taken after a step back stood as the joined one: the view
    // is back where it joined, no rows left over.
    void noteBackWhereJoined();
    // How far the steps since the last join should have moved the content,
    // in device pixels: known where every step so far went the same
    // distance per click, whatever its clicks (a wheel that does not speed up).
    // Where a click goes a fraction of a pixel further than whole pixels
    // (lines placed each by its own rounding), the move is the mean per
    // click times the clicks, within expectedMoveSlack() rows either way.
    std::optional<int> expectedMove() const;
    // How many rows either way the expected move may be off: 0 where every
    // click went the same whole pixels over steps of far more clicks than
    // the move's, so that no fraction of a pixel a click can hide in them.
    int expectedMoveSlack() const;

  private:
    std::optional<ScrollWindowTarget> currentTarget(const std::vector<Surface> &surfaces) const;
    // The last step was one plain click that went past the region, and the
    // screen can hold Shift while the wheel turns: worth one try.
    bool shiftMayHelp() const;
    // What the steps so far said of the wheel, forgotten: a wheel with Shift
    // held goes its own distance.
    void forgetWheel();
    // The moves the steps so far measured, forgotten with the limits drawn
    // from them.
    void forgetMoves();
    // Turns the wheel `clicks` times (up below 0), each click apart where
    // the clicks go apart.
    bool turn(int clicks);
    // Every step that moved went as far per click, give or take a toolkit's rounding.
    bool evenWheel() const;
    // The least a step of `clicks` should move: what as many clicks or fewer
    // moved at the least, in proportion, less a sixth of a click. Not the
    // most: a program that places its view on a grid of rows (a word
    // processor's 8 pixels) goes a row further or shorter now and then.
    double leastMove(int clicks) const;
    // The step makes up for the short one just before it: the two went as far
    // as their clicks go together, as where a program drew the last click of
    // a step late. No faster wheel, nor what its clicks move.
    bool catchesUp(int moved) const;
    // The step sent, as far as its frames showed it, falls short.
    bool fallingShort() const;
    // Steps since the last join showed nothing where clicks move, and the
    // program drew them all at once with the last: it was busy a while
    // (a word processor laying out its pages).
    bool drawnTogether() const;
    // The farthest a step may move the content: what the frame leaves of an
    // overlap, and where its fixed bars are tall, what the part between them
    // leaves of the overlap the stitcher needs, with a margin.
    double reach() const;
    // How far apart clicks go: more than a double click's fuzz (3 pixels in
    // emacs, 5 in GTK).
    static constexpr int kApart = 8;

    platform::ScreenSource &screen_;
    qint64 pid_;
    QPoint point_;
    QRect region_;
    int step_;
    AutomaticScrollTargetLock lock_;
    int stitchedHeight_ = 0;
    int frameHeight_ = 0;
    // The fixed rows of the last joins, the least of them counting: a join
    // over blank rows takes them for a bar at times.
    std::array<int, 3> fixedSeen_{};
    int fixedJoins_ = 0;
    std::optional<int> tipReach_;
    int joinsWithoutTip_ = 0;
    int refusedFixed_ = 0; // rows that stood still over a refused one-click step
    // The overlap the stitcher needs for the frame at hand, as it last told
    // (ScrollStitcher::leastOverlap); 0: not told, its usual rule.
    int overlap_ = 0;
    int leastOverlap() const;
    // The fixed rows the steps must leave: the least the last joins showed,
    // else what stood still over a refused click.
    int fixedRows() const;
    int sentClicks_ = 0;
    int heightAtStep_ = 0;
    int clicksSinceJoin_ = 0; // net, steps back taken off
    // What the last step that moved went per click: a wheel that speeds up
    // (emacs's progressive speed, a kinetic wheel) goes further per click
    // the more clicks come at once, so each step is measured anew.
    std::optional<double> pixelsPerClick_;
    std::map<int, int> movedBy_; // clicks of a step: the most such a step moved
    std::map<int, int> leastBy_; // the least, of steps that did not meet the end
    // Of those steps, by their clicks: how often each move came.
    std::map<int, std::map<int, int>> movesBy_;
    int measuredClicks_ = 0; // of all those steps
    int measuredMoved_ = 0;
    std::optional<int> clickLimit_;   // fewer than a step that went too far
    std::optional<int> nextLimit_;    // the one step after it: smaller still
    int stepsAtLimit_ = 0;            // joined since, at the limit
    std::map<int, int> overshotWith_; // clicks of a step: how often it went too far
    std::optional<int> ceiling_;      // the limit is lifted no higher
    int emptySteps_ = 0;              // in a row that moved nothing, before any moved
    int unshownSteps_ = 0;            // since the last join that showed nothing, after some moved
    bool metTheEnd_ = false;
    bool accelerates_ = false; // a step went further per click than the one before
    bool apart_ = false;       // clicks sent one by one, each a few pixels from the last
    bool offset_ = false;      // the next click apart goes beside the point
    int stepsSent_ = 0;
    int apartSince_ = 0;                  // the last step sent before the clicks went apart
    bool apartShown_ = false;             // a step apart went as far per click as one click alone
    int judged_ = -1;                     // the step whose pace was judged
    std::optional<double> leastPerClick_; // the least a step moved per click
    std::optional<int> backedClicks_;     // the clicks of the step last turned back, until a join
    int mostBacked_ = 0;                  // the most clicks of a step turned back, until a join
    // After a step turned back, the rows the view may stand below the joined
    // frame: its clicks went as far as those clicks ever did, and back as
    // little, plus a few rows of rounding. 0: not known.
    int backSpread_ = 0;
    // A step of as many clicks joined, and went no further than the frame
    // leaves of an overlap: such a step turned back was refused for what its
    // frame held, not for its distance.
    bool joinedWithin(int clicks) const;
    int backsAgain_ = 0;  // turned back as far again since, until a join
    int shownHeight_ = 0; // what the image grew to since the step, as its frames joined
    // The last step fell short, before the end: its number, clicks and move.
    struct Short {
        int step = 0, clicks = 0, moved = 0;
    };
    std::optional<Short> short_;
    // A step made up for a short one: the program draws clicks late at times,
    // so what the clicks moved places no frame.
    bool drawsLate_ = false;
    // due: the plain click was turned back, the next goes with Shift; sent:
    // that click is out; refused: it moved nothing, or left no overlap.
    enum class Shift { untried, due, sent, kept, refused };
    Shift shift_ = Shift::untried;
    // What the last step back changed, for takenAgain().
    struct BeforeBack {
        std::optional<int> clickLimit, nextLimit, ceiling;
        int stepsAtLimit = 0;
        std::map<int, int> overshotWith;
        Shift shift = Shift::untried;
        int clicks = 0;
    };
    std::optional<BeforeBack> beforeBack_;
};

class ScrollingSession : public QObject {
    Q_OBJECT
  public:
    static ScrollingSession *active();
    // Whether scrolling capture can run on this screen.
    static bool available(const platform::ScreenSource &screen);
    // Notes the program's windows the compositor draws nowhere as a capture
    // begins, before the capture's own windows cover the screen: minimised
    // ones, where the desktop does not tell the program (GNOME). A scrolling
    // capture that follows leaves them as they are. Notes too whether one
    // of them had the keyboard: where none had, the windows the scrolling
    // capture hides come back behind the user's window.
    static void noteUnseenWindows();
    // What a session reaches in the application.
    struct Services {
        // The screen it grabs, reads the windows of and scrolls.
        platform::ScreenSource &screen;
        // Begins the capture's timed analytics operation; none leaves it untimed.
        std::function<std::shared_ptr<AnalyticsOperation>(AnalyticsAction, AnalyticsEntryPoint)> beginOperation;
        // Opens the result of a finished capture.
        std::function<void(const QImage &image, const std::optional<QString> &note)> showResult;
        // Opens a new scrolling selection.
        std::function<void()> reselect;
    };
    // `rect` in the screen's own coordinates (points, top-left origin).
    static ScrollingSession *start(Services services, QScreen *screen, const QRect &rect,
                                   std::optional<qint64> sourcePID, std::optional<quint32> windowID,
                                   bool automatic = false);
    ~ScrollingSession() override;

    const QString &message() const { return message_; }
    int frames() const { return frames_; }
    int height() const { return height_; }
    bool paused() const { return paused_; }
    bool finishing() const { return finishing_; }
    bool needsAdjustment() const { return needsAdjustment_; }
    bool automatic() const { return automatic_; }
    // Whether the screen scrolls for the user (a desktop may allow it a
    // moment after the start).
    bool scrollsForUser() const;
    const platform::ScreenSource &screenSource() const { return services_.screen; }
    bool ending() const { return ending_; }
    // The frame source is still getting ready (the desktop's screen cast).
    bool preparing() const { return pendingSource_ != nullptr; }
    QString statusTitle() const;
    QString pauseButtonTitle() const;
    QWidget *panel() const { return panel_; }
    QWidget *border() const { return border_; }
    AutomaticScrollDriver *scrollDriver() const { return driver_.get(); }

    void cancel();
    void togglePause();
    void pauseButtonAction() { togglePause(); }
    void setAutomatic(bool automatic);
    void reselect();
    void finish();

  signals:
    void changed();

  private:
    ScrollingSession(Services services, QScreen *screen, const QRect &rect, std::optional<qint64> sourcePID,
                     std::optional<quint32> windowID, bool automatic);
    void presentWindows();
    // Maps the panel beside the region, once the windows it hides are gone.
    void showPanel();
    // Brings the source application's window to the front (when known).
    void activateSource();
    void tearDown();
    // After `delayMs` (the source's window redrawn with the keyboard back).
    void startLoop(int delayMs = 0);
    // The wait on the desktop is over; true when the panel held the keyboard then.
    bool endWait();
    void pass();
    // The compositor placed the panel over the region (GNOME, where nothing
    // else fits): every frame would hold it.
    bool panelCoversRegion();
    void schedule(double startedAt);
    void prepareSource();
    void sourcePrepared(ScrollingFrameSource *prepared, std::exception_ptr failure);
    void prepareAutomaticScrolling();
    bool automaticTargetReady();
    void handle(const ScrollStitchResult &result, ScrollMotionStatus motion);
    // `frameAt`: when the frame the result is of was taken.
    void advanceAutomaticScrolling(const ScrollStitchResult &result, double frameAt);
    // What the stitcher made of a frame, and the rows of it that stood still
    // at its last join (the driver's steps leave them out).
    struct Stitched {
        ScrollStitchResult result;
        ScrollMotionStatus motion;
        int fixedRows = 0;
        std::optional<int> tipReach;
        int overlap = 0; // the stitcher's least overlap for the next frame
        bool retaken = false;
    };
    // `retake`: the frame may stand where the last joined one stood, drawn
    // anew; where the stitcher takes it so, the result is `unchanged`.
    QFuture<Stitched> stitch(const QImage &frame, bool force, bool retake = false);
    // Where the frame of that size holds the panel, in its pixels; empty
    // where it does not, or where the rows down to its foot are not its top.
    QRect panelInFrame(const QSize &frame) const;
    // Where the wheel turns, in a frame's pixels ((-1, -1) without a driver).
    QPoint pointerInFrame(const QSize &frame) const;
    void resetMotionTracking();
    void closingFrame(int index);
    void compose();
    void setMessage(const QString &text);
    void refresh();
    // The last step was one click, and it left no overlap with the image.
    bool oneClickTooFar() const;
    // The source window's column over the region, top to bottom: where a
    // click that moved the content past the region shows how far it went.
    // `panel`: where our panel stands in it, in its pixels. Null where it is
    // no taller than the region.
    // `region`, where asked: where the region stands in the column.
    QImage windowColumn(QRect *panel, QRect *region = nullptr) const;
    // Whether the window's column outside the region changed since the
    // frame before, while a step shows nothing.
    bool drawnOutside();
    // Whether the frame just decided on shows a placeholder the next step
    // would take out of view before the page drew its picture.
    bool pictureDue(const QImage &frame, double now);
    // Before the first one-click step the window's column is taken; when
    // the frame after it is refused, the column again tells whether that
    // click moved the content past the overlap.
    void probeRefusedClick();
    // The image is at 90 % of a limit that will stop the capture.
    bool nearLimit() const;
    // Most rows of the last frame taken stand as they stood in the last one
    // joined: turned back, the view is where it joined, and what keeps it
    // from joining changed in it (rows edited), not the step's distance.
    bool backWhereItJoined() const;
    // The frame just taken shows the step's place above and the place it
    // left below: the program has drawn the step in part. Kept from the
    // stitcher up to kDrawnInPartWait from the step, as a frame on its way.
    bool drawnInPart(const QImage &frame) const;
    static constexpr double kDrawnInPartWait = 2;

  public:
    // The frame's foot stands as in `before` (the frame the step was sent
    // from) and holds lines that do not repeat, beyond `fixedRows` standing
    // bars at its foot, while the view above it moved: its changed rows are
    // rows of `before` further down. `masked` (our panel) is left out.
    static bool drawnInPart(const QImage &before, const QImage &frame, int fixedRows, const QRect &masked);

  private:
    static constexpr qint64 kMaxPixels = 64'000'000;
    static constexpr int kMaxHeight = 48'000;
    // The longest a window given the keyboard back may take to look settled.
    static constexpr double kSettleAfterKeyboardS = 1.25;

    Services services_;
    QString message_;
    int frames_ = 0;
    int height_ = 0;
    int frameHeight_ = 0;       // of the last frame taken, device pixels
    int fixedRows_ = 0;         // of it, still at the last join
    int overlap_ = 0;           // the rows the next frame must share with it
    int stitcherWidth_ = 0;     // of the frames, device pixels
    bool scrolledOnce_ = false; // a join ever made the image taller
    bool paused_ = false;
    bool finishing_ = false;
    bool needsAdjustment_ = false;
    bool automatic_ = false;
    bool wantsAutomatic_ = false; // asked for, where the desktop may allow it only later
    AutomaticScrollPacer pacer_;
    std::unique_ptr<AutomaticScrollDriver> driver_;
    std::optional<QPoint> pointerRest_;
    int captureGeneration_ = 0;
    int loopGeneration_ = 0;
    bool stitching_ = false;
    // How the frames taken since the last join looked, the joined one first.
    std::vector<std::size_t> looksSinceJoin_;
    static constexpr std::size_t kLooksKept = 16;
    int endRefreshes_ = 0; // the stitcher's, as last seen
    std::function<void()> afterStitch_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> border_;
    std::shared_ptr<ScrollStitcher> stitcher_;
    // The stitcher's calls kept for replay, where asked for.
    std::shared_ptr<StitchRecord> record_ = StitchRecord::fromEnvironment();
    std::unique_ptr<QThreadPool> pool_;
    std::unique_ptr<ScrollingFrameSource> source_;
    // The source while it gets ready (the portal's screen cast); Cancel ends it.
    std::unique_ptr<ScrollingFrameSource> pendingSource_;
    // Meanwhile Esc in any of the program's windows cancels.
    QPointer<EscapeEndsWait> escapeWait_;
    // Asks again whether the desktop still asks its user about the wheel.
    QTimer askTimer_;
    QPointer<QScreen> screen_;
    QRect rect_;
    std::optional<qint64> sourcePID_;
    std::optional<quint32> windowID_;
    double activationDeadline_ = 0;
    // Once the keyboard went back to the scrolled window: until then no
    // frame is joined, unless two in a row agree (its redraw as active done).
    double settleDeadline_ = 0;
    // Until the keyboard the panel took as it mapped is back where it was.
    bool panelMapping_ = false;
    int panelWatch_ = 0;
    QImage settleFrame_;
    bool ending_ = false;
    // The compositor placed the panel over the region: no frame is taken.
    bool panelOverRegion_ = false;
    std::optional<QString> lastWarning_;
    QImage clickProbe_; // the window's column before a click not yet measured
    QRect probePanel_;  // where our panel stood in it
    // The window's column as the frame before saw it, while a step shows
    // nothing, and where our panel stood in it.
    QImage outsideColumn_;
    QRect outsidePanel_;
    PlaceholderWait placeholderWait_;
    // The stitcher's count of pictures drawn late, as the last join left it.
    int picturesCounted_ = 0;
    // Frames kept until a click is measured: the last taken, the last
    // joined, and the one refused after a click.
    QImage takenFrame_, joinedFrame_, refusedFrame_;
    QImage lastJoined_;        // the frame of the last join, whatever was measured
    QImage stepFrom_;          // the frame the last step (or step back) was sent from
    bool clickProbed_ = false; // once a session
    std::optional<double> waitingSince_;
    std::optional<QString> dynamicCaptureNotice_;
    QList<QPointer<QWidget>> hiddenWindows_;
    // A window of ours had the keyboard as the capture began: where none
    // had, the hidden windows come back behind the user's (minimised where
    // the desktop would give them the keyboard).
    bool keyboardWasOurs_ = true;
    std::vector<platform::CompositorPlacement> hiddenPlacements_; // of those, where a compositor floated them
    std::unique_ptr<AlertHold> alerts_;
    bool pausedAtFinish_ = false;
    std::shared_ptr<AnalyticsOperation> operation_;
};

} // namespace tessaron
