#pragma once

// Joins a drawn window's frames a fixed step apart, as a wheel of that step
// would show them, down to its last.
#include "capture/scrolling/scroll_stitcher.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tessaron::drawn {

// The frames at `tops` in that order, each shown again while the stitcher
// waits for it to settle. A frame further down than every one before must
// join; one at or above the furthest (a step back, a frame taken again) may
// also leave the image as it was. A null image after the failure where one
// does neither.
template <class Window>
QImage stitchedAt(const Window &window, const std::vector<int> &tops, const QRect &covered = QRect()) {
    ScrollStitcher stitcher(64'000'000, 48'000);
    stitcher.leaveOut(covered);
    double time = 0;
    int furthest = -1;
    for (const int top : tops) {
        const QImage frame = window.frame(top);
        ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
        if (result.kind == ScrollStitchResult::Kind::waiting) result = stitcher.addFrame(frame, false, time += 0.1);
        const bool back = top <= furthest;
        furthest = std::max(furthest, top);
        if (result.kind != ScrollStitchResult::Kind::joined &&
            !(back && result.kind == ScrollStitchResult::Kind::unchanged)) {
            ADD_FAILURE() << "the frame at " << top << " did not join"
                          << (back ? " (a step back or a frame taken again)" : "") << ": " << int(result.kind);
            return {};
        }
    }
    return stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
}

// Frames `step` rows apart from the top to `window.lastTop()`, each shown
// again while the stitcher waits for it to settle. Every frame must join; a
// null image after the failure where one does not. `covered`: our panel's
// place in the frames, left out of the joins.
template <class Window> QImage stitchedInSteps(const Window &window, int step, const QRect &covered = QRect()) {
    std::vector<int> tops;
    for (int top = 0; top < window.lastTop(); top += step) tops.push_back(top);
    tops.push_back(window.lastTop());
    return stitchedAt(window, tops, covered);
}

} // namespace tessaron::drawn
