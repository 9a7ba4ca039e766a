// The update service against a stand-in PackageKit on a bus of the test's
// own: what a check finds, what Install hands over, what waits while the user
// is busy, and every failure ending in a sentence.
#include "settings/update_service.h"
#include "tasks/task_log.h"
#include <QTemporaryDir>
#include "settings/updates/active_work.h"
#include "settings/updates/package_kit_updater.h"
#include "settings/updates/update_settings_view.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "tests/support/private_bus_address.h"
#include "tests/support/test_environment.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace tessaron;

namespace {

// What the stand-in does with each transaction method.
struct Script {
    bool refuseTransactions = false; // CreateTransaction answers with an error
    bool refuseRefresh = false;      // RefreshCache ends with not-authorized
    bool listFails = false;          // GetUpdates ends with an error
    bool listNeverEnds = false;      // GetUpdates never finishes
    QStringList updates;             // package ids GetUpdates lists
    bool installFails = false;
};

class FakePackageKit : public QDBusVirtualObject {
  public:
    FakePackageKit(QDBusConnection bus, Script script) : bus_(bus), script_(std::move(script)) {}

    QStringList calls;
    QList<qulonglong> installFlags;
    QStringList installIds;
    QStringList hints;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString member = message.member();
        calls << member;
        if (member == QLatin1String("CreateTransaction")) {
            if (script_.refuseTransactions) {
                bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.PackageKit.Denied"),
                                                   QStringLiteral("no")));
                return true;
            }
            const QString path = QStringLiteral("/%1").arg(++transactions_);
            bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            return true;
        }
        const QString path = message.path();
        bus_.send(message.createReply());
        if (member == QLatin1String("SetHints")) {
            hints << message.arguments().value(0).toStringList();
        } else if (member == QLatin1String("RefreshCache")) {
            if (script_.refuseRefresh)
                later(path, {QStringLiteral("ErrorCode"), {4u, QStringLiteral("not authorized")}});
            later(path, finished(script_.refuseRefresh ? 2 : 1));
        } else if (member == QLatin1String("GetUpdates")) {
            if (script_.listNeverEnds) return true;
            for (const QString &id : script_.updates)
                later(path, {QStringLiteral("Package"), {5u, id, QStringLiteral("summary")}});
            if (script_.listFails) later(path, {QStringLiteral("ErrorCode"), {7u, QStringLiteral("no network")}});
            later(path, finished(script_.listFails ? 2 : 1));
        } else if (member == QLatin1String("UpdatePackages")) {
            installFlags << message.arguments().value(0).toULongLong();
            installIds << message.arguments().value(1).toStringList();
            if (script_.installFails) later(path, {QStringLiteral("ErrorCode"), {3u, QStringLiteral("failed")}});
            later(path, finished(script_.installFails ? 2 : 1));
        }
        return true;
    }

  private:
    struct Signal {
        QString name;
        QVariantList arguments;
    };
    static Signal finished(uint exit) { return {QStringLiteral("Finished"), {exit, 10u}}; }
    void later(const QString &path, const Signal &signal) {
        QDBusConnection bus = bus_;
        QTimer::singleShot(++delay_, [bus, path, signal]() mutable {
            QDBusMessage message =
                QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.PackageKit.Transaction"), signal.name);
            message.setArguments(signal.arguments);
            bus.send(message);
        });
    }

    QDBusConnection bus_;
    Script script_;
    int transactions_ = 0;
    int delay_ = 5;
};

class PrivateBus {
  public:
    PrivateBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address"), tessaron::testing::privateBusListenArgument()});
        daemon_.start();
        if (!daemon_.waitForStarted(5000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!daemon_.canReadLine() && clock.elapsed() < 10000) daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString &name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) daemon_.kill();
    }
    bool running() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString &name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

  private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// A stand-in PackageKit owning its name on the bus while it lives, and a
// client connection.
struct Served {
    Served(PrivateBus &bus, const QString &name, Script script)
        : serviceName(QStringLiteral("service-") + name), service(bus.connect(serviceName)),
          fake(std::make_unique<FakePackageKit>(service, std::move(script))),
          client(bus.connect(QStringLiteral("client-") + name)) {
        EXPECT_TRUE(service.registerVirtualObject(QStringLiteral("/"), fake.get(), QDBusConnection::SubPath));
        EXPECT_TRUE(service.registerService(QLatin1String(PackageKitUpdater::kService)));
    }
    ~Served() {
        service.unregisterService(QLatin1String(PackageKitUpdater::kService));
        service.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    QString serviceName;
    QDBusConnection service;
    std::unique_ptr<FakePackageKit> fake;
    QDBusConnection client;
};

const QString kNewer = QStringLiteral("tessaron;1.0.1;amd64;local");

} // namespace

TEST(PackageKitUpdater, PackageIdsGiveTheVersionOfTheirOwnPackageOnly) {
    EXPECT_EQ(PackageKitUpdater::versionOf(kNewer, QStringLiteral("tessaron")), QStringLiteral("1.0.1"));
    EXPECT_EQ(PackageKitUpdater::versionOf(QStringLiteral("tessaron-extra;2;amd64;x"), QStringLiteral("tessaron")),
              QString());
    for (const char *id : {"tessaron", "tessaron;;amd64;x", "tessaron;1;amd64", "tessaron;1;amd64;x;y", ""})
        EXPECT_EQ(PackageKitUpdater::versionOf(QString::fromLatin1(id), QStringLiteral("tessaron")), QString()) << id;
}

TEST(PackageKitUpdater, ChecksAndInstallsThroughTransactions) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
    using Outcome = PackageKitUpdater::Outcome;
    const struct {
        const char *name;
        Script script;
        Outcome outcome;
        const char *version;
    } cases[] = {
        {"a newer tessaron among other updates",
         {.updates = {QStringLiteral("libfoo1;2;amd64;debian"), kNewer}},
         Outcome::found,
         "1.0.1"},
        {"updates of other packages only",
         {.updates = {QStringLiteral("libfoo1;2;amd64;debian")}},
         Outcome::current,
         ""},
        {"no updates", {}, Outcome::current, ""},
        {"a refused refresh still lists what the lists hold",
         {.refuseRefresh = true, .updates = {kNewer}},
         Outcome::found,
         "1.0.1"},
        {"the listing fails", {.listFails = true, .updates = {kNewer}}, Outcome::failed, ""},
        {"no transaction is given", {.refuseTransactions = true}, Outcome::failed, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Served served(bus, QString::number(++n), c.script);
        PackageKitUpdater updater(served.client);
        std::optional<bool> available;
        updater.probe([&](bool a) { available = a; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return available.has_value(); }, 10000));
        EXPECT_TRUE(*available);
        std::optional<PackageKitUpdater::Result> result;
        updater.check([&](PackageKitUpdater::Result r) { result = r; });
        EXPECT_TRUE(updater.busy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        EXPECT_FALSE(updater.busy());
        EXPECT_EQ(result->outcome, c.outcome);
        EXPECT_EQ(result->version, QString::fromLatin1(c.version));
        if (c.outcome != Outcome::found) continue;
        EXPECT_EQ(result->packageId, kNewer);
        EXPECT_TRUE(served.fake->hints.contains(QStringLiteral("interactive=true")));
        std::optional<bool> installed;
        updater.install(result->packageId, [&](bool ok) { installed = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return installed.has_value(); }, 10000));
        EXPECT_TRUE(*installed);
        // Only packages from trusted repositories, and only the one found.
        EXPECT_EQ(served.fake->installFlags, QList<qulonglong>{2});
        EXPECT_EQ(served.fake->installIds, QStringList{kNewer});
    }

    // An install PackageKit refuses or fails is reported as not installed.
    {
        Served failing(bus, QStringLiteral("install-fails"), {.installFails = true});
        PackageKitUpdater updater(failing.client);
        std::optional<bool> installed;
        updater.install(kNewer, [&](bool ok) { installed = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return installed.has_value(); }, 10000));
        EXPECT_FALSE(*installed);
    }

    // A check that never ends is cancelled, and PackageKit hears of it.
    Served stuck(bus, QStringLiteral("stuck"), {.listNeverEnds = true});
    PackageKitUpdater waiting(stuck.client);
    std::optional<PackageKitUpdater::Result> result;
    waiting.check([&](PackageKitUpdater::Result r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.fake->calls.contains(QStringLiteral("GetUpdates")); }, 10000));
    waiting.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::cancelled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stuck.fake->calls.contains(QStringLiteral("Cancel")); }, 10000));
    EXPECT_FALSE(waiting.busy());
}

TEST(PackageKitUpdater, ABusWithoutPackageKitIsNoUpdater) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
    std::optional<bool> available;
    PackageKitUpdater updater(bus.connect(QStringLiteral("lonely")));
    updater.probe([&](bool a) { available = a; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return available.has_value(); }, 10000));
    EXPECT_FALSE(*available);
    std::optional<bool> none;
    PackageKitUpdater disconnected(QDBusConnection(QStringLiteral("not-connected")));
    disconnected.probe([&](bool a) { none = a; });
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none);
}

TEST(UpdateService, FindsInstallsAndRestartsOnlyWhenTheUserIsIdle) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/update-packagekit");
    ASSERT_TRUE(QDir().mkpath(dir));
    platform::UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    // Onboarding was completed: only the probe below makes the user busy.
    platform::Settings::onboardingVersion.write(1, platform::UserDefaults::standard());
    bool busy = false;
    int restarts = 0;

    QTemporaryDir taskFolder;
    ExperienceTasks tasks(taskFolder.filePath(QStringLiteral("tasks.json")));
    Served served(bus, QStringLiteral("service"), {.updates = {kNewer}});
    UpdateService service(
        defaults, served.client, [&] { ++restarts; }, [&] { return hasActiveWork(tasks, {[&] { return busy; }}); });
    UpdateSettingsView view(true, service);
    EXPECT_FALSE(view.checkButton()->isEnabled());
    service.start(QVariantMap(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.configured(); }, 10000));
    EXPECT_TRUE(view.checkButton()->isEnabled());
    EXPECT_TRUE(view.automaticSwitch()->isEnabled());
    EXPECT_TRUE(service.message().isEmpty());

    // Busy: the check does not reach PackageKit.
    busy = true;
    service.check();
    EXPECT_FALSE(service.checking());
    EXPECT_FALSE(served.fake->calls.contains(QStringLiteral("CreateTransaction")));
    busy = false;

    service.check(view.checkButton());
    EXPECT_TRUE(service.checking());
    EXPECT_TRUE(service.canCancelCheck());
    EXPECT_EQ(service.message(), L10n::settings(SettingsUIKey::update_checking));
    EXPECT_FALSE(view.checkButton()->isEnabled());
    EXPECT_FALSE(view.progress()->isHidden());
    EXPECT_FALSE(view.cancelButton()->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.checking(); }, 10000));
    EXPECT_EQ(service.foundVersion(), QStringLiteral("1.0.1"));
    EXPECT_EQ(service.message(), L10n::settings(SettingsUIKey::update_found, {QStringLiteral("1.0.1")}));
    EXPECT_TRUE(service.message().contains(QStringLiteral("1.0.1")));
    EXPECT_EQ(view.messageLabel()->text(), service.message());
    EXPECT_TRUE(service.installationPending());
    EXPECT_FALSE(view.installButton()->isHidden());
    EXPECT_TRUE(view.progress()->isHidden());
    EXPECT_TRUE(view.cancelButton()->isHidden());

    // Install while busy: nothing is handed over; each press says why.
    busy = true;
    for (int press = 0; press < 2; ++press) {
        service.installPendingUpdate();
        EXPECT_EQ(service.message(), L10n::settings(SettingsUIKey::experience_updateBusy));
        EXPECT_TRUE(served.fake->installIds.isEmpty());
    }
    busy = false;
    service.installPendingUpdate();
    EXPECT_EQ(service.message(), L10n::settings(SettingsUIKey::update_installing));
    // The user got busy while PackageKit installed: the restart waits.
    busy = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !served.fake->installIds.isEmpty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.message() == L10n::settings(SettingsUIKey::experience_updateBusy); }, 10000));
    EXPECT_EQ(served.fake->installIds, QStringList{kNewer});
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(service.installationPending());
    service.installPendingUpdate();
    EXPECT_EQ(restarts, 0);
    busy = false;
    service.installPendingUpdate();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(service.installationPending());
    EXPECT_TRUE(view.installButton()->isHidden());
    // Installed once: the next press installs nothing again.
    EXPECT_EQ(served.fake->installIds.size(), 1);

    platform::Settings::onboardingVersion.write(0, platform::UserDefaults::standard());
    QDir(dir).removeRecursively();
}

TEST(UpdateService, WithoutPackageKitUpdatesComeFromThePackageManager) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/update-no-packagekit");
    ASSERT_TRUE(QDir().mkpath(dir));
    platform::UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    UpdateService service(defaults, bus.connect(QStringLiteral("without")), {}, {});
    UpdateSettingsView settings(true, service);
    UpdateSettingsView about(false, service);
    service.start(QVariantMap(), QString());
    const QString text = L10n::settings(SettingsUIKey::update_packageManager);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.message() == text; }, 10000));
    EXPECT_FALSE(service.configured());
    for (UpdateSettingsView *view : {&settings, &about}) {
        EXPECT_FALSE(view->checkButton()->isEnabled());
        EXPECT_EQ(view->messageLabel()->text(), text);
        EXPECT_TRUE(view->installButton()->isHidden());
    }
    EXPECT_FALSE(settings.automaticSwitch()->isEnabled());
    service.check();
    EXPECT_FALSE(service.checking());
    EXPECT_EQ(service.message(), text);
    QDir(dir).removeRecursively();
}

// Against Debian's PackageKit on a private system bus, with a newer build of
// the installed package in a local repository: run by the package check
// (cmake/packaging/check.sh), which sets the bus and the version up and
// removes them again. Skipped elsewhere.
TEST(PackageKitLive, FindsAndInstallsTheNewerPackage) {
    const QString address = qEnvironmentVariable("TESSARON_PACKAGEKIT_LIVE_BUS");
    const QString version = qEnvironmentVariable("TESSARON_PACKAGEKIT_LIVE_VERSION");
    if (address.isEmpty() || version.isEmpty()) GTEST_SKIP() << "run by ./dev package --check";
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/update-live");
    ASSERT_TRUE(QDir().mkpath(dir));
    platform::UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    platform::Settings::onboardingVersion.write(1, platform::UserDefaults::standard());
    int restarts = 0;
    ExperienceTasks tasks(dir + QStringLiteral("/tasks.json"));
    {
        UpdateService service(
            defaults, QDBusConnection::connectToBus(address, QStringLiteral("live")), [&] { ++restarts; },
            [&] { return hasActiveWork(tasks, {}); });
        service.start(QVariantMap(), QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.configured(); }, 30000)) << qPrintable(service.message());
        service.check();
        ASSERT_TRUE(service.checking());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.checking(); }, 240000));
        EXPECT_EQ(service.foundVersion(), version) << qPrintable(service.message());
        ASSERT_TRUE(service.installationPending());
        service.installPendingUpdate();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return restarts > 0 || !service.installationPending() ||
                       service.message() == L10n::settings(SettingsUIKey::update_installFailed);
            },
            240000));
        EXPECT_EQ(restarts, 1) << qPrintable(service.message());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("live"));
    platform::Settings::onboardingVersion.write(0, platform::UserDefaults::standard());
    QDir(dir).removeRecursively();
}
