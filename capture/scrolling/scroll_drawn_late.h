#pragma once

// Pictures a page draws a moment after they show (a browser's lazy images):
// their rows are often joined while the picture is still its placeholder,
// a box of one colour, and a later frame shows the picture drawn in rows
// the image already holds. Those blocks are told apart from parts that play
// in place (a video, a spinner: already drawn in the earlier frame, never
// one colour there) and from a caret (too thin to be a block).

#include <QImage>
#include <QRect>

#include <map>
#include <vector>

namespace tessaron {

// The blocks of B's rows [from, to) that B shows drawn anew over what A
// shows `shift` rows lower (higher where below 0) as a placeholder: a box of one colour of its own,
// at least 16 by 16, the colour around it another. Columns set in
// `leftOut` (a sidebar, a scroll bar that stands) take no part, nor does
// `covered`. Both 32-bit, one size; rectangles in B's rows. `others`: the
// blocks that changed otherwise (a thumb, a caret, a part that plays).
std::vector<QRect> drawnOverPlaceholders(const QImage &a, const QImage &b, int shift, int from, int to,
                                         const std::vector<bool> &leftOut = {}, const QRect &covered = QRect(),
                                         std::vector<QRect> *others = nullptr);

// The placeholders `frame` shows in its rows [from, to): boxes of one colour
// of their own, at least 32 by 32, not the frame's commonest colour (the
// page's ground between its rows) nor across its whole width (a band),
// the rows above and below them another colour within a few pixels. A drawn
// picture is no one colour. 32-bit; rectangles in the frame's rows.
std::vector<QRect> placeholdersIn(const QImage &frame, int from, int to);

// Whether the next step waits for a picture: a frame shows a placeholder in
// rows the step takes out of view, so the image would keep the grey box.
// Each box is waited for up to kWait from when it first showed. On a page
// not yet seen drawing a picture late, a box of one colour may be just
// that (a grey panel, a margin): there, once a box waited for stayed plain
// for the whole wait, no box is waited for again until a picture is seen
// drawn late, so such pages lose that one wait at most.
class PlaceholderWait {
  public:
    static constexpr double kWait = 1.0;
    // `frame`: 32-bit, its first row the image's `topRow`; `leaves`: rows
    // the next step takes out of view; `leftOut` (our panel) takes no part,
    // nor does a box it borders;
    // `drawnLate`: the page was seen drawing a picture late.
    bool due(const QImage &frame, int topRow, int leaves, const QRect &leftOut, bool drawnLate, double now);

  private:
    // Boxes by their row in the image, and when each first showed.
    std::map<int, double> seen_;
    bool spent_ = false;
};

} // namespace tessaron
