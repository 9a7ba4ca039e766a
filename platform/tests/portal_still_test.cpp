#include "platform/portal_global_shortcuts.h"
#include "platform/portal_screen_source.h"
#include "platform/portal_still.h"

#include "tests/support/wayland_session.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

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

// The portal this session installs (Debian 12: 1.16) has no global shortcuts:
// the desktop binds nothing and the shortcut page lists the commands.
TEST_F(PortalStillTest, TheInstalledPortalOffersNoGlobalShortcuts) {
    tessaron::platform::PortalGlobalShortcuts shortcuts(*bus_);
    shortcuts.start({{QStringLiteral("capture"), QStringLiteral("Capture Area"), QStringLiteral("F1")}});
    using State = tessaron::platform::PortalGlobalShortcuts::State;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shortcuts.state() != State::probing; }, kStillTimeoutMs));
    EXPECT_EQ(shortcuts.state(), State::absent);
}
