// The application in a Wayland session: a headless sway with the desktop
// portals, the real program started as a desktop shortcut would start it.
#include "tests/support/stand_in_portal.h"
#include "tests/support/wayland_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using tessaron::testing::PrivateBus;
using tessaron::testing::StandInShortcutsPortal;
using tessaron::testing::WaylandSession;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return pred();
}

// The compositor's windows (views of a client), wherever they are in its tree.
void collectViews(const QJsonObject &node, QList<QJsonObject> &views) {
    if (node.contains(QLatin1String("pid"))) views << node;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
}

QList<QJsonObject> views(const WaylandSession &session) {
    QList<QJsonObject> list;
    collectViews(session.tree(), list);
    return list;
}

} // namespace

TEST(WaylandDesktop, ACommandLineCaptureCoversTheOutputWithTheOverlay) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    ASSERT_TRUE(session.allowStills());
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    ASSERT_TRUE(QFileInfo(program).isExecutable());

    QProcess first;
    first.setProcessEnvironment(session.clientEnvironment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    // A first run shows its windows: the copy is up.
    ASSERT_TRUE(waitFor([&] { return !views(session).isEmpty(); }, 30000));

    QProcess second;
    second.setProcessEnvironment(session.clientEnvironment());
    second.start(program, {QStringLiteral("--capture")});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    auto overlayCoversTheOutput = [&] {
        for (const QJsonObject &view : views(session)) {
            if (!view.value(QLatin1String("name")).toString().startsWith(QLatin1String("Tessaron capture"))) continue;
            const QJsonObject rect = view.value(QLatin1String("rect")).toObject();
            return view.value(QLatin1String("fullscreen_mode")).toInt() == 1 && rect.value(QLatin1String("x")) == 0 &&
                   rect.value(QLatin1String("y")) == 0 && rect.value(QLatin1String("width")) == 800 &&
                   rect.value(QLatin1String("height")) == 600;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(overlayCoversTheOutput, 20000));
    first.terminate();
    if (!first.waitForFinished(5000)) first.kill();
}

// A desktop whose portal offers global shortcuts: the program binds its global
// actions there at launch, and the desktop's press of one runs it.
TEST(WaylandDesktop, TheDesktopsShortcutPortalBindsTheGlobalActionsAndItsPressRunsOne) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    // The installed portal (1.16) has no global shortcuts: a bus of our own with a portal that has.
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    StandInShortcutsPortal portal(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(portal.publish());
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    QProcessEnvironment environment = session.clientEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return portal.binds() > 0; }, 30000));
    EXPECT_EQ(portal.sessionsCreated(), 1);

    // Every global action this session can run, by its id, with its title;
    // recording is X11-only and is not offered.
    QStringList ids;
    const QRegularExpression form(QStringLiteral("^((SHIFT|CTRL|ALT|LOGO)\\+)*[A-Za-z0-9_]+$"));
    for (const StandInShortcutsPortal::Shortcut &shortcut : portal.lastBind()) {
        ids << shortcut.id;
        EXPECT_FALSE(shortcut.description.isEmpty()) << qPrintable(shortcut.id);
        if (!shortcut.preferredTrigger.isEmpty()) {
            EXPECT_TRUE(form.match(shortcut.preferredTrigger).hasMatch()) << qPrintable(shortcut.preferredTrigger);
        }
    }
    EXPECT_EQ(ids, QStringList({"capture", "ocr", "pasteImage", "restorePin", "gallery", "showPins", "togglePins",
                                "quickSearch", "workspace"}));

    auto quickSearchShown = [&] {
        for (const QJsonObject &view : views(session))
            if (view.value(QLatin1String("name")).toString().startsWith(QLatin1String("Quick Search"))) return true;
        return false;
    };
    ASSERT_FALSE(quickSearchShown());
    portal.press(QStringLiteral("quickSearch"));
    EXPECT_TRUE(waitFor(quickSearchShown, 20000));

    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}

// The selection assistant in a Wayland session: another client selects text
// (its primary selection) and the running program shows its toolbar for it.
TEST(WaylandDesktop, AnotherClientsPrimarySelectionBringsUpTheSelectionToolbar) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    // The user turned the desktop's accessibility on, as the assistant asks.
    {
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("a11y-switch"));
        QDBusMessage set =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
        const QDBusMessage reply = bus.call(set, QDBus::Block, 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-switch"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            GTEST_SKIP() << "no accessibility bus: " << qPrintable(reply.errorMessage());
    }
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    QProcess app;
    app.setProcessEnvironment(session.clientEnvironment());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !views(session).isEmpty(); }, 30000));
    // Another application holds the focus with a passage selected in it.
    const QString passage = QStringLiteral("words another client selected");
    QProcess editor;
    editor.setProcessEnvironment(session.clientEnvironment());
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                 {QStringLiteral("Some ") + passage + QStringLiteral(" and more."), passage});
    ASSERT_TRUE(editor.waitForStarted());
    auto focusedPid = [&]() -> qint64 {
        for (const QJsonObject &view : views(session))
            if (view.value(QLatin1String("focused")).toBool()) return view.value(QLatin1String("pid")).toInteger();
        return 0;
    };
    ASSERT_TRUE(waitFor([&] { return focusedPid() == editor.processId(); }, 20000));

    // Its selection becomes the seat's primary selection.
    QProcess copy;
    copy.setProcessEnvironment(session.clientEnvironment());
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--foreground"), passage});
    ASSERT_TRUE(copy.waitForStarted());
    auto toolbar = [&]() -> std::optional<QJsonObject> {
        for (const QJsonObject &view : views(session))
            if (view.value(QLatin1String("pid")).toInteger() == app.processId() &&
                view.value(QLatin1String("type")).toString() == QLatin1String("floating_con") &&
                view.value(QLatin1String("rect")).toObject().value(QLatin1String("height")).toInt() < 120)
                return view;
        return std::nullopt;
    };
    EXPECT_TRUE(waitFor([&] { return toolbar().has_value(); }, 20000));
    copy.kill();
    copy.waitForFinished(5000);
    editor.terminate();
    editor.waitForFinished(5000);
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}
