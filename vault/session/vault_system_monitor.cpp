#include "vault/session/vault_system_monitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>

#include <unistd.h>

namespace tessaron::vault {

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");
} // namespace

VaultSystemMonitor::VaultSystemMonitor(QObject *parent) : QObject(parent) {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) emit lockRequested();
        });
        app->installEventFilter(this);
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &VaultSystemMonitor::lockRequested);

    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(kLogin, QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(onSleep(bool)));
        QDBusInterface manager(kLogin, QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), system);
        const QDBusReply<QDBusObjectPath> session =
            manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()));
        if (session.isValid()) {
            const QString path = session.value().path();
            system.connect(kLogin, path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), this,
                           SIGNAL(lockRequested()));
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

bool VaultSystemMonitor::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::NativeGesture:
        emit activity();
        break;
    case QEvent::MouseMove:
        if (static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton) emit activity();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void VaultSystemMonitor::onSleep(bool starting) {
    if (starting) emit lockRequested();
}

void VaultSystemMonitor::onScreenSaver(bool active) {
    if (active) emit lockRequested();
}

void VaultSystemMonitor::onSessionProperties(const QString &, const QVariantMap &changed, const QStringList &) {
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool()) emit lockRequested();
}

} // namespace tessaron::vault
