#include "app/menu_gone_gate.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessaron;

// A capture chosen in the menu starts only once the menu has closed and the
// desktop has had time to draw what it covered; a panel that never says the
// menu closed is waited for a bounded time; a command whose owner is gone
// does not run.
TEST(MenuGoneGate, ACaptureWaitsForTheMenuToLeaveTheScreen) {
    enum class Close { before, after, never };
    const struct {
        const char *name;
        Close close;
    } cases[] = {
        {"menu already closed", Close::before}, {"menu closes later", Close::after}, {"no close said", Close::never}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMenu menu;
        menu.addAction(QStringLiteral("Capture"));
        MenuGoneGate gate;
        gate.watch(&menu);
        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 5000));
        EXPECT_TRUE(gate.menuOpen());
        if (c.close == Close::before) menu.hide();
        QObject owner;
        bool ran = false;
        bool menuGoneWhenRun = false;
        QElapsedTimer asked;
        asked.start();
        gate.run(&owner, [&] {
            ran = true;
            menuGoneWhenRun = !menu.isVisible();
        });
        // Never at once: the screen still shows the menu or what it covered.
        QCoreApplication::processEvents();
        EXPECT_FALSE(ran);
        if (c.close == Close::after) {
            QTest::qWait(MenuGoneGate::settleMs * 2);
            // (Unless the machine stalled past the gate's whole wait.)
            if (asked.elapsed() < MenuGoneGate::closeWaitMs) {
                EXPECT_FALSE(ran) << "ran with the menu open";
            }
            menu.hide();
        }
        if (c.close == Close::never) {
            // The panel's menu is not ours to hide: the gate stops waiting.
            ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, MenuGoneGate::closeWaitMs * 4));
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, MenuGoneGate::settleMs * 20));
        EXPECT_TRUE(menuGoneWhenRun);
        EXPECT_FALSE(gate.menuOpen());
    }
    // The owner gone before the command's time: nothing runs.
    QMenu menu;
    MenuGoneGate gate;
    gate.watch(&menu);
    bool ran = false;
    {
        QObject owner;
        gate.run(&owner, [&] { ran = true; });
    }
    QTest::qWait(MenuGoneGate::settleMs * 3);
    EXPECT_FALSE(ran);
}
