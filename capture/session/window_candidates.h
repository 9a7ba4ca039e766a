#pragma once

// The ordinary application windows on screen, front to back, for picking a
// whole window with one click.

#include <QRect>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

struct WindowCandidate {
    QRect rect; // global coordinates, the frame included
    QString owner;
    quint32 windowID = 0;
    int level = 0; // 1 for windows kept above others, else 0
    std::optional<qint32> ownerPID;

    // From the window manager's stacking list; windows in `excluded`, docks,
    // desktops, hidden or unmapped windows and ones under 20 x 20 are left out.
    static std::vector<WindowCandidate> list(platform::ScreenSource &screen, const std::set<quint32> &excluded = {});
    // The first candidate (the frontmost) containing the point, or none.
    static const WindowCandidate *topmost(const QPoint &point, const std::vector<WindowCandidate> &candidates);
};

} // namespace tessaron
