#include "capture/session/window_capture.h"

#include "platform/screen_source.h"

#include <cmath>

namespace tessaron {

bool compositingManagerRunning(platform::ScreenSource &screen) {
    return screen.compositingManagerRunning();
}

QImage captureWindowImage(platform::ScreenSource &screen, quint32 windowID, const QSize &frame, qreal scale) {
    const QSize pixels(int(std::lround(frame.width() * scale)), int(std::lround(frame.height() * scale)));
    QImage image = screen.windowImage(windowID, pixels);
    if (!image.isNull()) image.setDevicePixelRatio(scale);
    return image;
}

} // namespace tessaron
