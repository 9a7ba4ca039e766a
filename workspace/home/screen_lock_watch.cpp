#include "workspace/home/screen_lock_watch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

#include <optional>

namespace tessaron {
namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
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

ScreenLockWatch::ScreenLockWatch(QObject *parent) : QObject(parent) {
    QDBusConnection system = QDBusConnection::systemBus();
    bool known = false;
    if (hasService(system, kLogin1)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"));
        call << static_cast<uint>(::getpid());
        const QDBusReply<QDBusObjectPath> path = system.call(call, QDBus::Block, kCallTimeout);
        if (path.isValid()) {
            sessionPath_ = path.value().path();
            QDBusMessage get =
                QDBusMessage::createMethodCall(kLogin1, sessionPath_, kProperties, QStringLiteral("Get"));
            get << kSession << QStringLiteral("LockedHint");
            const QDBusReply<QDBusVariant> hint = system.call(get, QDBus::Block, kCallTimeout);
            if (hint.isValid())
                if (auto value = boolValue(hint.value().variant())) {
                    locked_ = *value;
                    known = true;
                }
            system.connect(kLogin1, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
            system.connect(kLogin1, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(sessionLock()));
            system.connect(kLogin1, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlock()));
        }
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!known && hasService(session, kScreenSaver)) {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                           kScreenSaver, QStringLiteral("GetActive"));
        const QDBusReply<bool> active = session.call(call, QDBus::Block, kCallTimeout);
        if (active.isValid()) locked_ = active.value();
    }
    if (session.isConnected())
        session.connect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                        SLOT(screenSaverActiveChanged(bool)));
}

ScreenLockWatch::~ScreenLockWatch() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected() && !sessionPath_.isEmpty()) {
        system.disconnect(kLogin1, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                          SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        system.disconnect(kLogin1, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(sessionLock()));
        system.disconnect(kLogin1, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlock()));
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        session.disconnect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                           SLOT(screenSaverActiveChanged(bool)));
}

ScreenLockWatch &ScreenLockWatch::shared() {
    static ScreenLockWatch *watch = new ScreenLockWatch();
    return *watch;
}

void ScreenLockWatch::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                               const QStringList &) {
    if (interface != kSession) return;
    if (auto hint = boolValue(changed.value(QStringLiteral("LockedHint")))) setLocked(*hint);
}

void ScreenLockWatch::screenSaverActiveChanged(bool active) {
    setLocked(active);
}

void ScreenLockWatch::sessionLock() {
    setLocked(true);
}

void ScreenLockWatch::sessionUnlock() {
    setLocked(false);
}

void ScreenLockWatch::setLocked(bool value) {
    if (value == locked_) return;
    locked_ = value;
    emit lockedChanged(value);
}

} // namespace tessaron
