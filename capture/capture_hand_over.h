#pragma once

// What a capture hands to a later part of the application when the user
// picks one of the overlay's further actions (collect, document, ask, card,
// editor, vault, share, scrolling, recording). The application installs one
// receiver per action; an action without a receiver is shown disabled.

#include "capture/annotations/edit_history.h"
#include "capture/tools/snip_change.h"

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

namespace tessaron {

struct CaptureHandOver {
    QImage image;                     // annotations burnt in, except for the editor
    std::vector<PaintSnapshot> items; // the editor's editable annotations
    QSizeF size;                      // the selection in points
    QString title;                    // the captured window's application, else empty
    QDateTime capturedAt;
    QRect globalRect;         // the selection on the desktop (scrolling, recording)
    QString screenName;       // its screen
    quint32 windowID = 0;     // the window taken on its own, else the one under the selection's centre
    bool wholeWindow = false; // the selection is exactly the window taken on its own
};

using CaptureReceiver = std::function<void(const CaptureHandOver &)>;

} // namespace tessaron
