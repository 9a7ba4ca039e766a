#include "platform/desktop_settings.h"

#include <QDBusVariant>

#include <future>
#include <mutex>
#include <system_error>

namespace tessaron::platform {

namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimations = QStringLiteral("enable-animations");

std::shared_future<QDBusConnection> g_bus;
std::once_flag g_busAsked;

QVariant unwrapped(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

DesktopSettings::DesktopSettings(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    bus_.connect(QString(), kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                 SLOT(changed(QDBusMessage)));
    const QVariant animations = read(kInterfaceGroup, kAnimations);
    if (animations.typeId() == QMetaType::Bool) animations_ = animations.toBool();
}

void DesktopSettings::prepare() {
    std::call_once(g_busAsked, [] {
        try {
            g_bus = std::async(std::launch::async, [] { return QDBusConnection::sessionBus(); }).share();
        } catch (const std::system_error &) {
            // No thread to spare: preparedSessionBus() connects itself.
        }
    });
}

QDBusConnection DesktopSettings::preparedSessionBus() {
    std::call_once(g_busAsked, [] {});
    return g_bus.valid() ? g_bus.get() : QDBusConnection::sessionBus();
}

QVariant DesktopSettings::read(const QString &group, const QString &key) const {
    if (!bus_.isConnected()) return {};
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return unwrapped(reply.arguments().first());
}

bool DesktopSettings::prefersDark() const {
    // 1 is "prefer dark", 2 "prefer light", 0 no preference.
    return read(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")).toUInt() == 1;
}

void DesktopSettings::changed(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3) return;
    const QString group = arguments.at(0).toString();
    const QString key = arguments.at(1).toString();
    const QVariant value = unwrapped(arguments.at(2));
    emit settingChanged(group, key, value);
    if (group == kInterfaceGroup && key == kAnimations && value.typeId() == QMetaType::Bool &&
        animations_ != value.toBool()) {
        animations_ = value.toBool();
        emit animationsEnabledChanged(*animations_);
    }
}

} // namespace tessaron::platform
