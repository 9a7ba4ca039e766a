#include "platform/portal_global_shortcuts.h"
#include "platform/portal_screen_source.h"
#include "platform/portal_still.h"

#include "tests/support/wayland_session.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <QUuid>

#include <deque>

#include <gtest/gtest.h>

using tessaron::platform::PortalStill;
using tessaron::testing::WaylandSession;

namespace {
constexpr int kStillTimeoutMs = 30000;
const QColor kBackground(0x33, 0x66, 0xcc);

// Pixels of `image` that are not `colour`.
qsizetype pixelsOtherThan(const QImage &image, const QColor &colour) {
    qsizetype other = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() != colour.rgb()) ++other;
    return other;
}

} // namespace

// One headless session for every case: starting it is the slow part.
class PortalStillTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new WaylandSession(QSize(640, 480), kBackground);
        if (!session_->start()) return;
        if (!session_->allowStills()) return;
        bus_ = new QDBusConnection(QDBusConnection::connectToBus(session_->busAddress(), QStringLiteral("still-test")));
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("still-test"));
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!bus_ || !bus_->isConnected()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session_->skipReason());
    }
    static WaylandSession *session_;
    static QDBusConnection *bus_;
};
WaylandSession *PortalStillTest::session_ = nullptr;
QDBusConnection *PortalStillTest::bus_ = nullptr;

TEST_F(PortalStillTest, AStillHoldsTheOutputsExactPixelsAndItsFileIsRemoved) {
    PortalStill still(*bus_);
    QSignalSpy finished(&still, &PortalStill::finished);
    const QImage image = still.take(kStillTimeoutMs);
    ASSERT_FALSE(image.isNull()) << static_cast<int>(still.failure());
    EXPECT_EQ(still.failure(), PortalStill::Failure::none);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(image.size(), QSize(640, 480));
    EXPECT_EQ(pixelsOtherThan(image, kBackground), 0);
    // The portal wrote the still into a file for us; it is not left behind.
    ASSERT_FALSE(still.lastFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(still.lastFile())) << qPrintable(still.lastFile());
}

TEST_F(PortalStillTest, TheSourceCutsTheAskedPartOutOfTheStill) {
    auto source = tessaron::platform::makePortalScreenSource(*bus_);
    EXPECT_TRUE(source->available());
    const struct {
        QRect asked;
        QSize given;
    } cases[] = {
        {QRect(0, 0, 640, 480), QSize(640, 480)},
        {QRect(10, 20, 100, 50), QSize(100, 50)},
        {QRect(600, 460, 100, 100), QSize(40, 20)}, // beyond the output's edge
    };
    for (const auto &c : cases) {
        const QImage part = source->grab(c.asked);
        ASSERT_FALSE(part.isNull()) << static_cast<int>(tessaron::platform::lastPortalFailure(*source));
        EXPECT_EQ(part.size(), c.given);
        EXPECT_EQ(pixelsOtherThan(part, kBackground), 0);
        EXPECT_EQ(part.pixelColor(0, 0).alpha(), 255);
    }
    EXPECT_TRUE(source->grab(QRect(700, 500, 10, 10)).isNull()); // off every output
    EXPECT_TRUE(source->windows().empty());
}

// Where no portal answers, the still fails once, with the reason.
TEST(PortalStill, WithoutABusItFailsOnceAsNoPortal) {
    PortalStill still(QDBusConnection(QStringLiteral("not-connected-") + QUuid::createUuid().toString()));
    QSignalSpy finished(&still, &PortalStill::finished);
    EXPECT_TRUE(still.take(5000).isNull());
    EXPECT_EQ(still.failure(), PortalStill::Failure::noPortal);
    EXPECT_EQ(finished.count(), 1);
}

namespace {

// A desktop portal of the test's own on a bus of its own, answering each
// still with the next of the answers it was given (0 a still, 1 the user
// said no, 2 it failed), and noting whether each ask was interactive.
class FakeScreenshotPortal : public QDBusVirtualObject {
  public:
    FakeScreenshotPortal(QDBusConnection bus, const QString &folder, std::deque<uint> answers)
        : bus_(std::move(bus)), folder_(folder), answers_(std::move(answers)) {}

    QString introspect(const QString &) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Screenshot\">"
                              "<method name=\"Screenshot\"><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
                              "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        if (message.member() != QLatin1String("Screenshot") || message.arguments().size() != 2) return false;
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
        interactive.push_back(options.value(QStringLiteral("interactive")).toBool());
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        const uint answer = answers_.empty() ? 2 : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        QVariantMap results;
        if (answer == 0) {
            const QString file = folder_ + QStringLiteral("/still-%1.png").arg(interactive.size());
            QImage still(64, 48, QImage::Format_RGB32);
            still.fill(kBackground);
            still.save(file);
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString());
        }
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << answer << results;
        bus_.send(response);
        return true;
    }

    std::vector<bool> interactive;

  private:
    QDBusConnection bus_;
    QString folder_;
    std::deque<uint> answers_;
};

} // namespace

// A still refused without a question is asked for once more with the
// portal's own dialog; a second no (or any other failure) is the answer.
TEST(PortalStill, ARefusedStillIsAskedForOnceMoreWithThePortalsDialog) {
    QTemporaryDir folder;
    QProcess daemon;
    const QString socket = folder.filePath(QStringLiteral("bus"));
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                  QStringLiteral("--address=unix:path=") + socket});
    if (!daemon.waitForStarted()) GTEST_SKIP() << "no dbus-daemon";
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(socket) && clock.elapsed() < 10000) daemon.waitForFinished(50);
    ASSERT_TRUE(QFileInfo::exists(socket));
    const QString address = QStringLiteral("unix:path=") + socket;

    const struct {
        const char *name;
        std::deque<uint> answers;
        bool still;
        PortalStill::Failure failure;
        std::vector<bool> asked;
    } cases[] = {
        {"given at once", {0}, true, PortalStill::Failure::none, {false}},
        {"refused, then given in the dialog", {1, 0}, true, PortalStill::Failure::none, {false, true}},
        {"refused twice", {1, 1}, false, PortalStill::Failure::refused, {false, true}},
        {"refused, then failed", {1, 2}, false, PortalStill::Failure::failed, {false, true}},
        {"failed", {2}, false, PortalStill::Failure::failed, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString portalName = QStringLiteral("fake-portal-") + QString::fromLatin1(c.name);
        QDBusConnection portalBus = QDBusConnection::connectToBus(address, portalName);
        ASSERT_TRUE(portalBus.isConnected());
        FakeScreenshotPortal portal(portalBus, folder.path(), c.answers);
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        {
            const QString clientName = QStringLiteral("fake-client-") + QString::fromLatin1(c.name);
            auto source =
                tessaron::platform::makePortalScreenSource(QDBusConnection::connectToBus(address, clientName));
            const QImage still = tessaron::platform::grabPortalStill(*source);
            EXPECT_EQ(!still.isNull(), c.still);
            if (c.still) {
                EXPECT_EQ(still.size(), QSize(64, 48));
            }
            EXPECT_EQ(tessaron::platform::lastPortalFailure(*source), c.failure);
            EXPECT_EQ(portal.interactive, c.asked);
            source.reset();
            QDBusConnection::disconnectFromBus(clientName);
        }
        portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(portalName);
    }
    daemon.terminate();
    daemon.waitForFinished(5000);
}

// The portal this session installs (Debian 12: 1.16) has no global shortcuts:
// the desktop binds nothing and the shortcut page lists the commands.
TEST_F(PortalStillTest, TheInstalledPortalOffersNoGlobalShortcuts) {
    tessaron::platform::PortalGlobalShortcuts shortcuts(*bus_);
    shortcuts.start({{QStringLiteral("capture"), QStringLiteral("Capture Area"), QStringLiteral("F1")}});
    using State = tessaron::platform::PortalGlobalShortcuts::State;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shortcuts.state() != State::probing; }, kStillTimeoutMs));
    EXPECT_EQ(shortcuts.state(), State::absent);
}
