#pragma once

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

// One window the recorder can record on its own, as the window manager lists it.
struct RecordableWindow {
    quint32 windowID = 0;
    QString title;           // empty when the window has none
    QString applicationName; // the owning application's name, empty when unknown
    std::optional<qint64> processID;
    QRectF frame; // global, in points
};

// The top-level client windows on screen, front to back, without desktops,
// docks and hidden ones; throws RecordingError where no window list exists
// (a Wayland session, no X server).
std::vector<RecordableWindow> listShareableWindows(platform::ScreenSource &source);

// The windows worth offering, in the order given: at least 80 × 80 points,
// not this process's own, and titled.
std::vector<RecordableWindow> recordableWindows(const std::vector<RecordableWindow> &windows, qint64 ownProcess);

} // namespace tessaron
