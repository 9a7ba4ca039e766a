#pragma once

// Where the recorder's windows go. Every rectangle here is in global screen
// coordinates with the origin at the bottom left and y growing upwards (the
// windows flip them by the height of the first screen), so that "below" and
// "above" read as a person sees them.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <map>
#include <optional>
#include <vector>

namespace tessaron {

QRectF bestScreenFrame(const std::optional<QRectF> &capture, const std::vector<QRectF> &screens,
                       const QRectF &fallback);
QRectF controlsPanelFrame(const QSizeF &size, const std::optional<QRectF> &anchor, const QRectF &screenFrame);
QPointF dockOrigin(const QRectF &around, const QRectF &within);

// The recorder's windows never cover what it records: the screen is read as
// it is, so a window over the area would be in the video. These find a place
// beside the area, on its screen first (`screens` are visible frames, the
// area's own first), then on the others; none when no place is left (a
// display recording on one screen), and the window stays hidden.
struct DockPlacement {
    QPointF origin; // of the collapsed dock
    bool expandsRight = true;
    bool operator==(const DockPlacement &) const = default;
};
std::optional<DockPlacement> dockPlacementOutside(const QRectF &area, const std::vector<QRectF> &screens);
// The card also keeps clear of the windows in `besides` (the dock) where it can.
std::optional<QRectF> countdownFrameOutside(const QRectF &area, const std::vector<QRectF> &screens,
                                            const std::vector<QRectF> &besides = {});

bool isUsableRect(const QRectF &rect);
// The visible frame of the screen the countdown card goes on: the screen
// overlapping the anchor most, else the one under the pointer, else the first.
QRectF countdownScreenFrame(const std::optional<QRectF> &anchor, const std::vector<QRectF> &frames,
                            const std::vector<QRectF> &visibleFrames, const QPointF &mouse);
QRectF countdownPanelFrame(const std::optional<QRectF> &anchor, const QRectF &visibleFrame);

// A display as it was when a recording was prepared.
struct RecordingDisplayGeometry {
    QRectF frame;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double rotation = 0;
    bool operator==(const RecordingDisplayGeometry &) const = default;
};
using RecordingDisplays = std::map<unsigned, RecordingDisplayGeometry>;

bool displayGeometryChanged(std::optional<unsigned> display, const RecordingDisplays &from,
                            const RecordingDisplays &to);

// The pulse of the dock's handle and the zoom and ring of the countdown card.
double dockPulse(double secondsSinceReference, bool animating);
struct RecordingCountdownPhase {
    double scale = 1;
    double remaining = 0;
    bool operator==(const RecordingCountdownPhase &) const = default;
};
RecordingCountdownPhase countdownPhase(double elapsed, bool reduceMotion);

} // namespace tessaron
