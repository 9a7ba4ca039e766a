#include "platform/wayland_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

namespace tessaron::platform {

bool isWaylandSession() {
    // Under XWayland (QT_QPA_PLATFORM=xcb) the X11 path works as on any X server.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool desktopPortalPresent() {
    // Asked often (the status line); once there, the portal stays for the session.
    static bool present = false;
    if (present) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    present = bus.interface()->isServiceRegistered(name).value() ||
              bus.interface()->activatableServiceNames().value().contains(name);
    return present;
}

} // namespace tessaron::platform
