#include "platform/session_events.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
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
    if (system.isConnected() &&
        system.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onSleep(bool))))
        ++observers_;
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

// The session's current lock and activity, asked without waiting (a stuck
// logind holds up nothing); both stay false until known. A change heard
// meanwhile is newer than the answer.
void SessionEvents::readSession() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return readScreenSaver();
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(::getpid());
    call.setAutoStartService(false);
    answered(system.asyncCall(call, kCallTimeout), [this](const QDBusMessage &reply) {
        const QString path =
            reply.arguments().isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
        if (reply.type() != QDBusMessage::ReplyMessage || path.isEmpty()) return readScreenSaver();
        sessionPath_ = path;
        QDBusConnection system = QDBusConnection::systemBus();
        if (system.connect(kLogin, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(onSessionProperties(QString, QVariantMap, QStringList))))
            ++observers_;
        if (system.connect(kLogin, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(onLock()))) ++observers_;
        if (system.connect(kLogin, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock())))
            ++observers_;
        QDBusMessage get = QDBusMessage::createMethodCall(kLogin, sessionPath_, kProperties, QStringLiteral("GetAll"));
        get << kSession;
        get.setAutoStartService(false);
        answered(system.asyncCall(get, kCallTimeout), [this](const QDBusMessage &reply) {
            const QVariantMap properties = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                               ? qdbus_cast<QVariantMap>(reply.arguments().first())
                                               : QVariantMap();
            if (properties.isEmpty()) return readScreenSaver();
            if (!heardLock_)
                if (const auto hint = boolValue(properties.value(QStringLiteral("LockedHint"))))
                    setLocked(*hint, false);
            if (!heardActive_)
                if (const auto active = boolValue(properties.value(QStringLiteral("Active"))))
                    setInactive(!*active, false);
        });
    });
}

void SessionEvents::readScreenSaver() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                       kScreenSaver, QStringLiteral("GetActive"));
    call.setAutoStartService(false);
    answered(bus.asyncCall(call, kCallTimeout), [this](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() || heardLock_) return;
        if (const auto active = boolValue(reply.arguments().first())) setLocked(*active, false);
    });
}

void SessionEvents::answered(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> then) {
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
    });
}

void SessionEvents::onSleep(bool starting) {
    setAsleep(starting);
}

void SessionEvents::onScreenSaver(bool active) {
    heardLock_ = true;
    setLocked(active);
}

void SessionEvents::onLock() {
    heardLock_ = true;
    setLocked(true);
}

void SessionEvents::onUnlock() {
    heardLock_ = true;
    setLocked(false);
}

void SessionEvents::onSessionProperties(const QString &interface, const QVariantMap &changed, const QStringList &) {
    if (interface != kSession) return;
    if (const auto hint = boolValue(changed.value(QStringLiteral("LockedHint")))) {
        heardLock_ = true;
        setLocked(*hint);
    }
    if (const auto active = boolValue(changed.value(QStringLiteral("Active")))) {
        heardActive_ = true;
        setInactive(!*active);
    }
}

void SessionEvents::setAsleep(bool value) {
    if (value == asleep_) return;
    asleep_ = value;
    emit asleepChanged(value);
    if (value) emit sleepStarting();
}

void SessionEvents::setLocked(bool value, bool moment) {
    if (value == locked_) return;
    locked_ = value;
    emit lockedChanged(value);
    if (value && moment) emit sessionLocked();
}

void SessionEvents::setInactive(bool value, bool moment) {
    if (value == inactive_) return;
    inactive_ = value;
    emit inactiveChanged(value);
    if (value && moment) emit sessionDeactivated();
}

} // namespace tessaron

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_session_events.cpp"
