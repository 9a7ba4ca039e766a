#pragma once

// A session bus of the test's own with a desktop portal object on it: a
// dbus-daemon of its own, made this process's session bus before anything
// reaches it, and the portal's object served on a thread of its own under the
// connection name `name` (to send the portal's signals from).

#include "tests/support/private_bus_address.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace tessaron::testing {

class PrivatePortalBus {
  public:
    PrivatePortalBus(const QString &name, std::function<std::unique_ptr<QDBusVirtualObject>()> makePortal) {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address"), privateBusListenArgument()});
        if (!daemon_.waitForStarted(5000) || !QTest::qWaitFor([&] { return daemon_.canReadLine(); }, 5000)) {
            skipReason_ = QStringLiteral("dbus-daemon could not start");
            return;
        }
        const QString address = QString::fromUtf8(daemon_.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        desktop_.reset(QThread::create([this, address, name, makePortal = std::move(makePortal)] {
            QDBusConnection bus = QDBusConnection::connectToBus(address, name);
            const std::unique_ptr<QDBusVirtualObject> portal = makePortal();
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get());
            bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            ready_ = true;
            QEventLoop loop;
            loop.exec();
            bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        }));
        desktop_->start();
        static_cast<void>(QTest::qWaitFor([&] { return ready_.load(); }, 5000)); // portalReady() tells
    }
    ~PrivatePortalBus() {
        if (desktop_) {
            desktop_->quit();
            desktop_->wait();
        }
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }
    PrivatePortalBus(const PrivatePortalBus &) = delete;
    PrivatePortalBus &operator=(const PrivatePortalBus &) = delete;

    // Why there is no bus to test on (no dbus-daemon); empty when there is one.
    const QString &skipReason() const { return skipReason_; }
    // The portal serves on the bus.
    bool portalReady() const { return ready_.load(); }

  private:
    QProcess daemon_;
    std::atomic<bool> ready_{false};
    std::unique_ptr<QThread> desktop_;
    QString skipReason_;
};

} // namespace tessaron::testing
