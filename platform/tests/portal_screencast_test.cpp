#include "platform/pipewire_stream.h"
#include "platform/portal_screencast.h"
#include "platform/user_defaults.h"

#include "tests/support/wayland_painter.h"
#include "tests/support/painted_wayland_session.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using tessaron::platform::PipeWireStream;
using tessaron::platform::PortalScreenCast;
using tessaron::platform::UserDefaults;
using tessaron::testing::PaintedWaylandSession;

namespace {
constexpr int kCastTimeoutMs = 30000;

// Pixels of the painter's pattern that the frame does not show exactly.
qsizetype patternMismatches(const QImage &frame) {
    qsizetype wrong = 0;
    for (int y = 0; y < frame.height() / 2; ++y)
        for (int x = 0; x < frame.width(); ++x)
            if ((frame.pixel(x, y) & 0xffffff) != (tessaron::testing::paintedPattern(x, y) & 0xffffff)) ++wrong;
    return wrong;
}

// The newest frame that shows the painter's pattern, waiting for it to be drawn.
std::optional<PipeWireStream::Frame> frameShowingThePattern(PipeWireStream &stream, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    std::uint64_t seen = 0;
    while (clock.elapsed() < timeoutMs && !stream.ended()) {
        const auto frame = stream.waitForFrame(seen, 1000);
        if (!frame) continue;
        seen = frame->sequence;
        if (patternMismatches(frame->image) == 0) return frame;
    }
    return std::nullopt;
}

QString storedToken(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("tessaron.screencast.restoreToken"))
        .toString();
}
} // namespace

// One headless session with the painter's window on its output for every case.
class PortalScreenCastTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        painted_ = new PaintedWaylandSession(QSize(640, 480));
        if (!painted_->ready()) return;
        bus_ = new QDBusConnection(
            QDBusConnection::connectToBus(painted_->session().busAddress(), QStringLiteral("cast-test")));
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("cast-test"));
        delete painted_;
        painted_ = nullptr;
    }
    void SetUp() override {
        if (!bus_ || !bus_->isConnected()) GTEST_SKIP() << "no Wayland session: " << qPrintable(painted_->skipReason());
    }
    // A started cast of the output, through the kept token in `defaults`.
    static bool startCast(PortalScreenCast &cast, UserDefaults &defaults) {
        QEventLoop loop;
        bool done = false;
        QObject::connect(&cast, &PortalScreenCast::started, &loop, [&] {
            done = true;
            loop.quit();
        });
        QObject::connect(&cast, &PortalScreenCast::failed, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(kCastTimeoutMs, &loop, &QEventLoop::quit);
        cast.startWithStoredToken(PortalScreenCast::monitor, false, defaults);
        if (!done) loop.exec();
        return cast.running();
    }
    static PaintedWaylandSession *painted_;
    static QDBusConnection *bus_;
};
PaintedWaylandSession *PortalScreenCastTest::painted_ = nullptr;
QDBusConnection *PortalScreenCastTest::bus_ = nullptr;

TEST_F(PortalScreenCastTest, TheStreamShowsTheExactPixelsOfAKnownWindowAndItsRepaints) {
    const auto caps = PortalScreenCast::capabilities(*bus_);
    ASSERT_TRUE(caps);
    EXPECT_TRUE(caps->sourceTypes & PortalScreenCast::monitor);
    PortalScreenCast cast(*bus_);
    ASSERT_TRUE(cast.startAndWait(PortalScreenCast::monitor, false, {}, kCastTimeoutMs))
        << static_cast<int>(cast.failure());
    ASSERT_EQ(cast.streams().size(), 1u);
    EXPECT_EQ(cast.streams().front().size, QSize(640, 480));
    const int fd = cast.openPipeWireRemote();
    ASSERT_GE(fd, 0);
    auto stream = PipeWireStream::open(fd, cast.streams().front().node, 30);
    ASSERT_TRUE(stream);
    const auto first = frameShowingThePattern(*stream, kCastTimeoutMs);
    ASSERT_TRUE(first) << "no frame showed the window's pixels";
    EXPECT_EQ(first->image.size(), QSize(640, 480));
    EXPECT_EQ(stream->size(), QSize(640, 480));
    // The lower half repaints on every frame: later frames differ there and
    // come with later times.
    std::optional<PipeWireStream::Frame> later;
    QElapsedTimer clock;
    clock.start();
    for (std::uint64_t seen = first->sequence; clock.elapsed() < 5000;) {
        later = stream->waitForFrame(seen, 1000);
        if (!later) continue;
        seen = later->sequence;
        if (later->image.pixel(10, 400) != first->image.pixel(10, 400)) break;
    }
    ASSERT_TRUE(later);
    EXPECT_NE(later->image.pixel(10, 400), first->image.pixel(10, 400)) << "the repaints did not come through";
    EXPECT_GT(later->time, first->time);
    EXPECT_EQ(patternMismatches(later->image), 0);
}

TEST_F(PortalScreenCastTest, TheRestoreTokenIsKeptSoTheNextSessionAsksNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults(path);
    const int before = painted_->session().screenCastQuestions();
    QString first;
    {
        PortalScreenCast cast(*bus_);
        ASSERT_TRUE(startCast(cast, defaults)) << static_cast<int>(cast.failure());
        EXPECT_EQ(painted_->session().screenCastQuestions(), before + 1);
        first = storedToken(path);
        ASSERT_FALSE(first.isEmpty()) << "the portal's token was not kept";
        EXPECT_EQ(first, cast.restoreToken());
    }
    {
        PortalScreenCast cast(*bus_);
        ASSERT_TRUE(startCast(cast, defaults)) << static_cast<int>(cast.failure());
        EXPECT_EQ(painted_->session().screenCastQuestions(), before + 1) << "the second session asked again";
        // The token the portal gives back (it may be the same) is the one kept.
        EXPECT_FALSE(storedToken(path).isEmpty());
        EXPECT_EQ(storedToken(path), cast.restoreToken());
    }
    // A token the portal does not know: the user is asked again, and the new token kept.
    tessaron::platform::storeScreenCastToken(PortalScreenCast::monitor,
                                             QUuid::createUuid().toString(QUuid::WithoutBraces), defaults);
    const QString stale = storedToken(path);
    {
        PortalScreenCast cast(*bus_);
        ASSERT_TRUE(startCast(cast, defaults)) << static_cast<int>(cast.failure());
        EXPECT_EQ(painted_->session().screenCastQuestions(), before + 2);
        EXPECT_FALSE(storedToken(path).isEmpty());
        EXPECT_NE(storedToken(path), stale);
    }
}

// Where no portal answers, the cast fails once, with the reason.
TEST(PortalScreenCast, WithoutABusItFailsAsNoPortal) {
    PortalScreenCast cast(QDBusConnection(QStringLiteral("not-connected-") + QUuid::createUuid().toString()));
    EXPECT_FALSE(PortalScreenCast::capabilities(QDBusConnection(QStringLiteral("not-connected-x"))));
    EXPECT_FALSE(cast.startAndWait(PortalScreenCast::monitor, false, {}, 5000));
    EXPECT_EQ(cast.failure(), PortalScreenCast::Failure::noPortal);
    EXPECT_EQ(cast.openPipeWireRemote(), -1);
}
