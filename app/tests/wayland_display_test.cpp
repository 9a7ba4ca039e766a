// The application in a Wayland session: a headless sway with the desktop
// portals, the real program started as a desktop shortcut would start it.
// GLib's headers use `signals` as a field name, which Qt defines as a keyword.
#ifdef signals
#undef signals
#endif
#include <atspi/atspi.h>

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

namespace {
// The first element under `element` (itself included) that `match` accepts, depth first.
AtspiAccessible *findAccessible(AtspiAccessible *element, const std::function<bool(AtspiAccessible *)> &match,
                                int depth = 0) {
    if (!element || depth > 40) return nullptr;
    if (match(element)) return static_cast<AtspiAccessible *>(g_object_ref(element));
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int i = 0; i < count && i < 400; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(element, i, nullptr);
        AtspiAccessible *found = findAccessible(child, match, depth + 1);
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

QString accessibleName(AtspiAccessible *element) {
    gchar *name = atspi_accessible_get_name(element, nullptr);
    const QString value = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    return value;
}

// The application of process `pid` on the accessibility bus.
AtspiAccessible *accessibleApplication(qint64 pid) {
    AtspiAccessible *desktop = atspi_get_desktop(0);
    AtspiAccessible *found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == pid)
            found = app;
        else if (app)
            g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}
} // namespace

// The portal this session installs (1.16) has no global shortcuts: the
// shortcut page of the real program lists the command of each global action.
TEST(WaylandDesktop, OnTheInstalledPortalTheShortcutPageListsTheCommands) {
    WaylandSession session(QSize(1024, 768));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    // The page is reached over AT-SPI, as a screen reader's user would: the session has no input devices.
    QString a11yAddress;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("a11y-page"));
        QDBusMessage set =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
        const bool on = bus.call(set, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
        const QDBusMessage address =
            bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-page"));
        if (!on || address.type() != QDBusMessage::ReplyMessage) GTEST_SKIP() << "no accessibility bus";
        a11yAddress = address.arguments().value(0).toString();
    }
    QProcess app;
    app.setProcessEnvironment(session.clientEnvironment());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"), {QStringLiteral("--settings")});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !views(session).isEmpty(); }, 30000));
    qputenv("AT_SPI_BUS_ADDRESS", a11yAddress.toUtf8());
    ASSERT_LE(atspi_init(), 1);

    AtspiAccessible *application = nullptr;
    ASSERT_TRUE(waitFor([&] { return (application = accessibleApplication(app.processId())) != nullptr; }, 20000));
    AtspiAccessible *tab = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            tab = findAccessible(application, [](AtspiAccessible *e) {
                return accessibleName(e) == QLatin1String("Shortcuts") &&
                       atspi_accessible_get_role(e, nullptr) == ATSPI_ROLE_PUSH_BUTTON;
            });
            return tab != nullptr;
        },
        20000));
    AtspiAction *press = atspi_accessible_get_action_iface(tab);
    ASSERT_NE(press, nullptr);
    EXPECT_TRUE(atspi_action_do_action(press, 0, nullptr));
    g_object_unref(press);
    g_object_unref(tab);

    // A command for capture, none of what a desktop portal would have bound.
    auto named = [&](const std::function<bool(const QString &)> &match) {
        AtspiAccessible *found =
            findAccessible(application, [&](AtspiAccessible *e) { return match(accessibleName(e)); });
        if (found) g_object_unref(found);
        return found != nullptr;
    };
    EXPECT_TRUE(
        waitFor([&] { return named([](const QString &n) { return n.endsWith(QLatin1String("tessaron --capture")); }); },
                20000));
    EXPECT_TRUE(
        named([](const QString &n) { return n == QLatin1String("Commands for the Desktop's Keyboard Settings"); }));
    EXPECT_FALSE(named([](const QString &n) { return n == QLatin1String("Shortcuts Bound by the Desktop"); }));
    g_object_unref(application);
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}
