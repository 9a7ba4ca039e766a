// The application in a Wayland session: a headless sway with the desktop
// portals, the real program started as a desktop shortcut would start it,
// and a pointer and keyboard of the test's own on the compositor's seat.
// GLib's headers use `signals` as a field name, which Qt defines as a keyword.
#ifdef signals
#undef signals
#endif
#include <atspi/atspi.h>

#include "tests/support/stand_in_portal.h"
#include "tests/support/wayland_input.h"
#include "tests/support/wayland_session.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using tessaron::testing::PrivateBus;
using tessaron::testing::StandInShortcutsPortal;
using tessaron::testing::WaylandInput;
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

QRect rectOf(const QJsonObject &node) {
    const QJsonObject r = node.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

// Pixels of `actual` that differ from `expected` by more than a rounding step.
int differingPixels(const QImage &actual, const QImage &expected) {
    if (actual.size() != expected.size()) return actual.width() * actual.height() + 1;
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    int off = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qBlue(p) - qBlue(q)) > 2)
                ++off;
        }
    return off;
}

// A desktop of its own with the program running in it as a user's would: a
// fresh home, the session's bus and compositor, input through the seat.
class WaylandCapture : public ::testing::Test {
  protected:
    // False (the test skips with the reason) where the session cannot start.
    bool startDesktop(QSize output = QSize(800, 600)) {
        session_ = std::make_unique<WaylandSession>(output);
        if (!session_->start()) {
            skipReason_ = session_->skipReason();
            return false;
        }
        if (!session_->allowStills()) {
            skipReason_ = QStringLiteral("the permission store refused");
            return false;
        }
        // Made before any client, so that each finds the seat with its devices.
        input_ = std::make_unique<WaylandInput>(session_->waylandDisplay());
        if (!input_->start()) {
            skipReason_ = QStringLiteral("no input: ") + input_->error();
            return false;
        }
        input_->setLayout(session_->layout());
        return true;
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = session_->clientEnvironment();
        for (const char *sub : {"config", "data", "cache", "state", "Pictures"})
            QDir(home_.path()).mkpath(QString::fromLatin1(sub));
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_PICTURES_DIR"), home_.filePath(QStringLiteral("Pictures")));
        return env;
    }

    static QString program() { return QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"); }

    // Starts the program (its first copy) and waits until it shows a window.
    void startProgram(const QStringList &arguments = {}) {
        app_.setProcessEnvironment(environment());
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(program(), arguments);
        ASSERT_TRUE(app_.waitForStarted());
    }

    // A desktop shortcut's command, handed to the running copy.
    void runCommand(const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(program(), arguments);
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitCode(), 0);
    }

    std::optional<QJsonObject> view(const QString &titlePrefix) const {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("name")).toString().startsWith(titlePrefix)) return v;
        return std::nullopt;
    }

    // The overlay on the output at `outputRect`: full screen there and focused.
    bool overlayReady(const QRect &outputRect) const {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("name")).toString().startsWith(QLatin1String("Tessaron capture")) &&
                rectOf(v) == outputRect && v.value(QLatin1String("fullscreen_mode")).toInt() == 1 &&
                v.value(QLatin1String("focused")).toBool())
                return true;
        return false;
    }

    // `tessaron --capture` from a running copy, until its overlay is up.
    void openOverlay() {
        ASSERT_TRUE(waitFor([&] { return !views(*session_).isEmpty(); }, 30000)) << "the program shows nothing";
        runCommand({QStringLiteral("--capture")});
        const QRect first = session_->outputs().value(0).rect;
        ASSERT_TRUE(waitFor([&] { return overlayReady(first); }, 20000)) << "no focused full-screen overlay";
    }

    QByteArray clientOutput(const QString &tool, const QStringList &arguments) const {
        QProcess process;
        process.setProcessEnvironment(session_->clientEnvironment());
        process.start(tool, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
        return process.readAllStandardOutput();
    }

    // What the clipboard holds in a format, read as another client reads it.
    QByteArray clipboard(const QString &mimeType) const {
        const QStringList types = QString::fromUtf8(clientOutput(QStringLiteral("wl-paste"), {QStringLiteral("-l")}))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!types.contains(mimeType)) return {};
        return clientOutput(QStringLiteral("wl-paste"), {QStringLiteral("-n"), QStringLiteral("-t"), mimeType});
    }

    // A window of another program showing `text` large on its own light
    // background; its place on the screen once it is painted.
    std::optional<QRect> showText(const QString &text) {
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        text_.setProcessEnvironment(env);
        text_.start(QStringLiteral("zenity"),
                    {QStringLiteral("--info"), QStringLiteral("--no-wrap"), QStringLiteral("--title"),
                     QStringLiteral("Known text"),
                     QStringLiteral("--text=<span font=\"32\">%1</span>").arg(text.toHtmlEscaped())});
        if (!text_.waitForStarted()) return std::nullopt;
        std::optional<QRect> place;
        waitFor(
            [&] {
                const auto v = view(QStringLiteral("Known text"));
                if (v) place = rectOf(*v);
                return place.has_value();
            },
            20000);
        return place;
    }

    // Sends the program's own windows to the scratchpad, as a user clears
    // the desktop before a capture.
    void clearProgramWindows() {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("name")).toString() != QLatin1String("Known text"))
                session_->command(
                    QStringLiteral("[con_id=%1] move scratchpad").arg(v.value(QLatin1String("id")).toInt()));
    }

    // The screen once two looks in a row agree.
    QImage settledScreen() {
        QImage last, now;
        waitFor(
            [&] {
                now = screen();
                const bool same = !now.isNull() && now == last;
                last = now;
                return same;
            },
            10000);
        return now;
    }

    QImage clipboardImage() const { return QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG"); }

    // The screen as another screenshot tool sees it.
    QImage screen() const {
        return QImage::fromData(clientOutput(QStringLiteral("grim"), {QStringLiteral("-")}), "PNG");
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(5000)) app_.kill();
            app_.waitForFinished(2000);
        }
        if (text_.state() != QProcess::NotRunning) {
            text_.kill();
            text_.waitForFinished(2000);
        }
        input_.reset();
        session_.reset();
    }

    std::unique_ptr<WaylandSession> session_;
    std::unique_ptr<WaylandInput> input_;
    QString skipReason_;
    QTemporaryDir home_;
    QProcess app_;
    QProcess text_;
};

#define START_DESKTOP(...)                                                                                             \
    if (!startDesktop(__VA_ARGS__)) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_)

} // namespace

TEST_F(WaylandCapture, ACommandLineCaptureCoversTheOutputWithTheOverlay) {
    START_DESKTOP();
    startProgram();
    openOverlay();
}

// A region dragged with the pointer and copied with Ctrl+C: another client
// pasting it gets the pixels that were on the screen there.
TEST_F(WaylandCapture, ADraggedRegionIsCopiedWithTheScreensPixels) {
    START_DESKTOP();
    startProgram();
    ASSERT_TRUE(waitFor([&] { return !views(*session_).isEmpty(); }, 30000));
    clearProgramWindows();
    const std::optional<QRect> text = showText(QStringLiteral("Tessaron reads this"));
    ASSERT_TRUE(text) << "zenity showed no window";
    // Out of the way: the compositor draws the pointer into every still.
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = settledScreen();
    ASSERT_FALSE(before.isNull());
    openOverlay();
    ASSERT_TRUE(input_->drag(QPointF(120, 90), QPointF(420, 330))) << qPrintable(input_->error());
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+c"))) << qPrintable(input_->error());
    QImage copied;
    ASSERT_TRUE(waitFor(
        [&] {
            copied = clipboardImage();
            return !copied.isNull();
        },
        20000))
        << "nothing on the clipboard";
    EXPECT_EQ(copied.size(), QSize(300, 240));
    EXPECT_EQ(differingPixels(copied, before.copy(120, 90, 300, 240)), 0);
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
