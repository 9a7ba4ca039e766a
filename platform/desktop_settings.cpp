#include "platform/desktop_settings.h"

#include <QDBusPendingCallWatcher>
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
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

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
    ask(kInterfaceGroup, kAnimations);
    ask(kAppearanceGroup, kColorScheme);
}

void DesktopSettings::ask(const QString &group, const QString &key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
    call << group << key;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        // A change heard meanwhile is newer than this answer.
        if (heard_.contains(group + u'/' + key)) return;
        take(group, key, unwrapped(reply.arguments().first()));
    });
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

void DesktopSettings::changed(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3) return;
    const QString group = arguments.at(0).toString();
    const QString key = arguments.at(1).toString();
    const QVariant value = unwrapped(arguments.at(2));
    if (!heard_.contains(group + u'/' + key)) heard_ << group + u'/' + key;
    emit settingChanged(group, key, value);
    take(group, key, value);
}

void DesktopSettings::take(const QString &group, const QString &key, const QVariant &value) {
    if (group == kInterfaceGroup && key == kAnimations && value.typeId() == QMetaType::Bool &&
        animations_ != value.toBool()) {
        animations_ = value.toBool();
        emit animationsEnabledChanged(*animations_);
    }
    // 1 is "prefer dark", 2 "prefer light", 0 no preference.
    if (group == kAppearanceGroup && key == kColorScheme &&
        (value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::Int) &&
        prefersDark_ != (value.toUInt() == 1)) {
        prefersDark_ = value.toUInt() == 1;
        emit prefersDarkChanged(prefersDark_);
    }
}

} // namespace tessaron::platform

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_desktop_settings.cpp"
