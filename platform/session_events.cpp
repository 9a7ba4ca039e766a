#include "platform/session_events.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <optional>

namespace tessaron {

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kGnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");
constexpr int kCallTimeout = 2000;

bool hasService(const QDBusConnection &bus, const QString &name) {
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

std::optional<bool> boolValue(const QVariant &value) {
    QVariant v = value;
    if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}
} // namespace

SessionEvents::SessionEvents(QObject *parent) : QObject(parent) {
    readSession();
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        if (system.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onSleep(bool))))
            ++observers_;
        if (!sessionPath_.isEmpty()) {
            if (system.connect(kLogin, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                               SLOT(onSessionProperties(QString, QVariantMap, QStringList))))
                ++observers_;
            if (system.connect(kLogin, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(onLock())))
                ++observers_;
            if (system.connect(kLogin, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock())))
                ++observers_;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Any path: screen savers publish it under more than one.
        if (bus.connect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                        SLOT(onScreenSaver(bool))))
            ++observers_;
        if (bus.connect(QString(), QStringLiteral("/org/gnome/ScreenSaver"), kGnomeScreenSaver,
                        QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaver(bool))))
            ++observers_;
    }
}

SessionEvents::~SessionEvents() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.disconnect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onSleep(bool)));
        if (!sessionPath_.isEmpty()) {
            system.disconnect(kLogin, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                              SLOT(onSessionProperties(QString, QVariantMap, QStringList)));
            system.disconnect(kLogin, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(onLock()));
            system.disconnect(kLogin, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.disconnect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                       SLOT(onScreenSaver(bool)));
        bus.disconnect(QString(), QStringLiteral("/org/gnome/ScreenSaver"), kGnomeScreenSaver,
                       QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaver(bool)));
    }
}

// The session's current lock and activity; both stay false when unknown.
void SessionEvents::readSession() {
    QDBusConnection system = QDBusConnection::systemBus();
    bool known = false;
    if (hasService(system, kLogin)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, QStringLiteral("GetSessionByPID"));
        call << static_cast<uint>(::getpid());
        const QDBusReply<QDBusObjectPath> path = system.call(call, QDBus::Block, kCallTimeout);
        if (path.isValid()) {
            sessionPath_ = path.value().path();
            QDBusMessage get =
                QDBusMessage::createMethodCall(kLogin, sessionPath_, kProperties, QStringLiteral("GetAll"));
            get << kSession;
            const QDBusReply<QVariantMap> properties = system.call(get, QDBus::Block, kCallTimeout);
            if (properties.isValid() && !properties.value().isEmpty()) {
                known = true;
                locked_ = boolValue(properties.value().value(QStringLiteral("LockedHint"))).value_or(false);
                const auto active = boolValue(properties.value().value(QStringLiteral("Active")));
                inactive_ = active ? !*active : false;
            }
        }
    }
    if (known) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!hasService(bus, kScreenSaver)) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                       kScreenSaver, QStringLiteral("GetActive"));
    const QDBusReply<bool> active = bus.call(call, QDBus::Block, kCallTimeout);
    if (active.isValid()) locked_ = active.value();
}

void SessionEvents::onSleep(bool starting) {
    setAsleep(starting);
}

void SessionEvents::onScreenSaver(bool active) {
    setLocked(active);
}

void SessionEvents::onLock() {
    setLocked(true);
}

void SessionEvents::onUnlock() {
    setLocked(false);
}

void SessionEvents::onSessionProperties(const QString &interface, const QVariantMap &changed, const QStringList &) {
    if (interface != kSession) return;
    if (const auto hint = boolValue(changed.value(QStringLiteral("LockedHint")))) setLocked(*hint);
    if (const auto active = boolValue(changed.value(QStringLiteral("Active")))) setInactive(!*active);
}

void SessionEvents::setAsleep(bool value) {
    if (value == asleep_) return;
    asleep_ = value;
    emit asleepChanged(value);
    if (value) emit sleepStarting();
}

void SessionEvents::setLocked(bool value) {
    if (value == locked_) return;
    locked_ = value;
    emit lockedChanged(value);
    if (value) emit sessionLocked();
}

void SessionEvents::setInactive(bool value) {
    if (value == inactive_) return;
    inactive_ = value;
    emit inactiveChanged(value);
    if (value) emit sessionDeactivated();
}

} // namespace tessaron
