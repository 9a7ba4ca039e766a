#include "platform/pipewire_stream.h"
#include "platform/portal_screencast.h"
#include "platform/user_defaults.h"

#include "tests/support/stand_in_portal.h"
#include "tests/support/wayland_painter.h"
#include "tests/support/wayland_session.h"
#include "tests/support/painted_wayland_session.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QTest>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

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
// Starts the cast with `begin` and waits for its one answer, as a test may
// (the program never does); false unless it started.
bool waitForCast(PortalScreenCast &cast, const std::function<void()> &begin, int timeoutMs = kCastTimeoutMs) {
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
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    begin();
    // The answer never comes inside the call that asked.
    EXPECT_FALSE(done);
    if (!done) loop.exec();
    return cast.running();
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
        return waitForCast(cast, [&] { cast.startWithStoredToken(PortalScreenCast::monitor, false, defaults); });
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
    ASSERT_TRUE(waitForCast(cast, [&] { cast.start(PortalScreenCast::monitor, false); }))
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
    EXPECT_FALSE(waitForCast(
        cast, [&] { cast.start(PortalScreenCast::monitor, false); }, 5000));
    EXPECT_EQ(cast.failure(), PortalScreenCast::Failure::noPortal);
    EXPECT_EQ(cast.openPipeWireRemote(), -1);
}

namespace {
// A socket where PipeWire's would be, taking connections as PipeWire's does,
// so that a cast against a stand-in portal gets past the check for it.
class PipeWireSocket {
  public:
    PipeWireSocket() {
        before_ = qgetenv("PIPEWIRE_RUNTIME_DIR");
        had_ = qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR");
        server_.listen(dir_.filePath(QStringLiteral("pipewire-0")));
        qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(dir_.path()));
    }
    ~PipeWireSocket() {
        if (had_)
            qputenv("PIPEWIRE_RUNTIME_DIR", before_);
        else
            qunsetenv("PIPEWIRE_RUNTIME_DIR");
    }
    bool listening() const { return server_.isListening(); }
    void stop() { server_.close(); }

  private:
    QTemporaryDir dir_;
    QLocalServer server_;
    QByteArray before_;
    bool had_ = false;
};

struct CastAnswer {
    bool answered = false;
    bool inside = false;
    bool started = false;
    PortalScreenCast::Failure failure = PortalScreenCast::Failure::none;
    bool waitedLong = false;
};

// Starts a monitor cast and waits up to `timeoutMs` for its answer.
CastAnswer castAnswer(PortalScreenCast &cast, int timeoutMs) {
    CastAnswer answer;
    QObject::connect(&cast, &PortalScreenCast::started, &cast, [&] {
        answer.answered = true;
        answer.started = true;
    });
    QObject::connect(&cast, &PortalScreenCast::failed, &cast, [&](PortalScreenCast::Failure failure) {
        answer.answered = true;
        answer.failure = failure;
    });
    QObject::connect(&cast, &PortalScreenCast::waitingLong, &cast, [&] { answer.waitedLong = true; });
    cast.start(PortalScreenCast::monitor, false);
    answer.inside = answer.answered;
    (void)QTest::qWaitFor([&] { return answer.answered; }, timeoutMs);
    return answer;
}
} // namespace

// Every way a desktop's portal says no, or says nothing: each ends in its
// own failure, none inside the call, and a portal that does not answer a
// step that asks nobody is given up on.
TEST(PortalScreenCast, RefusalsAndSilencesOfThePortalEndInTheirOwnFailure) {
    using Portal = tessaron::testing::StandInCapturePortal;
    using Failure = PortalScreenCast::Failure;
    PipeWireSocket pipewire;
    ASSERT_TRUE(pipewire.listening());
    const struct {
        const char *name;
        Portal::Offer offer;
        uint create, select, start;
        Failure failure;
        bool reachedChooser;
    } cases[] = {
        {"cancelled in the chooser", {}, Portal::given, Portal::given, Portal::refused, Failure::cancelled, true},
        {"failed in the chooser", {}, Portal::given, Portal::given, Portal::failed, Failure::failed, true},
        {"refused at once", {}, Portal::refused, Portal::given, Portal::given, Failure::refused, false},
        {"refused the sources", {}, Portal::given, Portal::refused, Portal::given, Failure::refused, false},
        {"a session dropped unanswered", {}, Portal::dropped, Portal::given, Portal::given, Failure::timedOut, false},
        {"a call that never returns", {}, Portal::stuck, Portal::given, Portal::given, Failure::timedOut, false},
        {"sources dropped unanswered", {}, Portal::given, Portal::dropped, Portal::given, Failure::timedOut, false},
        {"sources that never return", {}, Portal::given, Portal::stuck, Portal::given, Failure::timedOut, false},
        {"a portal with stills only",
         {true, false},
         Portal::given,
         Portal::given,
         Portal::given,
         Failure::noPortal,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tessaron::testing::PrivateBus bus;
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        Portal portal(bus.connect(QStringLiteral("portal")), c.offer);
        ASSERT_TRUE(portal.publish());
        portal.setCastAnswers(c.create, c.select, c.start);
        PortalScreenCast cast(bus.connect(QStringLiteral("client")));
        const CastAnswer answer = castAnswer(cast, 20000);
        EXPECT_TRUE(answer.answered);
        EXPECT_FALSE(answer.inside);
        EXPECT_FALSE(answer.started);
        EXPECT_EQ(answer.failure, c.failure);
        EXPECT_EQ(cast.failure(), c.failure);
        EXPECT_EQ(portal.castStarts() > 0, c.reachedChooser);
        EXPECT_FALSE(cast.running());
    }
}

// A chooser that does not answer: the cast says so after a moment and goes
// on waiting (the user may be choosing); ending it stops the wait with no
// answer after, and the portal's session is closed.
TEST(PortalScreenCast, AChooserThatDoesNotAnswerIsToldAndEndsWhenClosed) {
    using Portal = tessaron::testing::StandInCapturePortal;
    PipeWireSocket pipewire;
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
    PortalScreenCast cast(bus.connect(QStringLiteral("client")));
    bool waitedLong = false;
    bool answered = false;
    QObject::connect(&cast, &PortalScreenCast::waitingLong, &cast, [&] { waitedLong = true; });
    QObject::connect(&cast, &PortalScreenCast::failed, &cast, [&] { answered = true; });
    QObject::connect(&cast, &PortalScreenCast::started, &cast, [&] { answered = true; });
    cast.start(PortalScreenCast::monitor, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitedLong; }, 20000));
    EXPECT_FALSE(answered);
    EXPECT_EQ(portal.castStarts(), 1);
    cast.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.sessionsClosed() == 1; }, 10000));
    QTest::qWait(200);
    EXPECT_FALSE(answered);
    // And PipeWire gone while the chooser is up: said as such once noticed.
    cast.start(PortalScreenCast::monitor, false);
    pipewire.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
    EXPECT_EQ(cast.failure(), PortalScreenCast::Failure::noPipeWire);
}

// A step before Start that the portal holds unanswered past the quiet
// deadline is a chooser in use (the wlroots portal shows its own there), not
// a stuck portal: the cast says that it waits and goes on waiting, and
// gives up only when the portal let the request go.
TEST(PortalScreenCast, AStepThePortalHoldsIsWaitedForAsAChooser) {
    using Portal = tessaron::testing::StandInCapturePortal;
    PipeWireSocket pipewire;
    ASSERT_TRUE(pipewire.listening());
    const struct {
        const char *name;
        uint create, select;
    } cases[] = {
        {"the session's step held", Portal::silent, Portal::given},
        {"the sources' step held", Portal::given, Portal::silent},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tessaron::testing::PrivateBus bus;
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        Portal portal(bus.connect(QStringLiteral("portal")));
        ASSERT_TRUE(portal.publish());
        portal.setCastAnswers(c.create, c.select, Portal::given);
        PortalScreenCast cast(bus.connect(QStringLiteral("client")));
        bool waitedLong = false;
        bool answered = false;
        QObject::connect(&cast, &PortalScreenCast::waitingLong, &cast, [&] { waitedLong = true; });
        QObject::connect(&cast, &PortalScreenCast::failed, &cast, [&] { answered = true; });
        QObject::connect(&cast, &PortalScreenCast::started, &cast, [&] { answered = true; });
        cast.start(PortalScreenCast::monitor, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return waitedLong || answered; }, 20000));
        EXPECT_TRUE(waitedLong);
        // Well past the quiet deadline, still waiting for the person.
        QTest::qWait(PortalScreenCast::kQuietTimeoutMs + 1000);
        EXPECT_FALSE(answered) << static_cast<int>(cast.failure());
        EXPECT_EQ(portal.keptRequests(), 1);
        EXPECT_EQ(portal.castStarts(), 0);
        cast.close();
        QTest::qWait(100);
        EXPECT_FALSE(answered);
    }
}

// PipeWire gone from a real session: the cast says so at once, before the
// portal is asked anything.
TEST(PortalScreenCast, WithoutPipeWireTheCastFailsAsSuchBeforeAnyQuestion) {
    tessaron::testing::WaylandSession session(QSize(320, 240));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    ASSERT_TRUE(session.stopPipeWire());
    const QString name = QStringLiteral("cast-without-pipewire");
    {
        PortalScreenCast cast(QDBusConnection::connectToBus(session.busAddress(), name));
        const CastAnswer answer = castAnswer(cast, 20000);
        EXPECT_TRUE(answer.answered);
        EXPECT_FALSE(answer.inside);
        EXPECT_EQ(answer.failure, PortalScreenCast::Failure::noPipeWire);
        EXPECT_EQ(session.screenCastQuestions(), 0);
    }
    QDBusConnection::disconnectFromBus(name);
}
