#include "platform/wayland_session.h"

#include <QGuiApplication>

namespace tessaron::platform {

bool isWaylandSession() {
    // Under XWayland (QT_QPA_PLATFORM=xcb) the X11 path works as on any X server.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace tessaron::platform
