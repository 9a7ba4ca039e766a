#include "platform/power_profiles.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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
    // Asked without waiting: the daemon may be slow to start, or gone.
    QDBusMessage get = QDBusMessage::createMethodCall(kProfiles, kProfilesPath, kProperties, QStringLiteral("Get"));
    get << kProfiles << kActiveProfile;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // A change heard meanwhile is newer than this answer.
        if (reply.isError() || answered_) return;
        propertiesChanged(kProfiles, QVariantMap{{kActiveProfile, reply.value().variant()}}, QStringList());
    });
}

void PowerProfiles::propertiesChanged(const QString &, const QVariantMap &changed, const QStringList &) {
    if (!changed.contains(kActiveProfile)) return;
    answered_ = true;
    const QString profile = changed.value(kActiveProfile).toString();
    if (profile == activeProfile_) return;
    activeProfile_ = profile;
    emit activeProfileChanged(profile);
}

} // namespace tessaron::platform

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_power_profiles.cpp"
