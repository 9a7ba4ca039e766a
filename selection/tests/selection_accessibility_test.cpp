// The selected passage read from a real Qt text field over AT-SPI, under a
// private X server with a private session bus and accessibility bus; a
// password field that is never read; the PRIMARY selection of an application
// without AT-SPI; and the toolbar brought up by a real mouse drag.
#include "ai/ai_client.h"
#include "tests/support/ai_client_source.h"
#include "ai/translation/text_translation_model.h"
#include "cards/capture_card_controller.h"
#include "chat/chat_model.h"
#include "platform/accessibility_bridge.h"
#include "platform/user_defaults.h"
#include "selection/selection_capture_model.h"
#include "selection/selected_passage.h"
#include "selection/selection_coordinator.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"
#include "selection/selection_panel.h"
#include "tests/support/screen_settle.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <sys/prctl.h>
#include <future>
#include "tests/support/wait.h"
#include "tests/support/private_bus_address.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;
QString g_busAddress;
QString g_skip;

// The session bus and the accessibility bus launcher, for the whole run.
// Children of a test that dies go with it.
void endWithParent(QProcess &process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

class Buses {
  public:
    bool start() {
        endWithParent(session_);
        endWithParent(launcher_);
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (daemon.isEmpty() || !QFile::exists(launcher)) return false;
        session_.start(daemon,
                       {"--session", "--nofork", "--print-address=1", tessaron::testing::privateBusListenArgument()});
        if (!session_.waitForStarted(10000) || !session_.waitForReadyRead(10000)) return false;
        g_busAddress = QString::fromUtf8(session_.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toUtf8());
        launcher_.start(launcher, {"--launch-immediately"});
        if (!launcher_.waitForStarted(10000)) return false;
        bool found = false;
        tessaron::testing::waitUntil(
            [&] {
                QProcess probe;
                probe.start("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                          "org.a11y.Bus.GetAddress"});
                probe.waitForFinished(5000);
                const QByteArray reply = probe.readAllStandardOutput();
                if (const qsizetype at = reply.indexOf("\"unix:"); at >= 0) {
                    // Given directly, so our AT-SPI client keeps no display connection of its own
                    // that would outlive the private X server.
                    const qsizetype end = reply.indexOf('"', at + 1);
                    qputenv("AT_SPI_BUS_ADDRESS", reply.mid(at + 1, end - at - 1));
                    found = true;
                }
                return found;
            },
            std::chrono::milliseconds(10000));
        return found;
    }
    ~Buses() {
        for (QProcess *p : {&launcher_, &session_}) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
            p->waitForFinished(3000);
        }
    }

  private:
    QProcess session_, launcher_;
};

// The test's own bridge, as the application makes one.
platform::AccessibilityBridge &bridge() {
    static auto *bridge = new platform::AccessibilityBridge();
    return *bridge;
}

// Whether the process has an application on the accessibility bus.
bool reachableOnBridge(qint64 pid) {
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> future = result->get_future();
    bridge().post([=] {
        bool reachable = false;
        bridge().readSelection(
            pid, QPointF(), 1.0, [](const QString &) { return false; }, &reachable);
        result->set_value(reachable);
    });
    return future.get();
}

// The helper window of another process.
class Helper {
  public:
    explicit Helper(const QString &mode, bool accessible = true) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        environment.remove("AT_SPI_BUS_ADDRESS"); // the helper finds the bus as any application does
        if (accessible) environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        process_.setProcessEnvironment(environment);
        endWithParent(process_);
        process_.start(QStringLiteral(SELECTION_TEXT_FIELD_HELPER), {mode});
        ready_ = process_.waitForStarted(10000) && process_.waitForReadyRead(20000) &&
                 process_.readLine().trimmed() == "ready";
        // The accessibility tree is published a moment after the window maps.
        if (ready_ && accessible)
            ready_ = tessaron::testing::waitUntil([this] { return reachableOnBridge(pid()); },
                                                  std::chrono::milliseconds(10000));
    }
    ~Helper() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(3000);
    }
    bool ready() const { return ready_; }
    qint64 pid() const { return process_.processId(); }
    // The places of the editor's lines on the screen, as the "lines" helper prints them.
    QList<QRect> lines() {
        QList<QRect> found;
        while (found.size() < 6 && (process_.canReadLine() || process_.waitForReadyRead(5000))) {
            const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
            if (words.size() == 5 && words[0] == "line")
                found.append(QRect(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt()));
        }
        return found;
    }

  private:
    QProcess process_;
    bool ready_ = false;
};

// Returns once the server has handled what was sent on `c` (a round trip).
void serverHandled(xcb_connection_t *c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<SelectedPassage> readOnBridge(qint64 pid, QPointF point) {
    auto result = std::make_shared<std::promise<std::optional<SelectedPassage>>>();
    std::future<std::optional<SelectedPassage>> future = result->get_future();
    bridge().post([=] { result->set_value(SelectedPassage::read(bridge(), pid, QStringLiteral("Helper"), point)); });
    return future.get();
}

class SelectionAccessibility : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_skip.isEmpty()) GTEST_SKIP() << g_skip.toStdString();
    }
};

} // namespace

TEST_F(SelectionAccessibility, ReadsTheSelectionOfARealTextField) {
    Helper helper(QStringLiteral("plain"));
    ASSERT_TRUE(helper.ready());
    std::optional<SelectedPassage> passage;
    // The accessibility tree is published a moment after the window maps.
    tessaron::testing::waitUntil([&] { return (passage = readOnBridge(helper.pid(), QPointF(300, 240))).has_value(); },
                                 std::chrono::milliseconds(5000));
    ASSERT_TRUE(passage) << "no selection read over AT-SPI";
    EXPECT_EQ(passage->text, QStringLiteral("beta"));
    EXPECT_EQ(passage->pid, helper.pid());
    EXPECT_EQ(passage->source, QStringLiteral("Helper \u00B7 Helper Notes"));
    ASSERT_TRUE(passage->bounds);
    // The word lies inside the field of the window at (200, 200).
    EXPECT_GT(passage->bounds->width(), 10);
    EXPECT_GT(passage->bounds->x(), 200);
    EXPECT_LT(passage->bounds->right(), 620);
}

TEST_F(SelectionAccessibility, NeverReadsAPasswordField) {
    Helper helper(QStringLiteral("password"));
    ASSERT_TRUE(helper.ready());
    EXPECT_FALSE(readOnBridge(helper.pid(), QPointF(300, 240)));
}

TEST_F(SelectionAccessibility, ThePrimarySelectionStandsInWithoutAtSpi) {
    Helper helper(QStringLiteral("primary"), false);
    ASSERT_TRUE(helper.ready());
    std::optional<SelectedPassage> passage = readOnBridge(helper.pid(), QPointF(300, 240));
    ASSERT_TRUE(passage);
    EXPECT_EQ(passage->text, QStringLiteral("primary words"));
    EXPECT_EQ(passage->source, QStringLiteral("Helper"));
    EXPECT_FALSE(passage->bounds);
    // Owned by another process: not taken.
    EXPECT_FALSE(readOnBridge(helper.pid() + 100000, QPointF(300, 240)));
}

// Reachable over AT-SPI, but nothing selected there: the PRIMARY selection.
TEST_F(SelectionAccessibility, ThePrimarySelectionStandsInWhenAtSpiHasNoSelectedText) {
    Helper helper(QStringLiteral("unselected"));
    ASSERT_TRUE(helper.ready());
    std::optional<SelectedPassage> passage = readOnBridge(helper.pid(), QPointF(300, 240));
    ASSERT_TRUE(passage);
    EXPECT_EQ(passage->text, QStringLiteral("primary words"));
    EXPECT_FALSE(passage->bounds);
}

TEST_F(SelectionAccessibility, ADragInAnotherApplicationBringsUpTheToolbar) {
    Helper helper(QStringLiteral("plain"));
    ASSERT_TRUE(helper.ready());
    // The desktop's own sources, what they hand the coordinator noted.
    using Input = platform::SelectionInputEvent::Type;
    SelectionSources sources = SelectionSources::platformSources(bridge(), [] { return true; });
    std::vector<std::pair<Input, QPointF>> inputs;
    sources.installInput = [install = sources.installInput, &inputs](platform::SelectionInput::Handler handler,
                                                                     std::function<void()> activated) {
        return install(
            [handler, &inputs](const platform::SelectionInputEvent &event) {
                inputs.emplace_back(event.type, event.pointer);
                handler(event);
            },
            std::move(activated));
    };
    const auto at = [&](Input type) -> std::optional<QPointF> {
        for (const auto &[seen, pointer] : inputs)
            if (seen == type) return pointer;
        return std::nullopt;
    };
    const auto seen = [&](Input type) {
        return std::count_if(inputs.begin(), inputs.end(), [type](const auto &input) { return input.first == type; });
    };
    CaptureCardController cards({}, {});
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    WorkspaceWindowController workspace(knowledge, {}, {}, {}, {}, {});
    QTemporaryDir chatFolder;
    ChatModel chat(ChatStore(chatFolder.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr());
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    SelectionPreferences preferences(defaults);
    SelectionCoordinator coordinator(sources, {}, {}, cards, workspace, chat, preferences,
                                     tessaron::testing::testAIClientSource());
    coordinator.startTranslation = [](TextTranslationModel &) {};
    coordinator.start();
    ASSERT_TRUE(coordinator.monitoring()) << "no XInput2 on the test display";

    // Press at the field's start, drag across, release: the user's own path,
    // the whole drag made while this thread handles nothing, as a busy main
    // thread would: each press is still placed where it happened.
    xcb_connection_t *c = xcb_connect(g_display->name().toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto motion = [&](int x, int y) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
    };
    auto button = [&](uint8_t type) { xcb_test_fake_input(c, type, 1, XCB_CURRENT_TIME, root, 0, 0, 0); };
    motion(225, 240);
    button(XCB_BUTTON_PRESS);
    serverHandled(c);
    // A hand's pace between pressing and moving, with no event handled here.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int x = 240; x <= 330; x += 15) motion(x, 240);
    button(XCB_BUTTON_RELEASE);
    serverHandled(c);
    xcb_disconnect(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return at(Input::leftUp).has_value(); }, 5000));
    ASSERT_TRUE(at(Input::leftDown));
    EXPECT_EQ(at(Input::leftDown)->toPoint(), QPoint(225, 240));
    EXPECT_EQ(at(Input::leftUp)->toPoint(), QPoint(330, 240));

    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.passage().has_value(); }, 8000));
    EXPECT_FALSE(coordinator.passage()->text.trimmed().isEmpty());
    SelectionPanel *panel = coordinator.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isActiveWindow()); // shown without taking the focus
    const QString shots = QString::fromLocal8Bit(qgetenv("SELECTION_SCREENSHOT"));
    const auto shot = [&](const QString &name) {
        if (shots.isEmpty()) return;
        tessaron::testing::settleScreen();
        g_display->screenshot(shots + name);
    };
    shot(QStringLiteral("-toolbar.png"));

    // Translate in place: the card under the toolbar fills with the answer.
    coordinator.startTranslation = [](TextTranslationModel &model) {
        model.setCompletion([](const AIClientSnapshot &, const QString &, const QString &, const AICancelCheck &) {
            return QStringLiteral("贝塔");
        });
        model.translate(AIClientSnapshot{});
    };
    coordinator.perform(SelectionToolbarAction::translate);
    ASSERT_NE(coordinator.inlineTranslation(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TextTranslationModel *model = coordinator.inlineTranslation();
            return model && !model->busy() && !model->translated().isEmpty();
        },
        8000))
        << "dismissed: " << !coordinator.passage().has_value();
    auto *result = panel->findChild<QLabel *>(QStringLiteral("selection.translation.result"));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->isVisible());
    EXPECT_TRUE(result->text().contains(QStringLiteral("贝塔")));
    EXPECT_FALSE(panel->isActiveWindow());
    shot(QStringLiteral("-translation.png"));

    // Append: the list takes the focus for its search field.
    coordinator.perform(SelectionToolbarAction::close);
    EXPECT_FALSE(panel->isVisible());
    coordinator.present(SelectedPassage{QStringLiteral("beta"), QStringLiteral("Helper"), helper.pid(), std::nullopt},
                        QPointF(400, 300));
    // Through the toolbar's menu, as a user picks it: the click gives the panel's request for the focus a
    // current time, without which the window manager may keep the focus where it is.
    auto click = [&](QPoint at) {
        xcb_connection_t *pointer = xcb_connect(g_display->name().toUtf8().constData(), nullptr);
        xcb_test_fake_input(pointer, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
        for (uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)})
            xcb_test_fake_input(pointer, type, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        serverHandled(pointer);
        xcb_disconnect(pointer);
    };
    // The toolbar shown now, not the one of the closed passage on its way out.
    QPointer<QToolButton> more;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QToolButton *button : panel->findChildren<QToolButton *>(QStringLiteral("selection.more")))
                if (button->isVisible()) more = button;
            return !more.isNull();
        },
        5000));
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return more && tessaron::testing::placedOnServer(more); },
                                             std::chrono::milliseconds(5000)));
    // The button opens its menu in an event loop of its own: the pick is made from there.
    QPointer<QMenu> menu = more->menu();
    ASSERT_FALSE(menu.isNull());
    QAction *append = nullptr;
    for (QAction *action : menu->actions())
        if (action->data().toInt() == int(SelectionToolbarAction::append)) append = action;
    ASSERT_NE(append, nullptr);
    bool picked = false;
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, [&] {
        if (picked || !menu || !menu->isVisible()) return;
        picked = true;
        // Mapped where it stands, its grab taken.
        tessaron::testing::waitUntil([&] { return menu && tessaron::testing::placedOnServer(menu); },
                                     std::chrono::milliseconds(5000));
        click(menu->mapToGlobal(menu->actionGeometry(append).center()));
    });
    pick.start(50);
    click(more->mapToGlobal(more->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picked && (!menu || !menu->isVisible()); }, 5000));
    pick.stop();
    ASSERT_NE(coordinator.capture(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.capture() && !coordinator.capture()->busy(); }, 8000));
    // Typing into the list's search field keeps the panel.
    auto *search = panel->findChild<QLineEdit *>(QStringLiteral("selection.capture.search"));
    ASSERT_NE(search, nullptr);
    // Typed once the keyboard is the field's on the server too, as a hand types.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tessaron::testing::takesKeys(search) && tessaron::testing::focusedOnServer(panel); }, 5000));
    const auto keysBefore = seen(Input::keyUp);
    xcb_connection_t *keys = xcb_connect(g_display->name().toUtf8().constData(), nullptr);
    for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)})
        xcb_test_fake_input(keys, type, 30 + 8 /* A */, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    serverHandled(keys);
    xcb_disconnect(keys);
    // Typed into the field, and the key's release seen by the coordinator too.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return search->text() == QStringLiteral("a") && seen(Input::keyUp) > keysBefore; }, 5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_NE(coordinator.capture(), nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(search->text(), QStringLiteral("a"));
    shot(QStringLiteral("-append.png"));
    coordinator.dismiss();
}

// Qt tells a multi-line selection's bounds at the text widget's top, not
// where its lines are: wherever the bounds an application tells disagree
// with the drag's press and release, the toolbar stands clear of every
// line the drag went over, whichever way it went.
TEST_F(SelectionAccessibility, TheToolbarStandsClearOfTheLinesDraggedOverInAQtTextEditor) {
    Helper helper(QStringLiteral("lines"));
    ASSERT_TRUE(helper.ready());
    const QList<QRect> lines = helper.lines();
    ASSERT_EQ(lines.size(), 6) << "the editor did not tell its lines";
    SelectionSources sources = SelectionSources::platformSources(bridge(), [] { return true; });
    CaptureCardController cards({}, {});
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    WorkspaceWindowController workspace(knowledge, {}, {}, {}, {}, {});
    QTemporaryDir chatFolder;
    ChatModel chat(ChatStore(chatFolder.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr());
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    SelectionPreferences preferences(defaults);
    SelectionCoordinator coordinator(sources, {}, {}, cards, workspace, chat, preferences,
                                     tessaron::testing::testAIClientSource());
    coordinator.start();
    ASSERT_TRUE(coordinator.monitoring()) << "no XInput2 on the test display";

    xcb_connection_t *c = xcb_connect(g_display->name().toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto drag = [&](QPoint from, QPoint to) {
        const auto motion = [&](QPoint at) {
            xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
        };
        motion(from);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        serverHandled(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int step = 1; step <= 8; ++step) {
            motion(from + (to - from) * step / 8);
            serverHandled(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        serverHandled(c);
    };
    // A point of a line: `along` of its text's width from its start, at its middle height.
    const auto on = [&](int line, double along) {
        const QRect &r = lines[line];
        return QPoint(r.left() + int(r.width() * along), r.center().y());
    };
    const struct {
        const char *name;
        int pressLine;
        double pressAlong;
        int releaseLine;
        double releaseAlong;
    } drags[] = {
        {"down over three lines", 1, 0.1, 3, 0.6},
        {"up over two lines", 4, 0.8, 3, 0.1},
        {"down from the middle of a line to the last one", 2, 0.5, 5, 0.9},
        {"up from the last line to the first", 5, 0.3, 0, 0.4},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.name);
        coordinator.dismiss();
        drag(on(d.pressLine, d.pressAlong), on(d.releaseLine, d.releaseAlong));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                SelectionPanel *panel = coordinator.panel();
                return coordinator.passage().has_value() && panel && panel->isVisible();
            },
            8000))
            << "no toolbar after the drag";
        EXPECT_TRUE(coordinator.passage()->text.contains(QLatin1Char('\n')) ||
                    coordinator.passage()->text.contains(QChar(0x2029)))
            << "one line selected: " << coordinator.passage()->text.toStdString();
        const int top = std::min(d.pressLine, d.releaseLine), bottom = std::max(d.pressLine, d.releaseLine);
        // Each line the drag went over, across the editor's whole width.
        QRect dragged;
        for (int line = top; line <= bottom; ++line)
            dragged |= QRect(lines[line].left(), lines[line].top(), 380, lines[line].height());
        // Settled where it stands, as a user sees it.
        QTest::qWait(300);
        const QRect toolbar = coordinator.panel()->frameGeometry();
        EXPECT_FALSE(toolbar.intersects(dragged))
            << "toolbar at " << toolbar.x() << "," << toolbar.y() << " " << toolbar.width() << "x" << toolbar.height()
            << " over the lines at " << dragged.y() << "-" << dragged.bottom();
    }
    xcb_disconnect(c);
    coordinator.dismiss();
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-selection-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    std::unique_ptr<Buses> buses;
    if (!g_display) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g_skip = QStringLiteral("no X server for the accessibility tests");
    } else {
        buses = std::make_unique<Buses>();
        if (!buses->start()) g_skip = QStringLiteral("the session or accessibility bus could not start");
    }
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
