// The settings portal, the file chooser portal and power-profiles-daemon,
// each stood in for by a service on a private bus of the test's own.
#include "platform/desktop_settings.h"
#include "platform/portal_file_chooser.h"
#include "platform/power_profiles.h"
#include "tests/support/private_bus_address.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMutex>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <utility>

using namespace tessaron::platform;

namespace {

QVariant twice(const QVariant &value) {
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))));
}

// The file chooser's answer (its response and the file it names) and what it was asked.
struct ChooserScript {
    QMutex mutex;
    uint response = 0;
    QString uri;
    QString title;
    QVariantMap options;
};
ChooserScript &chooser() {
    static ChooserScript script;
    return script;
}

// Answers Read as older portals do (the value wrapped twice), Get as the
// daemon does and SaveFile as the file chooser does (on its request, after
// the call returned); anything else is an error.
class FakeDesktop : public QDBusVirtualObject {
  public:
    // A portal that takes Read and never answers it.
    bool silent = false;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        const QVariantList a = message.arguments();
        if (message.member() == QLatin1String("SaveFile") && a.size() == 3) {
            ChooserScript &script = chooser();
            QMutexLocker lock(&script.mutex);
            script.title = a[1].toString();
            script.options = qdbus_cast<QVariantMap>(a[2]);
            QString sender = message.service().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                                    script.options.value(QStringLiteral("handle_token")).toString();
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QDBusMessage response = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            QVariantMap results;
            if (!script.uri.isEmpty()) results.insert(QStringLiteral("uris"), QStringList{script.uri});
            response << script.response << results;
            return connection.send(response);
        }
        if (message.member() == QLatin1String("Read") && silent) return true;
        if (message.member() == QLatin1String("Read") && a.size() == 2) {
            const QString key = a[0].toString() + u'/' + a[1].toString();
            if (key == QLatin1String("org.gnome.desktop.interface/enable-animations"))
                return connection.send(message.createReply(twice(false)));
            if (key == QLatin1String("org.freedesktop.appearance/color-scheme"))
                return connection.send(message.createReply(twice(uint(1))));
        }
        if (message.member() == QLatin1String("Get") && a.size() == 2 &&
            a[1].toString() == QLatin1String("ActiveProfile"))
            return connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("power-saver")))));
        return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                        QStringLiteral("not here")));
    }
    QString introspect(const QString &) const override { return {}; }
};

class PrivateDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                       tessaron::testing::privateBusListenArgument()});
        if (!daemon_.waitForStarted(5000) || !QTest::qWaitFor([&] { return daemon_.canReadLine(); }, 5000))
            GTEST_SKIP() << "dbus-daemon could not start";
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        std::atomic<bool> ready{false};
        desktop_ = QThread::create([this, &ready] {
            QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("fake-desktop"));
            FakeDesktop fake;
            fake.silent = silent_;
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &fake);
            bus.registerVirtualObject(QStringLiteral("/net/hadess/PowerProfiles"), &fake);
            bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            bus.registerService(QStringLiteral("net.hadess.PowerProfiles"));
            ready = true;
            QEventLoop loop;
            loop.exec();
            bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            bus.unregisterObject(QStringLiteral("/net/hadess/PowerProfiles"));
        });
        desktop_->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready.load(); }, 5000));
    }
    void TearDown() override {
        if (desktop_) {
            desktop_->quit();
            desktop_->wait();
            delete desktop_;
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tessaron"));
        daemon_.kill();
        daemon_.waitForFinished();
    }
    QDBusConnection ours() { return QDBusConnection::connectToBus(address_, QStringLiteral("tessaron")); }
    // A signal of the desktop's, sent from its own connection.
    void send(QDBusMessage signal) { QDBusConnection(QStringLiteral("fake-desktop")).send(signal); }

    QProcess daemon_;
    QString address_;
    QThread *desktop_ = nullptr;
    bool silent_ = false;
};

class SilentDesktop : public PrivateDesktop {
  protected:
    SilentDesktop() { silent_ = true; }
};

QDBusMessage settingChanged(const QString &group, const QString &key, const QVariant &value) {
    QDBusMessage m =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    m << group << key << QVariant::fromValue(QDBusVariant(value));
    return m;
}

} // namespace

TEST_F(PrivateDesktop, TheSettingsPortalIsReadUnwrappedWithoutWaitingAndFollowed) {
    DesktopSettings settings(ours());
    EXPECT_FALSE(settings.animationsEnabled()) << "answered later, never inside the constructor";
    EXPECT_FALSE(settings.prefersDark());
    QSignalSpy animations(&settings, &DesktopSettings::animationsEnabledChanged);
    QSignalSpy dark(&settings, &DesktopSettings::prefersDarkChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.animationsEnabled() && settings.prefersDark(); }, 5000));
    EXPECT_EQ(settings.animationsEnabled(), std::optional<bool>(false));
    ASSERT_EQ(animations.size(), 1);
    ASSERT_EQ(dark.size(), 1);
    EXPECT_TRUE(dark.at(0).at(0).toBool());

    QSignalSpy any(&settings, &DesktopSettings::settingChanged);
    // The scheme turns light; then a value that is not a switch: the animations stay as they are.
    send(settingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2)));
    send(settingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                        QStringLiteral("yes")));
    send(settingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return animations.size() == 2; }, 5000));
    EXPECT_EQ(animations.at(1).at(0).toBool(), true);
    EXPECT_EQ(settings.animationsEnabled(), std::optional<bool>(true));
    EXPECT_FALSE(settings.prefersDark());
    ASSERT_EQ(dark.size(), 2);
    EXPECT_FALSE(dark.at(1).at(0).toBool());
    EXPECT_EQ(any.size(), 3);
    EXPECT_EQ(any.at(0).at(2).toUInt(), 2u);
}

// A portal that never answers leaves the values unknown and the changes
// followed; a bus that goes away leaves what was known.
TEST_F(SilentDesktop, APortalThatNeverAnswersOrABusThatIsGoneHoldsNothingUp) {
    DesktopSettings settings(ours());
    send(settingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.prefersDark(); }, 5000));
    EXPECT_FALSE(settings.animationsEnabled());

    daemon_.kill();
    daemon_.waitForFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ours().isConnected(); }, 5000));
    EXPECT_TRUE(settings.prefersDark());
    EXPECT_FALSE(settings.animationsEnabled());
    DesktopSettings later(ours());
    EXPECT_FALSE(later.prefersDark());
}

TEST_F(PrivateDesktop, ThePowerProfileIsAskedWithoutWaitingAndFollowed) {
    PowerProfiles profiles(ours());
    EXPECT_TRUE(profiles.activeProfile().isEmpty()) << "answered later, never inside the constructor";
    QSignalSpy spy(&profiles, &PowerProfiles::activeProfileChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return profiles.powerSaver(); }, 5000));
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/net/hadess/PowerProfiles"),
                                                QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("PropertiesChanged"));
    m << QStringLiteral("net.hadess.PowerProfiles")
      << QVariantMap{{QStringLiteral("ActiveProfile"), QStringLiteral("balanced")}} << QStringList();
    send(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return profiles.activeProfile() == QLatin1String("balanced"); }, 5000));
    EXPECT_FALSE(profiles.powerSaver());
    EXPECT_EQ(spy.size(), 2);
}

// The desktop's file chooser asked where to save: the folder, name and
// filter go with the question; its answer comes back as the local path, a
// cancel, or unavailable (a failure, a file that is not local, no portal or
// no bus), never inside the call.
TEST_F(PrivateDesktop, TheFileChooserIsAskedWhereToSaveAndItsAnswerTold) {
    struct Case {
        uint response;
        QString uri;
        FileChoice choice;
        QString path;
    } cases[] = {
        {0, QStringLiteral("file:///home/someone/Pictures/shot%20one.png"), FileChoice::chosen,
         QStringLiteral("/home/someone/Pictures/shot one.png")},
        {1, QString(), FileChoice::cancelled, QString()},
        {2, QString(), FileChoice::unavailable, QString()},
        {0, QStringLiteral("https://example.org/shot.png"), FileChoice::unavailable, QString()},
    };
    SaveFileQuestion question;
    question.title = QStringLiteral("Save");
    question.folder = QStringLiteral("/home/someone/Pictures");
    question.name = QStringLiteral("tessaron-1.png");
    question.filterName = QStringLiteral("PNG");
    question.patterns = {QStringLiteral("*.png")};
    for (const Case &c : cases) {
        {
            QMutexLocker lock(&chooser().mutex);
            chooser().response = c.response;
            chooser().uri = c.uri;
        }
        std::optional<std::pair<FileChoice, QString>> answer;
        chooseSaveFileThroughPortal(
            question, [&](FileChoice choice, const QString &path) { answer = std::pair(choice, path); }, ours());
        EXPECT_FALSE(answer) << "answered inside the call";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000)) << c.uri.toStdString();
        EXPECT_EQ(answer->first, c.choice) << c.response << " " << c.uri.toStdString();
        EXPECT_EQ(answer->second, c.path);
    }
    QMutexLocker lock(&chooser().mutex);
    EXPECT_EQ(chooser().title, QStringLiteral("Save"));
    EXPECT_EQ(chooser().options.value(QStringLiteral("current_name")).toString(), QStringLiteral("tessaron-1.png"));
    EXPECT_EQ(chooser().options.value(QStringLiteral("current_folder")).toByteArray(),
              QByteArray("/home/someone/Pictures", 23));
    EXPECT_TRUE(chooser().options.contains(QStringLiteral("filters")));
}

TEST(DesktopServices, WithoutAFileChooserTheAnswerIsUnavailable) {
    std::optional<FileChoice> answer;
    chooseSaveFileThroughPortal(
        {}, [&](FileChoice choice, const QString &) { answer = choice; },
        QDBusConnection(QStringLiteral("tessaron-no-such-bus")));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, FileChoice::unavailable);
}

// Without a bus (or its services) nothing is known and nothing waits.
TEST(DesktopServices, WithoutABusNothingIsKnown) {
    const QDBusConnection none(QStringLiteral("tessaron-no-such-bus"));
    DesktopSettings settings(none);
    EXPECT_FALSE(settings.animationsEnabled());
    EXPECT_FALSE(settings.prefersDark());
    PowerProfiles profiles(none);
    EXPECT_TRUE(profiles.activeProfile().isEmpty());
}
