#pragma once

// The frozen screen a capture session works on: every screen's pixels read
// from the X server at their native size, before any overlay is mapped.

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <vector>

class QScreen;

namespace tessaron::platform {
class ScreenSource;
struct OutputStill;
} // namespace tessaron::platform

namespace tessaron {

struct FrozenScreen {
    QScreen *screen = nullptr;
    QRect geometry; // logical, as QScreen::geometry() gave it when frozen
    qreal scale = 1;
    QImage image; // native pixels, device pixel ratio = scale
};

// False where the display server gives no one the screen's pixels (Wayland
// without the desktop portal).
bool screenCaptureAllowed(const platform::ScreenSource &screen);

// The sentence for a screen that could not be read: the desktop portal's
// reason in a Wayland session, else the general one.
QString screenReadFailure(const platform::ScreenSource &screen);

// The whole screen at its native pixel size, or a null image when the
// server does not deliver exactly that size.
QImage captureScreenImage(platform::ScreenSource &source, QScreen *screen);

// Every screen; empty when one of them could not be read, and in a Wayland
// session, whose screens come from the portal's still.
std::vector<FrozenScreen> freezeScreens(platform::ScreenSource &source);

// Every screen as its part of the portal's still of the whole output layout;
// empty when the still does not cover them. A screen whose output's own
// still is among `outputs` (the compositor's copy) is that still, at the
// output's own scale, pixel for pixel.
std::vector<FrozenScreen> splitPortalStill(const QImage &still, const std::vector<platform::OutputStill> &outputs = {});

// A screen as the split sees it.
struct ScreenPlace {
    QScreen *screen = nullptr;
    QString name;
    QRect geometry;  // logical
    qreal scale = 1; // the toolkit's device pixel ratio
};
std::vector<FrozenScreen> splitPortalStill(const QImage &still, const std::vector<platform::OutputStill> &outputs,
                                           const std::vector<ScreenPlace> &screens);

// True when the image is entirely black at 32 x 32 resolution.
bool isBlankScreenImage(const QImage &image);

// The image pixels under a selection given in logical points of a view that
// shows `imageSize` pixels at `scale`; empty when nothing is left inside.
QRect selectionPixels(const QRectF &selection, qreal scale, const QSize &imageSize);

} // namespace tessaron
