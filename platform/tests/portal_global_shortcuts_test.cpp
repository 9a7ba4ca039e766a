#include "platform/portal_global_shortcuts.h"

#include "tests/support/stand_in_portal.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using tessaron::platform::DesktopShortcut;
using tessaron::platform::PortalGlobalShortcuts;
using tessaron::testing::PrivateBus;
using tessaron::testing::StandInShortcutsPortal;
using State = PortalGlobalShortcuts::State;

namespace {
constexpr int kWaitMs = 10000;

const QList<DesktopShortcut> kAsked = {
    {QStringLiteral("capture"), QStringLiteral("Capture Area"), QStringLiteral("SHIFT+CTRL+a")},
    {QStringLiteral("ocr"), QStringLiteral("Recognize Text"), QStringLiteral("F5")},
    {QStringLiteral("workspace"), QStringLiteral("Open Workspace"), QString()},
};

bool waitForState(const PortalGlobalShortcuts &portal, State state) {
    return QTest::qWaitFor([&] { return portal.state() == state; }, kWaitMs);
}
} // namespace

class PortalGlobalShortcutsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!bus_.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        desktop_ = bus_.connect(QStringLiteral("desktop"));
        client_ = bus_.connect(QStringLiteral("client"));
        ASSERT_TRUE(desktop_.isConnected() && client_.isConnected());
    }
    std::unique_ptr<StandInShortcutsPortal> publish(uint version) {
        auto portal = std::make_unique<StandInShortcutsPortal>(desktop_, version);
        EXPECT_TRUE(portal->publish());
        return portal;
    }
    PrivateBus bus_;
    QDBusConnection desktop_{QString()};
    QDBusConnection client_{QString()};
};

// Wherever the desktop gives no session, nothing is bound and the page keeps the commands.
TEST_F(PortalGlobalShortcutsTest, NoSessionWithoutTheInterfaceOrWhenThePortalRefuses) {
    struct Case {
        const char *name;
        bool portal;
        uint version;
        uint createResponse;
        State expected;
    } cases[] = {
        {"no portal on the bus", false, 0, 0, State::absent},
        {"a portal without global shortcuts (1.16)", true, 0, 0, State::absent},
        {"the desktop refuses the session", true, 1, 1, State::failed},
        {"the desktop fails the session", true, 1, 2, State::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<StandInShortcutsPortal> desktop;
        if (c.portal) {
            // A desktop connection of its own each time, as a portal that was restarted.
            desktop = std::make_unique<StandInShortcutsPortal>(bus_.connect(QStringLiteral("desktop")), c.version);
            ASSERT_TRUE(desktop->publish());
            desktop->setCreateResponse(c.createResponse);
        }
        PortalGlobalShortcuts portal(client_);
        portal.start(kAsked);
        EXPECT_TRUE(waitForState(portal, c.expected)) << int(portal.state());
        EXPECT_TRUE(portal.sessionPath().isEmpty());
        EXPECT_TRUE(portal.bound().isEmpty());
        if (desktop) {
            EXPECT_EQ(desktop->binds(), 0);
        }
    }
}

TEST_F(PortalGlobalShortcutsTest, BindsTheActionsAndRunsTheOnesTheDesktopReportsPressed) {
    auto desktop = publish(1);
    // The desktop gave capture another key and kept none for workspace.
    desktop->setBoundTrigger(QStringLiteral("capture"), QStringLiteral("Ctrl+Alt+C"));
    desktop->setBoundTrigger(QStringLiteral("workspace"), QString());
    auto portal = std::make_unique<PortalGlobalShortcuts>(client_);
    QSignalSpy activated(portal.get(), &PortalGlobalShortcuts::activated);
    QSignalSpy boundChanged(portal.get(), &PortalGlobalShortcuts::boundChanged);
    portal->start(kAsked);
    ASSERT_TRUE(waitForState(*portal, State::open));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal->bound().isEmpty(); }, kWaitMs));
    EXPECT_EQ(portal->version(), 1u);
    EXPECT_EQ(portal->sessionPath(), desktop->session());

    // Ids, descriptions and preferred triggers as asked; an action without a chord asks none.
    ASSERT_EQ(desktop->sessionsCreated(), 1);
    ASSERT_EQ(desktop->binds(), 1);
    const QList<StandInShortcutsPortal::Shortcut> asked = desktop->lastBind();
    ASSERT_EQ(asked.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(asked[i].id, kAsked[i].id);
        EXPECT_EQ(asked[i].description, kAsked[i].description);
        EXPECT_EQ(asked[i].preferredTrigger, kAsked[i].trigger);
    }
    // What the desktop bound, in its own words.
    const QList<DesktopShortcut> expected = {
        {QStringLiteral("capture"), QStringLiteral("Capture Area"), QStringLiteral("Ctrl+Alt+C")},
        {QStringLiteral("ocr"), QStringLiteral("Recognize Text"), QStringLiteral("F5")},
        {QStringLiteral("workspace"), QStringLiteral("Open Workspace"), QString()},
    };
    EXPECT_EQ(portal->bound(), expected);

    // Presses in another session and of ids never asked for run nothing; the
    // last press shows the ones before it were delivered and dropped.
    desktop->press(QStringLiteral("capture"), desktop->session() + QStringLiteral("_other"));
    desktop->press(QStringLiteral("record"));
    desktop->press(QStringLiteral("ocr"));
    ASSERT_TRUE(activated.wait(kWaitMs));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("ocr"));

    // The user rebinds a key in the desktop's settings.
    boundChanged.clear();
    desktop->changeTrigger(QStringLiteral("workspace"), QStringLiteral("Super+W"));
    ASSERT_TRUE(boundChanged.wait(kWaitMs));
    EXPECT_EQ(portal->bound().at(2).trigger, QStringLiteral("Super+W"));

    // The same set again asks nothing; another preferred trigger binds once more.
    portal->bind(kAsked);
    QList<DesktopShortcut> changed = kAsked;
    changed[1].trigger = QStringLiteral("F6");
    portal->bind(changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->binds() == 2; }, kWaitMs));
    EXPECT_EQ(desktop->lastBind().at(1).preferredTrigger, QStringLiteral("F6"));

    // Going away closes the session, and with it the desktop's bindings.
    portal.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop->closed(); }, kWaitMs));
    EXPECT_EQ(desktop->binds(), 2);
}

TEST(PortalGlobalShortcutTriggers, ChordsInThePortalsForm) {
    struct Case {
        bool shift, ctrl, alt, logo;
        std::optional<int> function;
        const char *character;
        const char *expected;
    } cases[] = {
        {true, true, false, false, std::nullopt, "a", "SHIFT+CTRL+a"},
        {false, false, false, false, 5, "", "F5"},
        {false, false, true, true, std::nullopt, ",", "ALT+LOGO+comma"},
        {false, true, false, false, std::nullopt, "1", "CTRL+1"},
        {true, false, false, false, 12, "", "SHIFT+F12"},
        {false, true, false, false, std::nullopt, "/", "CTRL+slash"},
        {false, true, false, false, std::nullopt, "", ""},   // no character: no trigger
        {false, true, false, false, std::nullopt, "ab", ""}, // not one key
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            PortalGlobalShortcuts::trigger(c.shift, c.ctrl, c.alt, c.logo, c.function, QString::fromUtf8(c.character)),
            QString::fromLatin1(c.expected))
            << c.expected;
}
