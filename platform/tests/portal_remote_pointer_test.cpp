// Wheel turns through the desktop portal's RemoteDesktop interface, against
// a stand-in portal on a bus of its own (GNOME's and KDE's portals offer it;
// none runs here): the session's steps in order, then each turn as the
// pointer placed on the screen's stream and its axis turned; a refused
// session scrolls nothing.
#include "platform/portal_remote_pointer.h"
#include "platform/portal_screen_source.h"

#include "tests/support/stand_in_portal.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using tessaron::platform::PortalRemotePointer;
using tessaron::testing::PrivateBus;
using Portal = tessaron::testing::StandInCapturePortal;

TEST(PortalRemotePointer, OpensASessionWithThePointerAndTurnsTheAxisWhereAsked) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")), Portal::Offer{true, true, true});
    ASSERT_TRUE(portal.publish());
    // Two screens side by side: the point on the second is given in its stream's coordinates.
    portal.setRemoteScreens({QRect(0, 0, 800, 600), QRect(800, 0, 640, 480)});

    PortalRemotePointer pointer(bus.connect(QStringLiteral("client")));
    EXPECT_FALSE(pointer.scrollDown(QPointF(100, 100), 3)) << "scrolled before the session started";
    QSignalSpy finished(&pointer, &PortalRemotePointer::finished);
    pointer.start();
    EXPECT_EQ(finished.count(), 0) << "answered inside start()";
    ASSERT_TRUE(finished.wait(10000) || finished.count() == 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(pointer.ready());
    EXPECT_EQ(portal.castStarts(), 0) << "the screens are chosen through the remote desktop's own Start";

    EXPECT_TRUE(pointer.scrollDown(QPointF(900.5, 200), 3));
    // Then off the region, onto the other screen's stream.
    EXPECT_TRUE(pointer.scrollDown(QPointF(400, 300), 1, QPointF(1000, 50)));
    EXPECT_FALSE(pointer.scrollDown(QPointF(1000, 550), 2)) << "below the second screen is on no screen";
    // Up, as a step is turned back; no notches send nothing.
    EXPECT_TRUE(pointer.scrollDown(QPointF(400, 300), -2));
    EXPECT_FALSE(pointer.scrollDown(QPointF(400, 300), 0));
    const QStringList expected = {
        QStringLiteral("CreateSession"),
        QStringLiteral("SelectDevices types=2"),
        QStringLiteral("Start"),
        QStringLiteral("NotifyPointerMotionAbsolute 41 100.5 200"),
        QStringLiteral("NotifyPointerAxisDiscrete 0 3"),
        QStringLiteral("NotifyPointerAxis finish=true 0 0"),
        QStringLiteral("NotifyPointerMotionAbsolute 40 400 300"),
        QStringLiteral("NotifyPointerAxisDiscrete 0 1"),
        QStringLiteral("NotifyPointerAxis finish=true 0 0"),
        QStringLiteral("NotifyPointerMotionAbsolute 41 200 50"),
        QStringLiteral("NotifyPointerMotionAbsolute 40 400 300"),
        QStringLiteral("NotifyPointerAxisDiscrete 0 -2"),
        QStringLiteral("NotifyPointerAxis finish=true 0 0"),
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.remoteCalls().size() >= expected.size(); }, 10000));
    EXPECT_EQ(portal.remoteCalls(), expected);
}

// The desktop's answers to its question, told apart by the response and
// its results: dismissed (Esc, or its Cancel: response 1) is cancelled and
// nothing stays open; a failure (2) is neither; shared with the pointer's
// switch off is declined, but its screens stay shared for the capture's
// frames; shared with the pointer turns the wheel. Only the pointer's
// session scrolls.
TEST(PortalRemotePointer, EachAnswerIsToldApartByItsResponseAndResults) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    const struct {
        const char *name;
        uint answer;
        uint devices;
        int afterMs; // the user's time over the question: past the time-out of a step that asks nobody
        bool ready, cancelled, declined, shares;
    } cases[] = {
        {"dismissed", Portal::refused, 2, 0, false, true, false, false},
        {"dismissed late", Portal::refused, 2, 6000, false, true, false, false},
        {"dismissed, the pointer's switch off", Portal::refused, 0, 0, false, true, false, false},
        {"failed", Portal::failed, 2, 0, false, false, false, false},
        {"shared without the pointer", Portal::given, 0, 0, false, false, true, true},
        {"shared without the pointer, late", Portal::given, 0, 6000, false, false, true, true},
        {"shared without the pointer, a keyboard given", Portal::given, 1, 0, false, false, true, true},
        {"shared with the pointer", Portal::given, 2, 0, true, false, false, true},
        {"shared with the pointer and a keyboard", Portal::given, 3, 0, true, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Portal portal(bus.connect(QStringLiteral("portal")), Portal::Offer{true, true, true});
        ASSERT_TRUE(portal.publish());
        portal.setRemoteAnswer(c.answer);
        portal.setRemoteDevices(c.devices);
        portal.setRemoteAnswerDelay(c.afterMs);
        std::optional<PortalRemotePointer> pointer(std::in_place, bus.connect(QStringLiteral("client")));
        QSignalSpy finished(&*pointer, &PortalRemotePointer::finished);
        pointer->start();
        EXPECT_TRUE(pointer->asking());
        EXPECT_FALSE(pointer->cancelled() || pointer->declined()) << "answered before the desktop did";
        ASSERT_TRUE(finished.wait(c.afterMs + 10000) || finished.count() == 1);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toBool(), c.ready);
        EXPECT_FALSE(pointer->asking());
        EXPECT_EQ(pointer->ready(), c.ready);
        EXPECT_EQ(pointer->cancelled(), c.cancelled);
        EXPECT_EQ(pointer->declined(), c.declined);
        EXPECT_EQ(pointer->shares(), c.shares);
        EXPECT_EQ(pointer->streamOf(QRect(0, 0, 800, 600)).has_value(), c.shares);
        EXPECT_EQ(pointer->scrollDown(QPointF(100, 100), 3), c.ready);
        // The shared screens open without another question, with the pointer or without.
        QObject context;
        std::optional<int> fd;
        pointer->openPipeWireRemote(&context, [&fd](int opened) { fd = opened; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return fd.has_value(); }, 10000));
        EXPECT_EQ(*fd >= 0, c.shares);
        if (*fd >= 0) ::close(*fd);
        EXPECT_EQ(portal.castStarts(), 0);
        if (c.shares) {
            QTest::qWait(100);
            EXPECT_EQ(portal.sessionsClosed(), 0) << "a shared session was closed";
            pointer.reset();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal.sessionsClosed() == 1; }, 10000))
            << "the session was left open";
    }
}

// The screen source of a Wayland session without a virtual pointer: no
// automatic scrolling until the desktop's remote desktop session is open,
// then its wheel turns go through it.
TEST(PortalRemotePointer, TheScreenSourceScrollsThroughItOnceTheDesktopAllowed) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")), Portal::Offer{true, true, true});
    ASSERT_TRUE(portal.publish());
    // No compositor here: no virtual pointer.
    qputenv("WAYLAND_DISPLAY", "tessaron-no-such-compositor");
    const auto source = tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client")));
    using tessaron::platform::ScreenCapability;
    EXPECT_FALSE(source->offers(ScreenCapability::scrollAutomatically)) << "offered before the desktop answered";
    EXPECT_FALSE(source->offers(ScreenCapability::scrollBack));
    // Meanwhile the desktop is asking (a capture waits for its answer before its frames).
    EXPECT_TRUE(source->offers(ScreenCapability::scrollingAsked));
    EXPECT_TRUE(QTest::qWaitFor([&] { return source->offers(ScreenCapability::scrollAutomatically); }, 10000));
    EXPECT_TRUE(source->offers(ScreenCapability::scrollBack)) << "the portal's wheel turns up as well";
    EXPECT_FALSE(source->offers(ScreenCapability::scrollingAsked));
    EXPECT_FALSE(source->offers(ScreenCapability::scrollingDeclined));
    EXPECT_TRUE(source->scrollDown(QPoint(200, 150), 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.remoteCalls().contains("NotifyPointerAxisDiscrete 0 2"); }, 10000))
        << qPrintable(portal.remoteCalls().join(QStringLiteral("; ")));
    EXPECT_TRUE(source->scrollDown(QPoint(200, 150), -2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.remoteCalls().contains("NotifyPointerAxisDiscrete 0 -2"); }, 10000))
        << qPrintable(portal.remoteCalls().join(QStringLiteral("; ")));
    // The session holds the pointer only: no key can be held, and a turn
    // that asks for one is not sent at all.
    EXPECT_FALSE(source->offers(ScreenCapability::scrollWithModifiers));
    // Counted once the last turn has ended: its axis's finish comes after its clicks.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return portal.remoteCalls().filter(QStringLiteral("NotifyPointerAxis finish")).size() == 2; }, 10000))
        << qPrintable(portal.remoteCalls().join(QStringLiteral("; ")));
    const qsizetype calls = portal.remoteCalls().size();
    EXPECT_FALSE(source->scrollDown(QPoint(200, 150), 3, std::nullopt, Qt::ShiftModifier));
    QTest::qWait(200);
    EXPECT_EQ(portal.remoteCalls().size(), calls) << qPrintable(portal.remoteCalls().join(QStringLiteral("; ")));
    qunsetenv("WAYLAND_DISPLAY");
}

// What the screen source says of each answer, as a scrolling capture asks
// it: a dismissed question is cancelled (the capture ends there) and the
// next capture asks again; shared without the pointer is declined, asked no
// more in this run, and its screens are used; a failure says neither.
TEST(PortalRemotePointer, TheScreenSourceSaysWhichAnswerCameAndAsksAgainOnlyAfterADismissal) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    qputenv("WAYLAND_DISPLAY", "tessaron-no-such-compositor");
    using tessaron::platform::ScreenCapability;
    const struct {
        const char *name;
        uint answer;
        uint devices;
        bool scrolls, cancelled, declined, shared, askedAgain;
    } cases[] = {
        {"dismissed", Portal::refused, 2, false, true, false, false, true},
        {"failed", Portal::failed, 2, false, false, false, false, false},
        {"shared without the pointer", Portal::given, 0, false, false, true, true, false},
        {"shared with the pointer", Portal::given, 2, true, false, false, true, false},
    };
    int client = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Portal portal(bus.connect(QStringLiteral("portal")), Portal::Offer{true, true, true});
        ASSERT_TRUE(portal.publish());
        portal.setRemoteAnswer(c.answer);
        portal.setRemoteDevices(c.devices);
        const auto source =
            tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client-%1").arg(++client)));
        EXPECT_FALSE(source->offers(ScreenCapability::scrollAutomatically)); // the first question opens it
        ASSERT_TRUE(QTest::qWaitFor([&] { return !source->offers(ScreenCapability::scrollingAsked); }, 10000));
        EXPECT_EQ(source->offers(ScreenCapability::scrollAutomatically), c.scrolls);
        EXPECT_EQ(source->offers(ScreenCapability::scrollingCancelled), c.cancelled);
        EXPECT_EQ(source->offers(ScreenCapability::scrollingDeclined), c.declined);
        QObject context;
        EXPECT_EQ(tessaron::platform::openSharedScreen(*source, QRect(0, 0, 800, 600), &context,
                                                       [](int fd, quint32) {
                                                           if (fd >= 0) ::close(fd);
                                                       }),
                  c.shared);
        // Asked as the panel asks, again and again: a dismissal is not asked
        // again by itself, only once the next capture begins.
        for (int i = 0; i < 5; ++i) source->offers(ScreenCapability::scrollAutomatically);
        QTest::qWait(200);
        EXPECT_EQ(portal.remoteCalls().count(QStringLiteral("CreateSession")), 1) << "asked again by itself";
        EXPECT_EQ(source->offers(ScreenCapability::scrollingCancelled), c.cancelled);
        tessaron::platform::askScrollingAgain(*source);
        portal.setRemoteAnswer(Portal::given);
        portal.setRemoteDevices(2);
        source->offers(ScreenCapability::scrollAutomatically);
        EXPECT_FALSE(source->offers(ScreenCapability::scrollingCancelled));
        if (c.askedAgain) {
            EXPECT_TRUE(source->offers(ScreenCapability::scrollingAsked));
            EXPECT_TRUE(QTest::qWaitFor([&] { return source->offers(ScreenCapability::scrollAutomatically); }, 10000))
                << "the question asked again was not answered";
        } else {
            QTest::qWait(200);
        }
        EXPECT_EQ(portal.remoteCalls().count(QStringLiteral("CreateSession")), c.askedAgain ? 2 : 1);
        EXPECT_EQ(source->offers(ScreenCapability::scrollingDeclined), c.declined);
    }
    qunsetenv("WAYLAND_DISPLAY");
}

// The desktop ends the remote desktop session after it was ready (its own
// stop button, or it forgot the session): the wheel is no longer said to
// turn through it, and the next question opens a new session, whether the
// desktop said so with its Closed signal or only by refusing the next turn.
TEST(PortalRemotePointer, ASessionTheDesktopEndedIsAskedForAnew) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    qputenv("WAYLAND_DISPLAY", "tessaron-no-such-compositor");
    using tessaron::platform::ScreenCapability;
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "Closed signalled" : "only refused");
        Portal portal(bus.connect(QStringLiteral("portal")), Portal::Offer{true, true, true});
        ASSERT_TRUE(portal.publish());
        const auto source = tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client")));
        source->offers(ScreenCapability::scrollAutomatically); // the first question opens it
        ASSERT_TRUE(QTest::qWaitFor([&] { return source->offers(ScreenCapability::scrollAutomatically); }, 10000));
        portal.endRemoteSessions(signalled);
        if (!signalled) {
            // The next turn finds it gone.
            EXPECT_TRUE(source->scrollDown(QPoint(200, 150), 2));
        }
        // Asked as a scrolling capture asks before each turn.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                source->offers(ScreenCapability::scrollAutomatically);
                return portal.remoteSessionsCreated() == 2;
            },
            10000))
            << "no new session was asked for";
        EXPECT_TRUE(QTest::qWaitFor([&] { return source->offers(ScreenCapability::scrollAutomatically); }, 10000));
        EXPECT_TRUE(source->scrollDown(QPoint(200, 150), 3));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return portal.remoteCalls().contains("NotifyPointerAxisDiscrete 0 3"); }, 10000))
            << qPrintable(portal.remoteCalls().join(QStringLiteral("; ")));
    }
    qunsetenv("WAYLAND_DISPLAY");
}

// The screens the remote desktop session shares give a scrolling capture its
// frames through the session's own PipeWire connection: no screen cast of
// its own, so the desktop asks once for the screen. Only a ready session
// that shares the screen is used; a connection the portal refuses is -1.
TEST(PortalRemotePointer, TheScreensTheSessionSharesAreOpenedWithoutAnotherQuestion) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    qputenv("WAYLAND_DISPLAY", "tessaron-no-such-compositor");
    using tessaron::platform::ScreenCapability;
    Portal portal(bus.connect(QStringLiteral("portal")), Portal::Offer{true, true, true});
    ASSERT_TRUE(portal.publish());
    portal.setRemoteScreens({QRect(0, 0, 800, 600), QRect(800, 0, 640, 480)});
    const auto source = tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client")));
    QObject context;
    struct Opened {
        bool answered = false;
        int fd = -2;
        quint32 node = 0;
    };
    const auto open = [&](const QRect &screen, Opened &opened) {
        return tessaron::platform::openSharedScreen(*source, screen, &context, [&opened](int fd, quint32 node) {
            opened = {true, fd, node};
        });
    };
    Opened early;
    EXPECT_FALSE(open(QRect(0, 0, 800, 600), early)) << "a session not asked for yet was used";
    source->offers(ScreenCapability::scrollAutomatically); // the first question opens it
    EXPECT_FALSE(open(QRect(0, 0, 800, 600), early)) << "a session still being asked for was used";
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->offers(ScreenCapability::scrollAutomatically); }, 10000));

    const struct {
        const char *name;
        QRect screen;
        std::optional<quint32> node;
    } cases[] = {
        {"the first screen", QRect(0, 0, 800, 600), 40},
        {"the second screen", QRect(800, 0, 640, 480), 41},
        {"a screen whose place rounds otherwise", QRect(801, 0, 639, 481), 41},
        {"a screen the session does not share", QRect(1440, 0, 800, 600), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened;
        ASSERT_EQ(open(c.screen, opened), c.node.has_value());
        if (!c.node) continue;
        EXPECT_FALSE(opened.answered) << "answered inside the call";
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.answered; }, 10000));
        EXPECT_GE(opened.fd, 0);
        EXPECT_EQ(opened.node, *c.node);
        if (opened.fd >= 0) ::close(opened.fd);
    }
    EXPECT_EQ(portal.castStarts(), 0) << "a screen cast of its own was started";
    EXPECT_EQ(portal.remoteCalls().count(QStringLiteral("OpenPipeWireRemote")), 3);

    // The desktop forgot the session without saying so: its connection is refused.
    portal.endRemoteSessions(false);
    Opened refused;
    ASSERT_TRUE(open(QRect(0, 0, 800, 600), refused));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.answered; }, 10000));
    EXPECT_EQ(refused.fd, -1);

    // Ended with its Closed signal: not used at all, until asked for anew.
    const auto next = tessaron::platform::makePortalScreenSource(bus.connect(QStringLiteral("client-2")));
    next->offers(ScreenCapability::scrollAutomatically);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->offers(ScreenCapability::scrollAutomatically); }, 10000));
    portal.endRemoteSessions(true);
    Opened closed;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !tessaron::platform::openSharedScreen(*next, QRect(0, 0, 800, 600), &context,
                                                         [&closed](int fd, quint32 node) {
                                                             closed = {true, fd, node};
                                                         });
        },
        10000));
    qunsetenv("WAYLAND_DISPLAY");
}
