#include "analytics/analytics_lifecycle.h"

#include "core/notification_names.h"
#include "analytics/analytics_client.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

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
    if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

} // namespace

AnalyticsLifecycle::AnalyticsLifecycle(QObject *parent) : QObject(parent) {}

AnalyticsLifecycle::~AnalyticsLifecycle() {
    if (!installed_) return;
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.disconnect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool)));
        if (!sessionPath_.isEmpty())
            system.disconnect(kLogin1, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                              SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        session.disconnect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"), this,
                           SLOT(screenSaverActiveChanged(bool)));
}

void AnalyticsLifecycle::install(AnalyticsClient *client) {
    if (installed_) return;
    installed_ = true;
    client_ = client;
    readSession();
    apply();

    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        if (system.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool))))
            ++observers_;
        if (!sessionPath_.isEmpty() &&
            system.connect(kLogin1, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList))))
            ++observers_;
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected() && session.connect(QString(), QString(), kScreenSaver, QStringLiteral("ActiveChanged"),
                                                 this, SLOT(screenSaverActiveChanged(bool))))
        ++observers_;
}

// The session's current lock and activity; both stay false when unknown.
void AnalyticsLifecycle::readSession() {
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
                QDBusMessage::createMethodCall(kLogin1, sessionPath_, kProperties, QStringLiteral("GetAll"));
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
    if (!known) {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (hasService(session, kScreenSaver)) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                               kScreenSaver, QStringLiteral("GetActive"));
            const QDBusReply<bool> active = session.call(call, QDBus::Block, kCallTimeout);
            if (active.isValid()) locked_ = active.value();
        }
    }
}

void AnalyticsLifecycle::prepareForSleep(bool start) {
    setAsleep(start);
}

void AnalyticsLifecycle::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                  const QStringList &) {
    if (interface != kSession) return;
    if (auto lockedHint = boolValue(changed.value(QStringLiteral("LockedHint")))) setLocked(*lockedHint);
    if (auto active = boolValue(changed.value(QStringLiteral("Active")))) setInactive(!*active);
}

void AnalyticsLifecycle::screenSaverActiveChanged(bool active) {
    setLocked(active);
}

void AnalyticsLifecycle::setAsleep(bool value) {
    asleep_ = value;
    apply();
}
void AnalyticsLifecycle::setInactive(bool value) {
    inactive_ = value;
    apply();
}
void AnalyticsLifecycle::setLocked(bool value) {
    locked_ = value;
    apply();
}

void AnalyticsLifecycle::apply() {
    if (client_) client_->setPresenceSuspended(asleep_ || inactive_ || locked_);
}

AnalyticsLifecycle &analyticsLifecycle() {
    static AnalyticsLifecycle *const lifecycle = new AnalyticsLifecycle;
    return *lifecycle;
}

const QString &analyticsConsentChanged() {
    return core::Notifications::analyticsConsentChanged();
}

} // namespace tessaron
