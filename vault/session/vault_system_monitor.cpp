#include "vault/session/vault_system_monitor.h"

#include "platform/session_events.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>

namespace tessaron::vault {

VaultSystemMonitor::VaultSystemMonitor(QObject *parent) : QObject(parent) {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) emit lockRequested();
        });
        app->installEventFilter(this);
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &VaultSystemMonitor::lockRequested);

    auto *session = new SessionEvents(this);
    connect(session, &SessionEvents::sleepStarting, this, &VaultSystemMonitor::lockRequested);
    connect(session, &SessionEvents::sessionLocked, this, &VaultSystemMonitor::lockRequested);
    connect(session, &SessionEvents::sessionDeactivated, this, &VaultSystemMonitor::lockRequested);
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

} // namespace tessaron::vault
