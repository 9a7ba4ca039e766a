#include "graph_views/graph_motion_power.h"

#include "platform/desktop_settings.h"
#include "platform/power_profiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tessaron {

namespace {
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

GraphMotionPower::GraphMotionPower(QObject *parent) : QObject(parent) {}

GraphMotionPower::GraphMotionPower(platform::DesktopSettings &desktop, platform::PowerProfiles &profiles,
                                   QDBusConnection system, QObject *parent)
    : QObject(parent) {
    setReduceMotion(!desktop.animationsEnabled().value_or(true));
    connect(&desktop, &platform::DesktopSettings::animationsEnabledChanged, this,
            [this](bool enabled) { setReduceMotion(!enabled); });
    setPowerSaver(profiles.powerSaver());
    connect(&profiles, &platform::PowerProfiles::activeProfileChanged, this,
            [this, &profiles] { setPowerSaver(profiles.powerSaver()); });
    if (!system.isConnected()) return;
    system.connect(kUPower, kUPowerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                   SLOT(upowerChanged(QString, QVariantMap, QStringList)));
    // Asked without waiting: UPower may be slow to start, or gone.
    QDBusMessage get = QDBusMessage::createMethodCall(kUPower, kUPowerPath, kProperties, QStringLiteral("Get"));
    get << kUPower << QStringLiteral("OnBattery");
    auto *watcher = new QDBusPendingCallWatcher(system.asyncCall(get, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // A change heard meanwhile is newer than this answer.
        if (reply.isError() || batteryHeard_) return;
        setOnBattery(reply.value().variant().toBool());
    });
}

void GraphMotionPower::setOnBattery(bool value) {
    if (value == onBattery_) return;
    onBattery_ = value;
    emit changed();
}

void GraphMotionPower::setPowerSaver(bool value) {
    if (value == powerSaver_) return;
    powerSaver_ = value;
    emit changed();
}

void GraphMotionPower::setReduceMotion(bool value) {
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit changed();
}

void GraphMotionPower::upowerChanged(const QString &, const QVariantMap &changed, const QStringList &) {
    if (!changed.contains(QStringLiteral("OnBattery"))) return;
    batteryHeard_ = true;
    setOnBattery(changed.value(QStringLiteral("OnBattery")).toBool());
}

} // namespace tessaron
