#include "analytics/analytics_lifecycle.h"

#include "analytics/analytics_client.h"
#include "analytics/tests/ingest_server.h"
#include "tests/support/test_environment.h"
#include "tests/support/private_bus_address.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessaron;
using tessaron::testing::waitUntil;

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

std::unique_ptr<AnalyticsClient> makeClient() {
    return std::make_unique<AnalyticsClient>(
        tessaron::testing::testHome() + QStringLiteral("/data/Corvane/Analytics/development.json"), AnalyticsMetadata{},
        nullptr, nullptr, [] { return QDateTime::currentDateTimeUtc(); }, [] { return 0.0; }, [] { return 1.0; });
}

// Answers the calls the lifecycle makes of logind and the screen saver.
class FakeDesktop : public QDBusVirtualObject {
  public:
    bool lockedAtStart = false;
    // A stuck logind: it takes every call and never answers.
    bool silent = false;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (silent) {
            message.setDelayedReply(true);
            return true;
        }
        if (message.member() == QLatin1String("GetSessionByPID")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
        } else if (message.member() == QLatin1String("GetAll") && message.path() == kSessionPath) {
            const QVariantMap properties{{QStringLiteral("LockedHint"), lockedAtStart},
                                         {QStringLiteral("Active"), true}};
            connection.send(message.createReply(QVariant::fromValue(properties)));
        } else if (message.member() == QLatin1String("GetActive")) {
            connection.send(message.createReply(lockedAtStart));
        } else {
            return false;
        }
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

// A private bus standing in for both the system and the session bus, with
// the fake services served from their own thread.
class PrivateBus {
  public:
    bool start() {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                             tessaron::testing::privateBusListenArgument()});
        daemon.start();
        if (!daemon.waitForStarted(5000)) return false;
        if (!waitUntil([&] { return daemon.canReadLine(); }, 5000)) return false;
        address = QString::fromUtf8(daemon.readLine().trimmed());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8().constData(), 1);
        return !address.isEmpty();
    }
    // Registers the services named (from the service thread) and waits until they are on the bus.
    void serve(bool login1, bool screenSaver, bool locked, bool silent = false) {
        thread = QThread::create([this, login1, screenSaver, locked, silent] {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-desktop"));
            FakeDesktop desktop; // lives in this thread, so blocking calls from the main thread get answers
            desktop.lockedAtStart = locked;
            desktop.silent = silent;
            if (login1) {
                bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &desktop,
                                          QDBusConnection::SubPath);
                bus.registerService(QStringLiteral("org.freedesktop.login1"));
            }
            if (screenSaver) {
                bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &desktop);
                bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
            }
            ready = true;
            QEventLoop loop;
            loop.exec();
            bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        });
        thread->start();
        waitUntil([&] { return ready.load(); });
    }
    void emitSignal(const QString &path, const QString &interface, const QString &name, const QVariantList &args) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        QDBusConnection(QStringLiteral("fake-desktop")).send(signal);
    }
    ~PrivateBus() {
        if (thread) {
            thread->quit();
            thread->wait();
            delete thread;
        }
        daemon.kill();
        daemon.waitForFinished();
    }

    QProcess daemon;
    QString address;
    QThread *thread = nullptr;
    std::atomic<bool> ready{false};
};

} // namespace

TEST(AnalyticsLifecycle, WithoutABusNothingIsObservedAndNothingFails) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus_socket", 1);
    auto client = makeClient();
    AnalyticsLifecycle lifecycle;
    lifecycle.install(client.get());
    EXPECT_TRUE(lifecycle.installed());
    EXPECT_EQ(lifecycle.observerCount(), 0);
    EXPECT_FALSE(client->presenceSuspended());
    auto other = makeClient();
    lifecycle.install(other.get()); // a second call changes nothing
    client->setPresenceSuspended(true);
    EXPECT_TRUE(client->presenceSuspended());
    EXPECT_EQ(&analyticsLifecycle(), &analyticsLifecycle());
    EXPECT_EQ(analyticsConsentChanged(), "TessaronAnalyticsConsentChanged");
}

TEST(AnalyticsLifecycle, FollowsLogindSleepLockAndSessionActivity) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon could not start";
    bus.serve(true, false, true);
    if (!QDBusConnection::systemBus().isConnected()) GTEST_SKIP() << "the bus connection was made before this test";

    auto client = makeClient();
    AnalyticsLifecycle lifecycle;
    lifecycle.install(client.get());
    // Sleep, the session's properties, Lock, Unlock and the two screen savers,
    // the session's once logind has named it.
    ASSERT_TRUE(waitUntil([&] { return lifecycle.observerCount() == 6; }));
    ASSERT_TRUE(waitUntil([&] { return lifecycle.locked(); })) << "launched while locked";
    EXPECT_TRUE(client->presenceSuspended());

    const QString session = QStringLiteral("org.freedesktop.login1.Session");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    auto changed = [&](const char *name, bool value) {
        bus.emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"),
                       {session, QVariantMap{{QString::fromLatin1(name), value}}, QStringList()});
    };
    changed("LockedHint", false);
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSuspended(); }));

    bus.emitSignal(QStringLiteral("/org/freedesktop/login1"), manager, QStringLiteral("PrepareForSleep"), {true});
    ASSERT_TRUE(waitUntil([&] { return lifecycle.asleep(); }));
    EXPECT_TRUE(client->presenceSuspended());
    changed("LockedHint", true);
    ASSERT_TRUE(waitUntil([&] { return lifecycle.locked(); }));
    bus.emitSignal(QStringLiteral("/org/freedesktop/login1"), manager, QStringLiteral("PrepareForSleep"), {false});
    ASSERT_TRUE(waitUntil([&] { return !lifecycle.asleep(); }));
    EXPECT_TRUE(client->presenceSuspended()); // still locked
    changed("LockedHint", false);
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSuspended(); }));

    changed("Active", false);
    ASSERT_TRUE(waitUntil([&] { return lifecycle.inactive(); }));
    EXPECT_TRUE(client->presenceSuspended());
    changed("Active", true);
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSuspended(); }));
}

TEST(AnalyticsLifecycle, FollowsTheScreenSaverWithoutLogind) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon could not start";
    bus.serve(false, true, true);
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "the bus connection was made before this test";

    auto client = makeClient();
    AnalyticsLifecycle lifecycle;
    lifecycle.install(client.get());
    ASSERT_TRUE(waitUntil([&] { return client->presenceSuspended(); })) << "launched while locked";
    const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
    bus.emitSignal(QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver, QStringLiteral("ActiveChanged"),
                   {false});
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSuspended(); }));
    bus.emitSignal(QStringLiteral("/ScreenSaver"), screenSaver, QStringLiteral("ActiveChanged"), {true});
    ASSERT_TRUE(waitUntil([&] { return client->presenceSuspended(); }));

    // The lifecycle never keeps the client alive.
    client.reset();
    bus.emitSignal(QStringLiteral("/ScreenSaver"), screenSaver, QStringLiteral("ActiveChanged"), {false});
    ASSERT_TRUE(waitUntil([&] { return !lifecycle.locked(); }));
}

// A logind that never answers leaves the state unknown and the launch
// unheld; what the bus announces is still followed.
TEST(AnalyticsLifecycle, ALogindThatNeverAnswersHoldsNothingUp) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon could not start";
    bus.serve(true, false, false, true);
    if (!QDBusConnection::systemBus().isConnected()) GTEST_SKIP() << "the bus connection was made before this test";

    auto client = makeClient();
    AnalyticsLifecycle lifecycle;
    lifecycle.install(client.get());
    EXPECT_FALSE(lifecycle.locked());
    EXPECT_FALSE(client->presenceSuspended());
    // Sleep and the two screen savers; the session's own wait for its path.
    EXPECT_EQ(lifecycle.observerCount(), 3);
    bus.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), {true});
    ASSERT_TRUE(waitUntil([&] { return lifecycle.asleep(); }));
    EXPECT_TRUE(client->presenceSuspended());
    bus.emitSignal(QStringLiteral("/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                   QStringLiteral("ActiveChanged"), {true});
    ASSERT_TRUE(waitUntil([&] { return lifecycle.locked(); }));
}
