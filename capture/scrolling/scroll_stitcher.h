#pragma once

// Turns the frames of one scrolling capture into one tall image: each frame
// is reduced to a grey sample, aligned against the last joined one, and only
// the newly revealed rows are kept as a strip. Not thread-safe: the session
// calls it from one queue, one call after another.

#include "capture/scrolling/scroll_alignment.h"
#include "capture/scrolling/scroll_frame_sample.h"
#include "capture/scrolling/scroll_sideways.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

struct ScrollStitchResult {
    enum class Kind { joined, waiting, unchanged, noJoin, heightLimit, memoryLimit, invalidFrame };
    Kind kind = Kind::invalidFrame;
    int frames = 0; // joined only
    int height = 0; // joined only

    static ScrollStitchResult joined(int frames, int height) { return {Kind::joined, frames, height}; }
    static ScrollStitchResult of(Kind kind) { return {kind, 0, 0}; }
    bool operator==(const ScrollStitchResult &) const = default;
};

class ScrollStitcher {
  public:
    ScrollStitcher(qint64 maxPixels, int maxHeight);

    // `force` uses the frame without waiting for still content (manual
    // scrolling); `time` is in seconds, only differences count.
    ScrollStitchResult addFrame(const QImage &image, bool force, double time);
    ScrollMotionStatus motionStatus() const { return motionStatus_; }
    // Null when nothing was joined or the bitmap cannot be made.
    QImage makeImage() const;
    void resetMotionTracking();

    int frameCount() const { return frameCount_; }
    // How often rows at the image's end were taken anew without a scroll
    // (a "Loading" row giving way to the rows it loaded, a pager's prompt).
    int endRefreshes() const { return endRefreshes_.load(); }
    // Pictures taken into the image as drawn over the placeholders it held:
    // the page draws its pictures late.
    int picturesDrawnLate() const { return picturesDrawnLate_.load(); }
    int totalHeight() const { return totalHeight_; }
    // Rows of the frame that stood still at the last join: the fixed bar at
    // the top and the bar at the bottom. Rows beside our window count as
    // fixed too: what a step brings in there would never be seen.
    int fixedRows() const {
        return std::max(covered_.isEmpty() ? 0 : covered_.bottom() + 1, exactJoined_ ? header_ : 0) + footer_;
    }
    // The rows the next frame must share with the last joined one to join,
    // for frames `frameHeight` tall: a twelfth of a tall frame, 48 rows at
    // least. Below a header taller than a third of a short frame only a few
    // rows move: a row of a list and a part of the next is overlap enough.
    static int overlapRows(int frameHeight, bool underTallHeader = false) {
        if (underTallHeader && frameHeight < 288) return 32;
        return frameHeight >= 576 ? frameHeight / 12 : 48;
    }
    // The same for the frame at hand, as the last join found it: a line of a
    // list that shows only a few under tall fixed rows. The driver's steps
    // leave that much.
    int leastOverlap() const {
        if (listPitch_ > 0) return listPitch_;
        return overlapRows(frameHeight_, exactJoined_ && header_ * 3 > frameHeight_);
    }
    // A tip that stood over the content at the last join (a sheet's row
    // number beside the pointer): how far the next step may move at most so
    // that the rows it covered still show below the fixed bar in the next
    // frame. None without such a tip.
    std::optional<int> tipReach() const { return tipReach_; }
    int width() const { return width_; }
    const std::vector<QImage> &chunks() const { return chunks_; }

    static std::optional<ScrollFrameSample> makeSample(const QImage &image);
    // How far the next frame should have moved, in pixels, where the wheel
    // has gone as far per click at every step: it places a frame whose
    // overlap holds nothing to place it by. None: unknown. `slack`: rows
    // either way it may be off (a click of a fractional distance); such a
    // shift is taken only where one shift in that range fits every row of
    // the overlap and no shift outside it fits rows of detail.
    void expectShift(std::optional<int> pixels, int slack = 0) {
        expectedShift_ = pixels;
        shiftSlack_ = std::max(0, slack);
    }
    // Where the frames hold a window of ours over the region (the capture's
    // panel, on a screen grabbed without a compositing manager): only that
    // rectangle is left out of the joins. Its place in each frame shows what
    // the frames joined before showed there, moved as the rows beside it
    // moved; in the first frame, the colour around it. No effect once a
    // frame was joined.
    void leaveOut(const QRect &covered);
    // The view stands where the last joined frame stood, and the program
    // drew part of it anew since (a spelling check's marks, a page laid out
    // late on a busy machine): `frame`'s changed pixels replace that frame's
    // at the image's end, and it becomes the frame the next one joins to.
    // False, and nothing changed, where the frame is not that place: most
    // of its rows of detail must stand as they stood.
    bool retake(const QImage &frame);

  private:
    // A frame as 32-bit pixels with a hash of each of its rows.
    struct Frame {
        QImage image;
        std::vector<quint64> rows;
        std::vector<quint64> innerRows; // without the columns of edgeBand at either side
    };
    // Columns at each side of the frame where a scroll bar may stand.
    static int edgeBand(int width);
    // addFrame for the frame with its moved columns in place.
    ScrollStitchResult joinFilled(const QImage &whole, bool force, double time);
    // addFrame for the rows that join.
    ScrollStitchResult joinFrame(const QImage &image, bool force, double time);
    static std::vector<quint64> rowHashes(const QImage &frame, int from = 0, int to = -1);
    // The one shift at which B's rows are A's rows pixel for pixel between
    // the rows both frames share at the top and bottom; the footer is those
    // bottom rows. None where no shift or more than one fits.
    // A bar at the bottom that changed while the content scrolled is taken
    // with those rows. None where no shift or more than one fits.
    // `header`: the rows alike at the top of both (a fixed bar).
    // `wholeRows`: whether every column fit, without a bar or an edge left out.
    static std::optional<ScrollAlignment> exactShift(const Frame &a, const Frame &b, int *header = nullptr,
                                                     bool *wholeRows = nullptr);
    static std::optional<ScrollAlignment> exactShiftIn(const Frame &a, const Frame &b, bool inner, bool bar,
                                                       int *header);
    // The one shift at which B's rows are A's pixel for pixel but for one
    // band of rows in the overlap that B draws in other colours, each of
    // A's colours there as one of B's (a selection bar the wheel moved
    // along with the content, a cell cursor). None where no shift or more
    // than one fits so.
    static std::optional<ScrollAlignment> shiftPastRecolouredBand(const Frame &a, const Frame &b, int *header);
    // The columns at the frame's edges that do not follow the shift are flat
    // down both frames (a scroll bar).
    static bool edgesFlat(const QImage &a, const QImage &b, const ScrollAlignment &alignment, int top);
    // The wheel's expected move where it places B and rows of more than one
    // kind fit it (a page's margin and its gap): B moved, though its samples
    // look as A's did. None without an expected move.
    std::optional<ScrollAlignment> wheelMoveOverPlainRows(const Frame &a, const Frame &b) const;
    // A move told to hold no move at all (the wheel turned back as many
    // clicks as it went), or any told move once a frame since the last join
    // was refused: the one shift of its rows at which clearly the most of
    // B's lines of words are A's, row for row. A word processor redraws its
    // corner marks, page edges and shadows a row apart, which no other
    // search looks past. None where another shift fits about as many lines.
    std::optional<ScrollAlignment> linesPlaceNearlyStill(const Frame &a, const Frame &b) const;
    // For a shift the samples found, over content drawn by whole rows: the
    // rows above A's foot B must take as well so that the line A's foot cut
    // comes whole from B, where that line stands a row apart from the rows
    // above it (0: none). None where no gap between lines lies above it.
    static std::optional<int> seamAboveFootLine(const Frame &a, const Frame &b, const ScrollAlignment &at);
    // What the rows of detail in the overlap (lines, not a page's margins,
    // edges or gap) say of the shift `at`: whether they fit it pixel for
    // pixel, down to A's foot, and whether one other shift a few rows off
    // is the only one that fits them all so.
    struct DetailFit {
        // plain: the shift fits, and the overlap holds no row of detail.
        // bare: words only in bars that stood, none in the view between.
        enum class Verdict { untold, fits, plain, elsewhere, unsure, bare };
        Verdict verdict = Verdict::untold;
        int shift = 0; // elsewhere: the one that fits
    };
    static DetailFit detailRowsFit(const Frame &a, const Frame &b, const ScrollAlignment &at, int header);
    // Every row of the overlap at shift s fits, but for our panel's place,
    // filled in from each frame's own guess.
    bool fitsBesidePanel(const Frame &a, const Frame &b, int s) const;
    // What B's and A's lines of words (rows of glyphs, not a page's edges,
    // shadows or corner marks, which a word processor draws a row apart)
    // say of the shift `at`: nothing where they fit it or fit no shift near
    // it (lines each rounded on their own, a bar whose words changed); else
    // the one shift a few rows off, none included, at which every one of
    // them fits, or unsure where more than one does; bare where only bars
    // that stood hold words, so nothing between them tells the move.
    DetailFit glyphRowsFit(const Frame &a, const Frame &b, const ScrollAlignment &at, int header) const;
    // Rows from the top alike in both frames.
    static int unchangedTopRows(const Frame &a, const Frame &b);
    // The expected shift, where every row of the overlap fits it.
    std::optional<ScrollAlignment> wheelShift(const Frame &a, const Frame &b) const;
    // A move told within two rows, over an overlap of plain rows: the one shift
    // of its range every row fits, else the told one, fitting past a gap.
    std::optional<ScrollAlignment> plainShift(const Frame &a, const Frame &b) const;
    // How many shifts within the told move's slack every row of B's overlap
    // with the last joined frame fits.
    int fitsInToldRange(const Frame &b) const;
    // Over rows that fit more than one shift within a row of the told move
    // (a whole-pixel click measured over few clicks may be a fraction off),
    // the told one is taken only where a move as long was borne out to the
    // row by a join placed by its rows; else the frame is refused.
    bool toldMoveVouched(int pixels) const { return pixels <= toldHeldUpTo_; }
    // A join at `shift` while a move was told: what its rows say of the move.
    void noteToldMove(const Frame &b, int shift);
    // Every row of B that the alignment has it share with A is plain where
    // the frames differ (no glyph, only a page's borders and the gap's
    // shades): nothing in them tells one page's gap from another's.
    bool overlapTellsNothing(const QImage &a, const QImage &b, const ScrollAlignment &at, int header) const;
    // Whether shift s fits every row of the overlap; its footer.
    // `detail`: whether the rows compared are not all alike.
    std::optional<ScrollAlignment> wheelFit(const Frame &a, const Frame &b, int s, bool *detail = nullptr) const;
    // Whether shift s fits every row of the overlap but one short band of
    // plain rows (a page's edge and the gap below it, which a word processor
    // draws a few rows apart as the view's rounding falls); its footer.
    // `bands`: how many such bands, apart, may not fit; `mostRows`: their
    // rows at most.
    std::optional<ScrollAlignment> wheelFitPastGap(const Frame &a, const Frame &b, int s, int bands = 1,
                                                   int mostRows = 32) const;
    // B is A's rows moved up, but for such a band, and not A's rows in place
    // but for one: a step over plain rows the samples take for none.
    bool movedPastPlainBand(const Frame &a, const Frame &b) const;
    // The still columns of a frame placed past such a band: the last join's.
    void keepStillPastGap(const Frame &a, const Frame &b, const ScrollAlignment &fit,
                          std::optional<std::vector<bool>> &still) const;
    // B is A but for rows below a still part of content (more than a fixed
    // bar at the top, a quarter of the frame at least): it did not scroll.
    bool changedBelow(const Frame &a, const Frame &b) const;
    // The rows of B that stood still down to row `first` reach into content:
    // a join measured the fixed bar above them, or a frame joined before
    // showed them higher up. Else they may all be a bar, and rows that
    // changed below it a list that moved past the frame.
    bool stillRowsScrolledIn(const Frame &b, int first) const;
    // Rows of B from `first` down to the rows alike at the bottom are A's
    // own rows a few rows lower, with detail: the content moved up.
    static bool movedBetween(const Frame &a, const Frame &b, int first);
    // Rows above the footer at A's bottom that the found shift does not
    // explain: a bar that changed as the content scrolled. Columns in
    // `leftOut` (a scroll bar's) do not count.
    static int changedBarRows(const QImage &a, const QImage &b, const ScrollAlignment &alignment,
                              const std::vector<bool> &leftOut = {});
    // When only rows at the bottom changed since the last joined frame (a
    // bar, or with `anyHeight` any rows below still content), the image's
    // end takes them; false when the frame is not such a change.
    bool refreshBottomBar(const Frame &frame, bool anyHeight = false);
    // Where only rows at the foot changed from the last frame, in the bar
    // the last join took or a spot narrower than half the frame: the box of
    // them; null otherwise.
    QRect changedBarBox(const Frame &frame) const;
    // That box taken into the image's end from the frame, which becomes the last one.
    bool takeChangedBar(const Frame &frame, const ScrollFrameSample &sample,
                        const std::optional<ScrollMotionRegions> &regions);
    // A join by the rows of the columns that changed: columns alike in both
    // frames (a fixed sidebar) are left out, and so are changed columns that
    // follow no shift but are flat down the frame (a scroll bar). One shift
    // must fit every other changed column, but for one block of rows drawn
    // anew (a picture that loaded): text that differs where it would fit (rows
    // alike but for a number or a name) refuses the frame outright.
    struct ColumnJoin {
        enum class Verdict { none, joined, refused };
        Verdict verdict = Verdict::none;
        ScrollAlignment alignment;
        int header = 0;
        QRect late;           // in B's rows: drawn anew since A, taken as B shows it
        bool gaveWay = false; // rows at A's bottom gave way to loaded ones (the footer)
        int seam = 0;         // rows above the footer taken from B: the join moved into a gap
        bool slack = false;   // lines fit a row either way of the shift
    };
    // `endShown`: content held still a join or two ago (the end of what had
    // loaded showed), so rows at A's bottom may give way to loaded ones.
    // `slack`: lines may each fit a row further or less far than the rest
    // (a word processor's rounding); the shift most rows fit exactly, by far,
    // is taken. `expected`: the shifts the wheel's steps put it in, if known;
    // there fewer rows of detail place it. `marks`: bands that fit but for
    // a few lines' spelling marks drawn or taken away count as fitting.
    // `covered`: our panel's place, whose rows tell nothing of the columns
    // under it (a scroll bar's thumb coming out from under it).
    static ColumnJoin joinByColumns(const Frame &a, const Frame &b, bool endShown, bool slack,
                                    std::optional<std::pair<int, int>> expected = std::nullopt, bool marks = false,
                                    const QRect &covered = QRect());
    // A list that shows a few lines only under tall fixed rows (a process
    // monitor's meters, a toolbar and column titles over a short region):
    // too few rows move for the overlap the other joins need. Every column
    // that changed, but for a scroll bar at an edge, must fit one shift and
    // no other, pixel for pixel over a line's pitch at least (the list's own
    // lines tell it): rows alike but for a number differ in every line.
    // `past`: no shift fits, and every line of the list changed: the step
    // went past what the list shows. `knownHeader`: the fixed bar a join
    // measured, -1 if none did.
    struct ShortListJoin {
        std::optional<ScrollAlignment> alignment;
        int header = 0;
        int followsFrom = 0; // the first row past a recoloured line, else `header`
        int pitch = 0;       // the overlap it needed
        bool past = false;
    };
    static ShortListJoin joinShortList(const Frame &a, const Frame &b, int knownHeader);
    // A small framed box at the same place in both frames, its inside
    // changed (a tip that follows the pointer's row): the rectangle both
    // boxes take. Null where there is none.
    static QRect stillBox(const QImage &a, const QImage &b);
    // joinByColumns with `box` left out of the comparison: each frame's box
    // holds what the other shows there at the move the rest fits, and that
    // move must fit every other row. `late` is the rows under A's box, taken
    // from B; `filledA`/`filledB` the frames so filled. `covered`: our
    // panel's place, as joinByColumns takes it.
    static ColumnJoin joinPastBox(const Frame &a, const Frame &b, const QRect &box, bool endShown, QImage *filledA,
                                  QImage *filledB, const QRect &covered = QRect());
    // Frames alike but for one narrow column of labels (a sheet's row
    // numbers past its data, over a grid that repeats row for row) and a
    // scroll bar: the labels' move, whole labels unlike at their place and
    // alike at it, one move only, which every other row must fit as the
    // grid repeats. `box`, if any, a tip left out as joinPastBox does.
    // `covered`: our panel's place, left out too: each frame holds its own
    // filled-in guess there.
    static ColumnJoin joinByLabels(const Frame &a, const Frame &b, const QRect &box, QImage *filledA, QImage *filledB,
                                   const QRect &covered = QRect());
    // Columns of B that do not follow the content at this shift, but stand
    // still (a sidebar) or are flat down the frame (a scroll bar): taken once,
    // with the first frame, and their column's own colour below it.
    // `slack`: lines may fit a row either way of the shift. `covered`: our
    // panel's place, whose rows tell nothing of its columns.
    static std::vector<bool> stillColumns(const QImage &a, const QImage &b, const ScrollAlignment &alignment,
                                          int header, bool slack = false, const QRect &covered = QRect());
    // The same for a shift the samples found, where the content's columns
    // need not fit it exactly: columns the same in both frames below the
    // `top` rows that do not fit the shift, and a scroll bar's thumb.
    static std::vector<bool> stillBesideSampled(const QImage &a, const QImage &b, const ScrollAlignment &alignment,
                                                int top);
    // B differs from A in one small block above the frame's lower part only
    // (a tooltip, a hover): nothing scrolled.
    static bool onlyAPopupChanged(const QImage &a, const QImage &b);
    // The one shift at which B's rows are A's but for pictures drawn over
    // their placeholders since (and a scroll bar at an edge); the footer is
    // the rows alike at the foot, `header` those at the top, `drawn` the
    // pictures in B's rows. None where no picture was drawn or no shift, or
    // more than one, fits so.
    std::optional<ScrollAlignment> shiftPastDrawnPictures(const Frame &a, const Frame &b, int *header,
                                                          std::vector<QRect> *drawn) const;
    // Pictures B drew over their placeholders since the last joined frame,
    // in its rows [from, to) that the image holds, painted into `strips`
    // (B joined `shift` rows on, `offset` past the image's end). False where
    // an image operation failed.
    bool paintDrawnPictures(std::vector<QImage> &strips, const Frame &frame, int shift, int offset, int from, int to,
                            const std::vector<bool> &still) const;
    // The frame stands where the last joined one stood, but for pictures
    // drawn over their placeholders: those taken into the image, and the
    // frame becomes the last one. False, and nothing changed, otherwise.
    bool takePicturesDrawnInPlace(const Frame &frame, const ScrollFrameSample &sample,
                                  const std::optional<ScrollMotionRegions> &regions);
    // Paints B's `rect` over the strips' rows from `imageRow` down.
    static bool paintLate(std::vector<QImage> &strips, int imageRow, const QImage &b, const QRect &rect);
    ScrollStitchResult appendStrip(const Frame &frame, const ScrollFrameSample &sample,
                                   const std::optional<ScrollMotionRegions> &regions);
    // A frame that lies above the image's end (the wheel turned back further
    // than the last joined frame, a progressive wheel): placed against the
    // frames joined last, wherever it overlaps one. Its row 0's row in the
    // image, its footer, header and still columns where its foot passes
    // the image's end; none where it overlaps none of them.
    struct Placed {
        int top = 0;
        ScrollAlignment alignment; // against the image's end, where it passes it
        int header = 0;
        std::vector<bool> still;
    };
    std::optional<Placed> placeAmongRecent(const Frame &frame) const;
    // Placed at image row `at` by `by`, whose rows are the frame's `shift`
    // rows lower (fixed rows `header` and `footer`), the frame's rows are
    // those the other recent frames show there, but for pictures drawn
    // since over placeholders. Flat boxes alike at every block of a page fit
    // many places by their edges alone; the rows past them tell the place.
    bool agreesWithRecent(const Frame &frame, int at, const Frame &by, int shift, int header, int footer) const;
    // The frame with the left-out rectangle filled from the frames joined
    // before. `seen`: of each row, whether its part under the rectangle
    // shows what a frame showed there (not the colour around it).
    QImage filledIn(const QImage &frame, std::vector<char> *seen);
    // The frame joined, its row 0 at image row `top`.
    void remember(const Frame &frame, int top);

    std::vector<QImage> chunks_;
    std::optional<ScrollFrameSample> previous_;
    std::optional<ScrollFrameSample> candidate_;
    // The frames of those two samples.
    Frame previousFrame_;
    Frame candidateFrame_;
    std::optional<ScrollMotionRegions> previousMotion_;
    std::optional<double> waitingSince_;
    bool previousWasDynamic_ = false;
    ScrollMotionStatus motionStatus_;
    int width_ = 0;
    int frameHeight_ = 0;
    int frameCount_ = 0;
    int totalHeight_ = 0;
    int header_ = 0; // fixed rows at the top, as the last exact join found them
    QRect tipSeen_;  // the standing tip the frame being joined showed
    std::optional<int> tipReach_;
    int footer_ = 0;      // rows the last join took as a bar at the bottom
    int listPitch_ = 0;   // the line a short list's last join needed, else 0
    int joinedPitch_ = 0; // the same for the frame being joined
    // Rows the last joined frame's foot stands above the image's end.
    int behind_ = 0;
    // Quarter rows the last joined frame's content stands below its rows'
    // place in the image (a frame caught between two rows), -2 to 1.
    int fraction_ = 0;
    // The last joined frames, the newest last, each with its row 0's row in the image.
    std::vector<std::pair<Frame, int>> recent_;
    std::optional<int> expectedShift_;
    int shiftSlack_ = 0;
    int toldHeldUpTo_ = 0;             // the longest told move a join's rows bore out since one was off
    int refusedSinceJoin_ = 0;         // frames that could not be joined since the last join
    QRect covered_;                    // in the frame's pixels: what leaveOut was given
    QRgb coveredFill_ = 0;             // what the first frame shows there
    std::vector<QImage> filled_;       // the last joined frames as joined, the newest last
    bool exactJoined_ = false;         // whether one did
    bool lastJoinExact_ = false;       // the last join found its rows pixel for pixel
    int joinsSinceStill_ = 1 << 20;    // joins since a frame was unchanged
    bool byFoot_ = false;              // the frame, refused, is tried where the last one's foot went
    std::atomic<int> endRefreshes_{0}; // read from the session's thread
    int barChangedAt_ = -1;            // frameCount_ when only the foot's bar last changed
    // The columns the last join that could tell them found standing still:
    // a join whose frames share too few rows tells none.
    std::vector<bool> lastStill_;
    // Each still column's background as a thumb that moved whole between
    // two frames told it: a thumb cut by the region's edge does not.
    std::vector<std::optional<QRgb>> stillColour_;
    // What the content moved sideways since the first frame, one move after
    // another, and the last joined frame as it was taken, before they were undone.
    std::vector<SidewaysMove> sideways_;
    QImage lastTaken_;
    qint64 maxPixels_;
    int maxHeight_;
    // Of each of filled_, its rows whose covered part shows what a frame showed there.
    std::vector<std::vector<char>> filledSeen_;
    // Counted as the pictures are painted; read from the session's thread.
    mutable std::atomic<int> picturesDrawnLate_{0};
};

} // namespace tessaron
