#pragma once

#include "recording/capture/recording_session.h"

#include <QRectF>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

// The recorder's selection over the screen under the pointer: a drag chooses
// an area, a click chooses the window under it, Enter the whole screen, Esc
// cancels (and `cancelled` is called). `chosen` receives the target and, for
// a window, its frame. One selection at a time: while one is open, asking
// again brings it to the front.
QWidget *chooseRecordingTarget(platform::ScreenSource &source,
                               std::function<void(const RecordingTarget &, std::optional<QRectF>)> chosen,
                               std::function<void()> cancelled = {});

// What a selection of the capture overlay records: the window when the
// selection is exactly that window, else the area of its screen (points from
// the screen's top-left corner); the window's frame goes along as the hint.
struct RecordingSelection {
    RecordingTarget target;
    std::optional<QRectF> frameHint;
};
std::optional<RecordingSelection> recordingSelection(platform::ScreenSource &source, const QScreen *screen,
                                                     const QRect &globalArea, quint32 window, bool wholeWindow);

class RecordingCoordinator;
struct CaptureHandOver;
// The capture overlay's record button: the selection it closed on becomes a
// prepared recording of that area (or of the window taken on its own).
void recordCaptureSelection(RecordingCoordinator &recorder, const CaptureHandOver &handOver);

// The display number the recorder gives a screen, and the frame (points,
// global) of a window of the window manager's list.
quint32 recordingDisplayID(const QScreen *screen);
std::optional<QRectF> recordingWindowFrame(platform::ScreenSource &source, quint32 window);

} // namespace tessaron
