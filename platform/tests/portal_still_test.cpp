#include "platform/portal_global_shortcuts.h"
#include "platform/portal_screen_source.h"
#include "platform/portal_still.h"
#include "platform/wayland_session.h"

#include "platform/tests/fake_compositor.h"
#include "tests/support/stand_in_portal.h"
#include "tests/support/wayland_session.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <QUuid>

#include <deque>
#include <optional>

#include <gtest/gtest.h>

using tessaron::platform::PortalStill;
using tessaron::platform::PortalStillRequest;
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

struct Answer {
    QImage image;
    PortalStill::Failure failure = PortalStill::Failure::none;
    int answers = 0;    // finished() signals seen
    bool inside = true; // one came inside the call that asked
};

// The answer of one ask, waited for here as a test may (the program never does).
Answer ask(PortalStill &still, bool interactive = false, int timeoutMs = 0) {
    Answer answer;
    QObject::connect(&still, &PortalStill::finished, &still, [&](const QImage &image, PortalStill::Failure failure) {
        answer.image = image;
        answer.failure = failure;
        ++answer.answers;
    });
    still.request(interactive, timeoutMs);
    answer.inside = answer.answers > 0;
    (void)QTest::qWaitFor([&] { return answer.answers > 0; }, kStillTimeoutMs);
    // Anything more would come at once.
    QTest::qWait(50);
    return answer;
}

Answer ask(tessaron::platform::ScreenSource &source) {
    Answer answer;
    PortalStillRequest request(source);
    QObject::connect(&request, &PortalStillRequest::finished, &request,
                     [&](const QImage &image, PortalStill::Failure failure) {
                         answer.image = image;
                         answer.failure = failure;
                         ++answer.answers;
                     });
    request.start();
    answer.inside = answer.answers > 0;
    (void)QTest::qWaitFor([&] { return answer.answers > 0; }, kStillTimeoutMs);
    QTest::qWait(50);
    return answer;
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
    const Answer answer = ask(still);
    ASSERT_FALSE(answer.image.isNull()) << static_cast<int>(answer.failure);
    EXPECT_EQ(still.failure(), PortalStill::Failure::none);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_FALSE(answer.inside);
    EXPECT_EQ(answer.image.size(), QSize(640, 480));
    EXPECT_EQ(pixelsOtherThan(answer.image, kBackground), 0);
    // The portal wrote the still into a file for us; it is not left behind.
    ASSERT_FALSE(still.lastFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(still.lastFile())) << qPrintable(still.lastFile());
}

// The portal source's still holds every output, opaque; the source itself
// answers no synchronous grab, which would have to wait on the portal.
TEST_F(PortalStillTest, TheSourcesStillComesLaterAndItsGrabWaitsOnNothing) {
    auto source = tessaron::platform::makePortalScreenSource(*bus_);
    EXPECT_TRUE(source->available());
    const Answer answer = ask(*source);
    ASSERT_FALSE(answer.image.isNull()) << static_cast<int>(answer.failure);
    EXPECT_FALSE(answer.inside);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(answer.image.size(), QSize(640, 480));
    EXPECT_EQ(pixelsOtherThan(answer.image, kBackground), 0);
    EXPECT_EQ(answer.image.pixelColor(0, 0).alpha(), 255);
    EXPECT_EQ(tessaron::platform::lastPortalFailure(*source), PortalStill::Failure::none);
    for (const QRect &rect : {QRect(0, 0, 640, 480), QRect(10, 20, 100, 50), QRect(700, 500, 10, 10)})
        EXPECT_TRUE(source->grab(rect).isNull());
    EXPECT_TRUE(source->windows().empty());
}

// Where no portal answers, the still fails once, with the reason; so does a
// request on a source that is not the portal's.
TEST(PortalStill, WithoutABusItFailsOnceAsNoPortal) {
    PortalStill still(QDBusConnection(QStringLiteral("not-connected-") + QUuid::createUuid().toString()));
    const Answer answer = ask(still);
    EXPECT_TRUE(answer.image.isNull());
    EXPECT_EQ(answer.failure, PortalStill::Failure::noPortal);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_FALSE(answer.inside);
    auto unavailable = tessaron::platform::makeUnavailableScreenSource();
    const Answer other = ask(*unavailable);
    EXPECT_EQ(other.failure, PortalStill::Failure::noPortal);
    EXPECT_EQ(other.answers, 1);
}

namespace {

// A desktop portal of the test's own on a bus of its own, answering each
// still with the next of the answers it was given (0 a still, 1 the user
// said no, 2 it failed, kSilent a request object that never answers,
// kStuck a call that never returns), and noting whether each ask was
// interactive.
constexpr uint kSilent = 100;
constexpr uint kStuck = 101;
// A request the portal holds while the desktop asks its user (kAsking), or
// one it dropped (kDropped); either is answered when the test says.
constexpr uint kAsking = 102;
constexpr uint kDropped = 103;
// The user's no to the desktop's question, as xdg-desktop-portal 1.16 gives
// it: the no stored in its permission store, and the request answered 2.
constexpr uint kDeny = 104;

// xdg-desktop-portal's permission store, holding the answers its users gave
// to its questions: Lookup of a table and id gives each program's answers,
// an entry nobody answered yet is not found.
using FakePermissionStore = tessaron::testing::StandInPermissionStore;

// The store on `bus` under its own name, for as long as it lives.
struct PublishedStore {
    explicit PublishedStore(QDBusConnection connection) : bus(std::move(connection)) {
        published = bus.registerVirtualObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), &store) &&
                    bus.registerService(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"));
    }
    ~PublishedStore() {
        bus.unregisterService(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"));
    }
    QDBusConnection bus;
    FakePermissionStore store;
    bool published = false;
};

// The request object the portal holds while it waits: it can be closed.
class HeldRequest : public QDBusVirtualObject {
  public:
    QString introspect(const QString &) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Request\">"
                              "<method name=\"Close\"/><signal name=\"Response\"><arg type=\"u\"/>"
                              "<arg type=\"a{sv}\"/></signal></interface>");
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.member() != QLatin1String("Close")) return false;
        ++closes;
        connection.send(message.createReply());
        return true;
    }
    int closes = 0;
};

class FakeScreenshotPortal : public QDBusVirtualObject {
  public:
    FakeScreenshotPortal(QDBusConnection bus, const QString &folder, std::deque<uint> answers,
                         FakePermissionStore *store = nullptr)
        : bus_(std::move(bus)), folder_(folder), answers_(std::move(answers)), store_(store) {}
    ~FakeScreenshotPortal() override { release(); }

    // Answers the request held or dropped: `answer` as the other answers.
    void answerLate(uint answer) {
        const QString request = std::exchange(late_, {});
        release();
        if (!request.isEmpty()) respond(request, answer);
    }
    // The request held disappears without an answer.
    void release() {
        if (held_) bus_.unregisterObject(heldPath_);
        held_ = false;
    }
    int closes() const { return request_.closes; }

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
        const uint answer = answers_.empty() ? 2 : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        if (answer == kStuck) {
            message.setDelayedReply(true); // and never sent
            return true;
        }
        if (answer == kAsking) {
            held_ = bus_.registerVirtualObject(request, &request_);
            heldPath_ = request;
        }
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (answer == kSilent) return true;
        if (answer == kAsking || answer == kDropped) {
            late_ = request;
            return true;
        }
        respond(request, answer);
        return true;
    }

    std::vector<bool> interactive;

  private:
    void respond(const QString &request, uint answer) {
        if (answer == kDeny) {
            if (store_) store_->entries[QStringLiteral("screenshot/screenshot")][QString()] = {QStringLiteral("no")};
            answer = 2;
        }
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
    }

    QDBusConnection bus_;
    QString folder_;
    std::deque<uint> answers_;
    FakePermissionStore *store_ = nullptr;
    HeldRequest request_;
    QString heldPath_;
    bool held_ = false;
    QString late_;
};

// The portal's files left in `folder`.
QStringList stillsLeft(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("still-*.png")}, QDir::Files);
}

} // namespace

// A still refused or failed without a question is asked for once more with
// the portal's own dialog; the second answer is the answer, a failure said
// as one. A portal that does not answer is given up on.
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
        bool deniedBefore = false; // the store holds an earlier no
    } cases[] = {
        {"given at once", {0}, true, PortalStill::Failure::none, {false}},
        // xdg-desktop-portal 1.16 answers its question's Deny with 2 and
        // stores the no: a refusal, and no second dialog after it.
        {"denied at the desktop's question", {kDeny}, false, PortalStill::Failure::refused, {false}},
        {"denied once before, then given in the dialog", {2, 0}, true, PortalStill::Failure::none, {false, true}, true},
        {"refused, then given in the dialog", {1, 0}, true, PortalStill::Failure::none, {false, true}},
        {"refused twice", {1, 1}, false, PortalStill::Failure::refused, {false, true}},
        {"refused, then failed", {1, 2}, false, PortalStill::Failure::failed, {false, true}},
        {"failed, then given in the dialog", {2, 0}, true, PortalStill::Failure::none, {false, true}},
        {"failed twice without a dialog", {2, 2}, false, PortalStill::Failure::failed, {false, true}},
        {"no answer on the request", {kSilent}, false, PortalStill::Failure::timedOut, {false}},
        {"no return from the call", {kStuck}, false, PortalStill::Failure::timedOut, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString portalName = QStringLiteral("fake-portal-") + QString::fromLatin1(c.name);
        QDBusConnection portalBus = QDBusConnection::connectToBus(address, portalName);
        ASSERT_TRUE(portalBus.isConnected());
        PublishedStore store(portalBus);
        ASSERT_TRUE(store.published);
        if (c.deniedBefore)
            store.store.entries[QStringLiteral("screenshot/screenshot")][QString()] = {QStringLiteral("no")};
        FakeScreenshotPortal portal(portalBus, folder.path(), c.answers, &store.store);
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        {
            const QString clientName = QStringLiteral("fake-client-") + QString::fromLatin1(c.name);
            auto source =
                tessaron::platform::makePortalScreenSource(QDBusConnection::connectToBus(address, clientName));
            const Answer answer = ask(*source);
            EXPECT_EQ(answer.answers, 1);
            EXPECT_EQ(!answer.image.isNull(), c.still);
            if (c.still) {
                EXPECT_EQ(answer.image.size(), QSize(64, 48));
            }
            EXPECT_EQ(answer.failure, c.failure);
            EXPECT_EQ(tessaron::platform::lastPortalFailure(*source), c.failure);
            EXPECT_EQ(portal.interactive, c.asked);
            EXPECT_EQ(stillsLeft(folder.path()), QStringList());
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

// The desktop may ask its user before the first quiet still (GNOME does):
// the portal holds the request meanwhile, and the wait lasts as long as the
// question, past the deadline of a portal that asks nobody; a late answer
// is used. A request given up on (cancelled, or dropped by the portal) is
// closed, and the file a late answer names is removed all the same.
TEST(PortalStill, AnOpenQuestionOutlastsTheDeadlineAndNoLateFileIsLeft) {
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    QTemporaryDir folder;
    enum class Then { answerStill, answerNo, denyAsThePortalDoes, cancelThenStill, dropThenStill, vanish };
    const struct {
        const char *name;
        uint first;
        Then then;
        PortalStill::Failure failure;
        bool opened; // the question was seen open
        int closes;
    } cases[] = {
        {"allowed after the deadline", kAsking, Then::answerStill, PortalStill::Failure::none, true, 0},
        {"denied after the deadline", kAsking, Then::answerNo, PortalStill::Failure::refused, true, 0},
        {"denied after the deadline, answered 2", kAsking, Then::denyAsThePortalDoes, PortalStill::Failure::refused,
         true, 0},
        {"cancelled while asked", kAsking, Then::cancelThenStill, PortalStill::Failure::none, true, 1},
        {"answered after a give-up", kDropped, Then::dropThenStill, PortalStill::Failure::timedOut, false, 0},
        {"the question gone unanswered", kAsking, Then::vanish, PortalStill::Failure::timedOut, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDBusConnection portalBus = bus.connect(QStringLiteral("portal"));
        PublishedStore store(portalBus);
        ASSERT_TRUE(store.published);
        FakeScreenshotPortal portal(portalBus, folder.path(), {c.first}, &store.store);
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        {
            PortalStill still(bus.connect(QStringLiteral("client")));
            QSignalSpy opened(&still, &PortalStill::questionOpened);
            QSignalSpy finished(&still, &PortalStill::finished);
            still.request(false, 200);
            switch (c.then) {
            case Then::answerStill:
            case Then::answerNo:
            case Then::denyAsThePortalDoes:
                ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() > 0; }, kStillTimeoutMs));
                // Several deadlines later the question still holds the wait.
                QTest::qWait(700);
                EXPECT_TRUE(still.pending());
                portal.answerLate(c.then == Then::answerStill ? 0 : c.then == Then::answerNo ? 1 : kDeny);
                ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() > 0; }, kStillTimeoutMs));
                break;
            case Then::cancelThenStill:
                ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() > 0; }, kStillTimeoutMs));
                still.cancel();
                EXPECT_TRUE(QTest::qWaitFor([&] { return portal.closes() > 0; }, kStillTimeoutMs));
                portal.answerLate(0);
                break;
            case Then::dropThenStill:
                ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() > 0; }, kStillTimeoutMs));
                portal.answerLate(0);
                break;
            case Then::vanish:
                ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() > 0; }, kStillTimeoutMs));
                portal.release();
                ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() > 0; }, kStillTimeoutMs));
                break;
            }
            // A late answer's file is removed as soon as it is named.
            EXPECT_TRUE(QTest::qWaitFor([&] { return stillsLeft(folder.path()).isEmpty(); }, kStillTimeoutMs))
                << qPrintable(stillsLeft(folder.path()).join(QLatin1Char(' ')));
            EXPECT_EQ(opened.size() > 0, c.opened);
            EXPECT_EQ(portal.closes(), c.closes);
            if (c.then == Then::cancelThenStill) {
                EXPECT_EQ(finished.size(), 0);
            } else {
                ASSERT_EQ(finished.size(), 1);
                EXPECT_EQ(finished.at(0).at(1).value<PortalStill::Failure>(), c.failure);
                EXPECT_EQ(!finished.at(0).at(0).value<QImage>().isNull(), c.failure == PortalStill::Failure::none);
            }
        }
        portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"), QDBusConnection::UnregisterTree);
    }
}

// xdg-desktop-portal 1.16 stops listening for its user's answer 25 s into
// its question and keeps the request, silent for good: the question is then
// asked again (the old one closed), so that an Allow given after 30 s or two
// minutes still ends in a still; a portal silent at every ask is given up.
TEST(PortalStill, AQuestionThePortalStoppedListeningToIsAskedAgain) {
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    QTemporaryDir folder;
    const struct {
        const char *name;
        std::deque<uint> answers;
        PortalStill::Failure failure;
        int asks;
    } cases[] = {
        {"allowed at the second question", {kAsking, 0}, PortalStill::Failure::none, 2},
        {"allowed at the third question", {kAsking, kAsking, 0}, PortalStill::Failure::none, 3},
        {"denied at the second question", {kAsking, kDeny}, PortalStill::Failure::refused, 2},
        {"never answered", {kAsking}, PortalStill::Failure::timedOut, PortalStill::kQuestionAsks},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDBusConnection portalBus = bus.connect(QStringLiteral("portal"));
        PublishedStore store(portalBus);
        ASSERT_TRUE(store.published);
        std::deque<uint> answers = c.answers;
        // Past the answers given, every ask is held and never answered.
        while (answers.size() < size_t(PortalStill::kQuestionAsks)) answers.push_back(kAsking);
        FakeScreenshotPortal portal(portalBus, folder.path(), answers, &store.store);
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        {
            PortalStill still(bus.connect(QStringLiteral("client")));
            still.setQuestionLifetimeMs(900);
            QSignalSpy finished(&still, &PortalStill::finished);
            still.request(false, 200);
            ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() > 0; }, 20000));
            ASSERT_EQ(finished.size(), 1);
            EXPECT_EQ(finished.at(0).at(1).value<PortalStill::Failure>(), c.failure);
            EXPECT_EQ(!finished.at(0).at(0).value<QImage>().isNull(), c.failure == PortalStill::Failure::none);
            EXPECT_EQ(int(portal.interactive.size()), c.asks);
            EXPECT_EQ(portal.interactive, std::vector<bool>(size_t(c.asks), false));
            EXPECT_TRUE(still.questionOpen());
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return stillsLeft(folder.path()).isEmpty(); }, kStillTimeoutMs));
        portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"), QDBusConnection::UnregisterTree);
    }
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

// Where the compositor copies its outputs, the still is its own frame, the
// desktop's own still's pixels, and the portal is not asked at all.
TEST_F(PortalStillTest, TheCompositorsCopyIsTheStillAndThePortalIsNotAsked) {
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    QTemporaryDir folder;
    QDBusConnection portalBus = bus.connect(QStringLiteral("portal"));
    // A portal that would fail every still.
    FakeScreenshotPortal portal(portalBus, folder.path(), {2, 2});
    ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    auto source =
        tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client")), session_->waylandDisplay());
    const Answer answer = ask(*source);
    ASSERT_FALSE(answer.image.isNull()) << static_cast<int>(answer.failure);
    EXPECT_EQ(answer.failure, PortalStill::Failure::none);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_FALSE(answer.inside);
    EXPECT_EQ(answer.image.size(), QSize(640, 480));
    EXPECT_EQ(pixelsOtherThan(answer.image, kBackground), 0);
    EXPECT_EQ(answer.image.pixelColor(0, 0).alpha(), 255);
    EXPECT_EQ(answer.image, session_->still().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(portal.interactive, std::vector<bool>{});
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

// Without any desktop portal, a compositor that copies its screens still
// gives stills, so a capture is offered; one that cannot be reached, or none
// at all, gives none beyond what the session's own portal gives.
TEST_F(PortalStillTest, StillsAreOfferedWhereOnlyTheCompositorCopiesTheScreen) {
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    const bool sessionPortal = tessaron::platform::desktopPortalPresent();
    const struct {
        const char *name;
        QString compositor;
        bool offered;
    } cases[] = {
        {"a wlroots compositor", session_->waylandDisplay(), true},
        {"a compositor gone", session_->runtimeDir() + QStringLiteral("/no-such-compositor"), sessionPortal},
        {"no compositor", QString(), sessionPortal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto source = tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client")), c.compositor);
        EXPECT_EQ(tessaron::platform::stillsOffered(*source), c.offered);
        if (c.offered && !sessionPortal) {
            // And the still comes from the compositor, no portal asked.
            const Answer answer = ask(*source);
            EXPECT_FALSE(answer.image.isNull()) << static_cast<int>(answer.failure);
        }
    }
}

// Where the compositor cannot be reached, offers no screen copy, fails the
// copy or never answers it, the portal gives the still; a compositor
// without the screen copy is not asked again.
TEST(PortalStill, WhereTheCompositorCopiesNothingThePortalGivesTheStill) {
    using tessaron::testing::FakeCompositor;
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    QTemporaryDir folder;
    const struct {
        const char *name;
        std::optional<FakeCompositor::Copy> copy;
        int connections; // of the two stills
        int frames;
    } cases[] = {
        {"no compositor there", std::nullopt, 0, 0},
        {"no screen copy", FakeCompositor::Copy::absent, 1, 0},
        {"every copy fails", FakeCompositor::Copy::fails, 2, 2},
        {"no copy answered", FakeCompositor::Copy::silent, 2, 2},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString socket = folder.filePath(QStringLiteral("wayland-%1").arg(++n));
        std::optional<FakeCompositor> compositor;
        if (c.copy) {
            compositor.emplace(*c.copy, socket);
            ASSERT_TRUE(compositor->start());
        }
        QDBusConnection portalBus = bus.connect(QStringLiteral("portal"));
        FakeScreenshotPortal portal(portalBus, folder.path(), {0, 0});
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        {
            auto source = tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client")), socket);
            for (int still = 0; still < 2; ++still) {
                const Answer answer = ask(*source);
                EXPECT_EQ(answer.answers, 1);
                EXPECT_EQ(answer.failure, PortalStill::Failure::none);
                EXPECT_EQ(answer.image.size(), QSize(64, 48));
            }
            EXPECT_EQ(portal.interactive, (std::vector<bool>{false, false}));
            EXPECT_EQ(stillsLeft(folder.path()), QStringList());
        }
        if (compositor) {
            EXPECT_EQ(compositor->clients(), c.connections);
            EXPECT_EQ(compositor->frames(), c.frames);
        }
        portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
}
