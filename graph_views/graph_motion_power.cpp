#include "graph_views/graph_motion_power.h"

#include "platform/desktop_settings.h"
#include "platform/power_profiles.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace tessaron {

namespace {
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
QVariant busProperty(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                     const QString &name) {
    QDBusInterface properties(service, path, kProperties, bus);
    if (!properties.isValid()) return {};
    properties.setTimeout(500);
    const QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), interface, name);
    return reply.isValid() ? reply.value().variant() : QVariant();
}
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
    setOnBattery(busProperty(system, kUPower, kUPowerPath, kUPower, QStringLiteral("OnBattery")).toBool());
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
    if (changed.contains(QStringLiteral("OnBattery")))
        setOnBattery(changed.value(QStringLiteral("OnBattery")).toBool());
}

} // namespace tessaron
