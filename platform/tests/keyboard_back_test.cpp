// A window of ours that the compositor focuses as it maps (sway as it comes)
// gives the keyboard back to the editor the user typed in, or keeps it while
// a wait whose Esc it reads lasts and gives it back as that ends.
#include "tests/support/wayland_session.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using tessaron::testing::WaylandSession;

namespace {

bool waitFor(const std::function<bool()> &condition, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs) return false;
        QTest::qWait(50);
    }
    return true;
}

// The title of the window with the keyboard; empty where none (or a layer surface) has it.
QString focusedIn(const QJsonObject &node) {
    if (node.value(QLatin1String("focused")).toBool()) return node.value(QLatin1String("name")).toString();
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (const QString found = focusedIn(child.toObject()); !found.isEmpty()) return found;
    return {};
}

bool listed(const QJsonObject &node, const QString &title) {
    if (node.value(QLatin1String("name")).toString().startsWith(title)) return true;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (listed(child.toObject(), title)) return true;
    return false;
}

struct BackCase {
    const char *what;
    bool held;        // a wait holds the keyboard until it is let go
    bool userMovesOn; // the user turns back to the editor during the wait
    const char *settled;
};

} // namespace

TEST(WaylandKeyboardBack, TheEditorHasTheKeyboardBackAsOurWindowMapsOrAsItsWaitEnds) {
    const BackCase cases[] = {
        {"mapped", false, false, "settled given"},
        {"held for a wait", true, false, "settled given"},
        {"held, the user moving on", true, true, "settled kept"},
    };
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    QProcessEnvironment env = session.clientEnvironment();
    env.insert(QStringLiteral("SWAYSOCK"), session.ipcSocket());
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT), {QStringLiteral("Keep"), QStringLiteral("Keep")});
    ASSERT_TRUE(editor.waitForStarted());
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished(5000);
    });
    const QString editorTitle = QStringLiteral("notes.txt"), ours = QStringLiteral("Keyboard back");
    const auto focused = [&] { return focusedIn(session.tree()); };
    // Qt adds the program's name to our window's title.
    const auto oursFocused = [&] { return focused().startsWith(ours); };
    ASSERT_TRUE(waitFor([&] { return listed(session.tree(), editorTitle); }, 20000));
    for (const BackCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(session.command(QStringLiteral("[title=\"^notes\\.txt$\"] focus")));
        ASSERT_TRUE(waitFor([&] { return focused() == editorTitle; }, 10000)) << qPrintable(focused());
        QProcess window;
        window.setProcessEnvironment(env);
        window.start(QStringLiteral(TESSARON_KEYBOARD_BACK_CLIENT),
                     c.held ? QStringList{QStringLiteral("--hold")} : QStringList{});
        ASSERT_TRUE(window.waitForStarted());
        const auto closeWindow = qScopeGuard([&] {
            window.kill();
            window.waitForFinished(5000);
        });
        QByteArray written;
        const auto wrote = [&](const char *line) {
            written += window.readAllStandardOutput();
            return written.contains(line);
        };
        ASSERT_TRUE(waitFor([&] { return listed(session.tree(), ours); }, 20000));
        if (c.held) {
            // Taken as it mapped, and kept past the watch's own few seconds.
            ASSERT_TRUE(waitFor(oursFocused, 10000)) << qPrintable(focused());
            EXPECT_FALSE(waitFor([&] { return !oursFocused() || wrote("settled"); }, 4000))
                << "the wait lost the keyboard to " << qPrintable(focused()) << "; " << written.constData();
            if (c.userMovesOn) {
                ASSERT_TRUE(session.command(QStringLiteral("[title=\"^notes\\.txt$\"] focus")));
                ASSERT_TRUE(waitFor([&] { return focused() == editorTitle; }, 10000)) << qPrintable(focused());
            }
            window.write("let go\n");
        }
        EXPECT_TRUE(waitFor([&] { return wrote("settled"); }, 15000)) << "the watch did not end";
        EXPECT_TRUE(written.contains(c.settled)) << written.constData();
        EXPECT_EQ(focused(), editorTitle);
        // And it stays there.
        EXPECT_FALSE(waitFor([&] { return focused() != editorTitle; }, 1500)) << qPrintable(focused());
    }
}
