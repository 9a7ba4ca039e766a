#include "platform/session_events.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace tessaron {

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

SessionEvents::SessionEvents(QObject *parent) : QObject(parent) {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onSleep(bool)));
        QDBusInterface manager(kLogin, kLoginPath, kManager, system);
        const QDBusReply<QDBusObjectPath> session =
            manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()));
        if (session.isValid()) {
            const QString path = session.value().path();
            system.connect(kLogin, path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), this,
                           SIGNAL(sessionLocked()));
            system.connect(kLogin, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("PropertiesChanged"), this,
                           SLOT(onSessionProperties(QString, QVariantMap, QStringList)));
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                    SLOT(onScreenSaver(bool)));
        bus.connect(QString(), QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                    QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaver(bool)));
    }
}

void SessionEvents::onSleep(bool starting) {
    if (starting) emit sleepStarting();
}

void SessionEvents::onScreenSaver(bool active) {
    if (active) emit sessionLocked();
}

void SessionEvents::onSessionProperties(const QString &, const QVariantMap &changed, const QStringList &) {
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool()) emit sessionDeactivated();
}

} // namespace tessaron
