#include "platform/power_profiles.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace tessaron::platform {

namespace {
const QString kProfiles = QStringLiteral("net.hadess.PowerProfiles");
const QString kProfilesPath = QStringLiteral("/net/hadess/PowerProfiles");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActiveProfile = QStringLiteral("ActiveProfile");
} // namespace

PowerProfiles::PowerProfiles(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    bus_.connect(kProfiles, kProfilesPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    QDBusInterface properties(kProfiles, kProfilesPath, kProperties, bus_);
    if (!properties.isValid()) return;
    properties.setTimeout(500);
    const QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kProfiles, kActiveProfile);
    if (reply.isValid()) activeProfile_ = reply.value().variant().toString();
}

PowerProfiles &PowerProfiles::shared() {
    static auto *profiles = new PowerProfiles(QDBusConnection::systemBus());
    return *profiles;
}

void PowerProfiles::propertiesChanged(const QString &, const QVariantMap &changed, const QStringList &) {
    if (!changed.contains(kActiveProfile)) return;
    const QString profile = changed.value(kActiveProfile).toString();
    if (profile == activeProfile_) return;
    activeProfile_ = profile;
    emit activeProfileChanged(profile);
}

} // namespace tessaron::platform
