#include "knowledge/graph/ui/graph_motion_power.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace tessaron {

namespace {
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProfiles = QStringLiteral("net.hadess.PowerProfiles");
const QString kProfilesPath = QStringLiteral("/net/hadess/PowerProfiles");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimations = QStringLiteral("enable-animations");

// The portal wraps the value once more in older versions of Read.
QVariant unwrapped(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

QVariant busProperty(const QString &service, const QString &path, const QString &interface, const QString &name) {
    QDBusInterface properties(service, path, kProperties, QDBusConnection::systemBus());
    if (!properties.isValid()) return {};
    properties.setTimeout(500);
    const QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), interface, name);
    return reply.isValid() ? reply.value().variant() : QVariant();
}
} // namespace

GraphMotionPower &GraphMotionPower::shared() {
    static GraphMotionPower *instance = new GraphMotionPower(true);
    return *instance;
}

GraphMotionPower::GraphMotionPower(bool watchSystemBus, QObject *parent) : QObject(parent) {
    if (!watchSystemBus) return;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        session.connect(QString(), kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                        SLOT(portalSettingChanged(QDBusMessage)));
        QDBusInterface portal(kPortal, kPortalPath, kPortalSettings, session);
        if (portal.isValid()) {
            portal.setTimeout(500);
            const QDBusMessage reply = portal.call(QStringLiteral("Read"), kInterfaceGroup, kAnimations);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                const QVariant value = unwrapped(reply.arguments().first());
                if (value.typeId() == QMetaType::Bool) setReduceMotion(!value.toBool());
            }
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return;
    system.connect(kUPower, kUPowerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                   SLOT(upowerChanged(QString, QVariantMap, QStringList)));
    system.connect(kProfiles, kProfilesPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                   SLOT(profilesChanged(QString, QVariantMap, QStringList)));
    readAll();
}

void GraphMotionPower::readAll() {
    setOnBattery(busProperty(kUPower, kUPowerPath, kUPower, QStringLiteral("OnBattery")).toBool());
    setPowerSaver(busProperty(kProfiles, kProfilesPath, kProfiles, QStringLiteral("ActiveProfile")).toString() ==
                  QStringLiteral("power-saver"));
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

void GraphMotionPower::portalSettingChanged(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3 || arguments.at(0).toString() != kInterfaceGroup ||
        arguments.at(1).toString() != kAnimations)
        return;
    const QVariant v = unwrapped(arguments.at(2));
    if (v.typeId() == QMetaType::Bool) setReduceMotion(!v.toBool());
}

void GraphMotionPower::upowerChanged(const QString &, const QVariantMap &changed, const QStringList &) {
    if (changed.contains(QStringLiteral("OnBattery")))
        setOnBattery(changed.value(QStringLiteral("OnBattery")).toBool());
}

void GraphMotionPower::profilesChanged(const QString &, const QVariantMap &changed, const QStringList &) {
    if (changed.contains(QStringLiteral("ActiveProfile")))
        setPowerSaver(changed.value(QStringLiteral("ActiveProfile")).toString() == QStringLiteral("power-saver"));
}

} // namespace tessaron
