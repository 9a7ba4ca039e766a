#include "platform/activation_token.h"

#include "platform/single_instance_address.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

namespace tessaron::platform {

namespace {
constexpr char kWaylandToken[] = "XDG_ACTIVATION_TOKEN";
} // namespace

ActivationTokenScope::ActivationTokenScope(const QString &token) {
    const QByteArray bytes = token.toLatin1();
    if (!instance::isActivationToken(std::string_view(bytes.constData(), size_t(bytes.size())))) return;
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        // Qt's xdg-shell takes the token from here as it asks the compositor
        // to activate a window, and drops it once used.
        qputenv(kWaylandToken, bytes);
        wayland_ = true;
        return;
    }
    if (platform == QLatin1String("xcb")) {
        // The startup notification's id: set on the next window mapped, and
        // the launch's feedback ended with it.
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        using SetStartupId = void (*)(const char *);
        const QPlatformNativeInterface::NativeResourceForIntegrationFunction function =
            native ? native->nativeResourceFunctionForIntegration(QByteArrayLiteral("setstartupid")) : nullptr;
        // Qt hands the function out under a generic type; it is Qt's own setStartupId(const char *).
        if (function) reinterpret_cast<SetStartupId>(reinterpret_cast<void *>(function))(bytes.constData());
    }
}

ActivationTokenScope::~ActivationTokenScope() {
    // A token is good once: one the window did not take is not left for another.
    if (wayland_) qunsetenv(kWaylandToken);
}

} // namespace tessaron::platform
