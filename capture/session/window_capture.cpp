#include "capture/session/window_capture.h"

#include "platform/screen_source.h"

#include <cmath>

namespace tessaron {

bool compositingManagerRunning() {
    return platform::ScreenSource::shared().compositingManagerRunning();
}

QImage captureWindowImage(quint32 windowID, const QSize &frame, qreal scale) {
    const QSize pixels(int(std::lround(frame.width() * scale)), int(std::lround(frame.height() * scale)));
    QImage image = platform::ScreenSource::shared().windowImage(windowID, pixels);
    if (!image.isNull()) image.setDevicePixelRatio(scale);
    return image;
}

} // namespace tessaron
