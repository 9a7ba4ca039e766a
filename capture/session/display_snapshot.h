#pragma once

// The displays a capture works on: the geometry a session froze, checked
// before the frozen image is used and again after every screen change. A
// screen's pixels are read at its current native rectangle, which Qt knows
// at once, so nothing about the screens is kept between captures.

#include <QRect>
#include <QString>

#include <functional>

class QObject;
class QScreen;

namespace tessaron {

// The screen a session froze: still attached with the same frame and scale?
struct CaptureDisplayGeometry {
    QString id;
    QRect frame;
    qreal scale = 1;
    static CaptureDisplayGeometry of(const QScreen *screen);
    bool isCurrent() const;
    friend bool operator==(const CaptureDisplayGeometry &, const CaptureDisplayGeometry &) = default;
};

// Called after a screen change while `context` lives (an open session
// listens); the screens are watched from the first registration.
void onDisplaysChanged(QObject *context, std::function<void()> handler);

} // namespace tessaron
