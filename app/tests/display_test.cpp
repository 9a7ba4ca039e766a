#include "app/app_delegate.h"
#include "app/capture_receivers.h"
#include "app/workspace_window.h"
#include "app/app_launch.h"

#include "image/image_editor/image_editor_export.h"
#include "platform/app_paths.h"
#include "platform/settings_schema.h"
#include "app/capture_receivers.h"
#include "app/page_content.h"
#include "app/tests/display_environment.h"
#include "image/board/image_board_view.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/browser/knowledge_library_catalog.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/browser/knowledge_reading_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "knowledge_pages/vault_connection.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "image/image_editor/image_editor_model.h"
#include "image/image_editor_controller.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "library/page/library_browsing_session.h"
#include "library/page/library_grid_view.h"
#include "library/page/library_page_view.h"
#include "library/page/library_recently_deleted_view.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "core/serial_queue.h"
#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "localization/generated/shell_ui_key.h"
#include "appearance/app_appearance.h"
#include "controls/feedback_hud.h"
#include "appearance/reading_typography.h"
#include "shortcuts/shortcut_settings_view.h"
#include "shortcuts/shortcut_store.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/single_instance.h"
#include "platform/user_defaults.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/onboarding/onboarding_window.h"
#include "tasks/task_log.h"
#include "settings/updates/active_work.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"
#include "workspace/window/workspace_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"
#include "app/knowledge_pages.h"

#include <QApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

using namespace tessaron;
using tessaron::testing::userEnvironment;

namespace {

// True once the condition held: a second look after it could catch the
// screen between two steps and report a wait that was met as failed.
template <typename Pred> bool waitFor(Pred pred, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (pred()) return true;
        if (t.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString screenshotPath(const char *name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

QImage screenshot(const char *name) {
    const QString path = screenshotPath(name);
    if (!tessaron::testing::display()->screenshot(path)) return {};
    return QImage(path);
}

// Key presses as a user's keyboard would send them, through XTest.
void pressChord(std::vector<uint8_t> codes) {
    xcb_connection_t *c = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (uint8_t k : codes) xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, root, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

std::unique_ptr<AppDelegate> launch() {
    auto delegate = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    EXPECT_TRUE(delegate->applicationDidFinishLaunching());
    return delegate;
}

// Hotkeys install for the global commands this build has.
std::size_t builtGlobalActions() {
    std::size_t count = 0;
    for (const auto &row : AppDelegate::globalActions()) count += AppDelegate::isBuilt(row.action) ? 1 : 0;
    return count;
}

bool libraryPageShown() {
    return workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible() &&
           workspaceWindow().currentPage() == WorkspacePage::library;
}

#define REQUIRE_DISPLAY()                                                                                              \
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available"

} // namespace

TEST(Desktop, TrayItemAndGlobalHotkeyRunItsCommand) {
    REQUIRE_DISPLAY();
    auto app = launch();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    // The status item is made once the first window's frame is out.
    ASSERT_TRUE(waitFor([&] { return app->menuBar().item() != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return app->menuBar().item()->isVisible(); }));
    // The window manager holds no chord of the default preset: every global hotkey installs.
    EXPECT_EQ(app->hotkeys().installedCount(), builtGlobalActions());
    EXPECT_FALSE(shortcutStore().registrationFailure().has_value());
    EXPECT_FALSE(libraryPageShown());
    pressChord({68}); // F2: the gallery command opens the library page
    EXPECT_TRUE(waitFor(libraryPageShown));
    pause(500);
    EXPECT_FALSE(screenshot("hotkey-library-page.png").isNull());
}

TEST(Desktop, CorruptShortcutDataFallsBackToTheStoredPreset) {
    REQUIRE_DISPLAY();
    auto &defaults = platform::UserDefaults::standard();
    defaults.setData(platform::Settings::shortcuts.key(), QByteArray("\x01{broken", 8));
    defaults.setString(platform::Settings::shortcutPreset.key(), QStringLiteral("modified"));
    auto app = launch();
    EXPECT_EQ(shortcutStore().configuration().preset, QStringLiteral("modified"));
    EXPECT_TRUE(shortcutStore().configuration().overrides.isEmpty());
    pressChord({68}); // F2 is nothing in the modified preset
    pause(400);
    EXPECT_FALSE(libraryPageShown());
    pressChord({133, 64, 11}); // control(Super)+option(Alt)+2: gallery
    EXPECT_TRUE(waitFor(libraryPageShown));
    // The broken data is left for the next save to overwrite.
    EXPECT_EQ(defaults.dataValue(platform::Settings::shortcuts.key()), QByteArray("\x01{broken", 8));
}

TEST(Desktop, RefusedQuitShowsItsMessageInTheFeedbackPanel) {
    REQUIRE_DISPLAY();
    auto app = launch();
    ExperienceTasks::Entry entry;
    entry.id = QUuid::createUuid();
    entry.kind = QStringLiteral("ocr");
    entry.date = QDateTime::currentDateTimeUtc();
    experienceTasks().insert(entry);
    bool quit = false;
    QObject::connect(app.get(), &AppDelegate::terminated, [&] { quit = true; });
    app->requestTermination();
    const QString busy = L10n::settings(SettingsUIKey::reliability_quitBusy);
    ASSERT_TRUE(
        waitFor([&] { return FeedbackHUD::currentMessage() == busy && FeedbackHUD::currentPanel()->isVisible(); }));
    EXPECT_FALSE(quit);
    pause(300);
    const QImage shot = screenshot("feedback-panel.png");
    ASSERT_FALSE(shot.isNull());
    // The dark panel sits centred, 72 points above the bottom of the screen.
    const QRect panel = FeedbackHUD::currentPanel()->frameGeometry();
    EXPECT_NEAR(panel.center().x(), shot.width() / 2, 2);
    EXPECT_EQ(panel.bottom() + 1, shot.height() - 72);
    const QColor fill = shot.pixelColor(panel.left() + 6, panel.center().y());
    EXPECT_LT(fill.lightness(), 60);
    experienceTasks().finish(entry.id);
}

TEST(Desktop, ShortcutSettingsPageAndStatusMenu) {
    REQUIRE_DISPLAY();
    auto app = launch();
    app->openSettings();
    ASSERT_TRUE(waitFor([] { return workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible(); }));
    pause(700);
    EXPECT_FALSE(screenshot("shortcut-settings.png").isNull());

    // The main menu is the window's menu bar: the application and Edit menus.
    QMainWindow *window = workspaceWindow().window();
    const QList<QAction *> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    QMenu *appMenu = menus[0]->menu();
    // About, updates, settings and quit: no Hide or Show All, which a Linux desktop does itself.
    ASSERT_EQ(appMenu->actions().size(), 6);
    for (QAction *action : appMenu->actions()) {
        EXPECT_NE(action->text(), L10n::shell(ShellUIKey::menu_hide));
        EXPECT_NE(action->text(), L10n::shell(ShellUIKey::menu_showAll));
    }
    appMenu->popup(window->menuBar()->mapToGlobal(QPoint(0, window->menuBar()->height())));
    ASSERT_TRUE(waitFor([&] { return appMenu->isVisible(); }));
    pause(500);
    EXPECT_FALSE(screenshot("main-menu.png").isNull());
    appMenu->hide();

    // The recorder sheet takes a chord from real key events and keeps global hotkeys off meanwhile.
    // The shortcuts have a tab of their own in the settings page.
    workspaceWindow().navigation().setSettingsTab(6);
    ASSERT_TRUE(waitFor([&] { return window->findChild<ShortcutSettingsView *>() != nullptr; }));
    auto *page = window->findChild<ShortcutSettingsView *>();
    ASSERT_NE(page, nullptr);
    ShortcutRecorderSheet *sheet = page->edit(AppShortcut::ocr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible() && QApplication::activeWindow() == sheet; }));
    pause(600);
    ASSERT_EQ(page->currentSheet(), sheet); // still open
    EXPECT_TRUE(shortcutStore().recording());
    EXPECT_EQ(app->hotkeys().installedCount(), 0u);
    pressChord({37, 64, 32}); // Ctrl+Alt+O: command+option+O in the stored form
    ASSERT_TRUE(waitFor([&] { return sheet->chord().has_value(); }));
    EXPECT_EQ(sheet->chord(), (ShortcutChord{31, ShortcutChord::command | ShortcutChord::option}));
    // Every global chord must install: where openbox holds control(Super)+F1 of "Pin Clipboard
    // Image", the save is refused until that chord is changed.
    const bool pasteImageTaken = shortcutStore().registrationFailure().has_value();
    if (pasteImageTaken) {
        sheet->save();
        EXPECT_EQ(sheet->error(),
                  L10n::settings(SettingsUIKey::shortcuts_unavailable, {title(AppShortcut::pasteImage)}));
        pause(300);
        EXPECT_FALSE(screenshot("shortcut-recorder.png").isNull());
    }
    sheet->reject();
    ASSERT_TRUE(waitFor([&] { return page->currentSheet() == nullptr; }));
    EXPECT_FALSE(shortcutStore().recording());

    page->clearChord(AppShortcut::pasteImage);
    EXPECT_FALSE(page->error().has_value());
    sheet = page->edit(AppShortcut::ocr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible() && QApplication::activeWindow() == sheet; }));
    pressChord({37, 64, 32});
    ASSERT_TRUE(waitFor([&] { return sheet->chord().has_value(); }));
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return page->currentSheet() == nullptr; }));
    EXPECT_EQ(shortcutStore().configuration().chord(AppShortcut::ocr),
              (ShortcutChord{31, ShortcutChord::command | ShortcutChord::option}));
    EXPECT_EQ(app->hotkeys().installedCount(), builtGlobalActions() - 1);
    EXPECT_FALSE(shortcutStore().registrationFailure().has_value());
    window->hide();
    QMenu *menu = app->statusMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(820, 30));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    pause(500);
    EXPECT_FALSE(screenshot("status-menu.png").isNull());
    menu->hide();
}

// The status menu's task center: the window the application owns, whose rows
// lead into the workspace (its chat recovery to the chat page).
TEST(Desktop, TheStatusMenusTaskCenterLeadsIntoTheWorkspace) {
    REQUIRE_DISPLAY();
    auto app = launch();
    QMenu *menu = app->statusMenu();
    ASSERT_NE(menu, nullptr);
    QAction *tasks = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == L10n::settings(SettingsUIKey::experience_tasks)) tasks = action;
    ASSERT_NE(tasks, nullptr);
    tasks->trigger();
    QWidget *center = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == L10n::settings(SettingsUIKey::experience_tasks)) center = w;
        return center != nullptr;
    }));
    ASSERT_TRUE(waitFor([&] { return center->windowHandle() && center->windowHandle()->isExposed(); }));
    pause(400);
    EXPECT_FALSE(screenshot("task-center.png").isNull());
    QPushButton *chat = nullptr;
    for (QPushButton *b : center->findChildren<QPushButton *>())
        if (b->text() == L10n::settings(SettingsUIKey::experience_chatRecovery)) chat = b;
    ASSERT_NE(chat, nullptr);
    chat->click();
    EXPECT_TRUE(waitFor([] {
        return workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible() &&
               workspaceWindow().currentPage() == WorkspacePage::chat;
    }));
    center->close();
    EXPECT_FALSE(center->isVisible());
}

namespace {

// Asks the window manager to close a window, as its title-bar button does.
void closeThroughWindowManager(QWidget *window) {
    xcb_connection_t *c = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QByteArray name("_NET_CLOSE_WINDOW");
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom ? atom->atom : XCB_NONE;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // a request from the user's side
    std::free(atom);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // Qt's X11 queue holds a close request, as user input, until some other
    // event from the server arrives: a desktop sends many, a test's quiet
    // server none, so a property of the window is changed to be that event.
    const QByteArray poke("TESSARON_TEST_WAKE");
    if (xcb_intern_atom_reply_t *wake =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(poke.size()), poke.constData()), nullptr)) {
        const uint32_t value = 1;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, event.window, wake->atom, XCB_ATOM_CARDINAL, 32, 1, &value);
        std::free(wake);
    }
    xcb_flush(c);
    xcb_disconnect(c);
}

} // namespace

// The setup opened again from the guide and closed with the title bar's
// button ends like "Later": nothing counts as running, and the application quits.
TEST(Desktop, SetupReopenedFromTheGuideAndClosedByTheWindowManagerLetsTheApplicationQuit) {
    REQUIRE_DISPLAY();
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto app = launch();
    app->openSettings();
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    // The guide is one of the settings tabs: find the one that shows its button.
    QPushButton *reopen = nullptr;
    for (int tab = 0; tab < 12 && !reopen; ++tab) {
        workspaceWindow().navigation().setSettingsTab(tab);
        QCoreApplication::processEvents();
        for (QPushButton *button : window->findChildren<QPushButton *>(QStringLiteral("guide.onboarding")))
            if (button->isVisible()) reopen = button;
    }
    ASSERT_NE(reopen, nullptr);
    EXPECT_EQ(reopen->text(), L10n::settings(SettingsUIKey::onboarding_reopen));
    reopen->click();
    OnboardingWindowController &onboarding = onboardingWindow();
    ASSERT_TRUE(waitFor([&] { return onboarding.isVisible(); }));
    pause(500);
    EXPECT_TRUE(applicationHasActiveWork()); // the setup is open

    // The manager may not have framed the window yet under load: ask again until it is closed.
    ASSERT_TRUE(waitFor(
        [&] {
            if (!onboarding.isVisible()) return true;
            closeThroughWindowManager(onboarding.window());
            return waitFor([&] { return !onboarding.isVisible(); }, 1000);
        },
        20000));
    pause(300);
    EXPECT_FALSE(applicationHasActiveWork());
    EXPECT_FALSE(experienceTasks().hasRunningTask());

    // Ctrl+Q, as the user presses it in the workspace window that the close
    // opened, inside the running event loop: the loop must end.
    bool quit = false;
    QObject::connect(app.get(), &AppDelegate::terminated, [&] { quit = true; });
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; }));
    QTimer::singleShot(0, [] { pressChord({37, 24}); });
    // Only a loop the quit failed to end gets this far: it is ended with its own code.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stuck.start(30000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quit);
}

// Ctrl+Q while the setup is open: the setup's own close handling (it ends
// like "Later") must not swallow the quit, now or later.
TEST(Desktop, QuitWhileTheSetupIsOpenEndsTheApplication) {
    REQUIRE_DISPLAY();
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto app = launch();
    app->openSettings();
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    OnboardingWindowController &onboarding = onboardingWindow();
    onboarding.show();
    ASSERT_TRUE(waitFor([&] { return onboarding.isVisible(); }));
    pause(500);
    // Quit from the status menu, as the tray offers it.
    QAction *quitAction = nullptr;
    ASSERT_NE(app->statusMenu(), nullptr);
    for (QAction *action : app->statusMenu()->actions())
        if (action->text().startsWith(L10n::shell(ShellUIKey::menu_quit))) quitAction = action;
    ASSERT_NE(quitAction, nullptr);
    bool quit = false;
    QObject::connect(app.get(), &AppDelegate::terminated, [&] { quit = true; });
    QTimer::singleShot(0, quitAction, &QAction::trigger);
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stuck.start(30000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quit);
}

TEST(Desktop, SecondLaunchActivatesTheFirstAndExits) {
    REQUIRE_DISPLAY();
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    QProcess first;
    first.setProgram(program);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    platform::SingleInstance probe;
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(probe.socketPath()); }, 15000));

    auto visibleWorkspaceWindows = [] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("Tessaron")});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    };
    EXPECT_EQ(visibleWorkspaceWindows(), 0); // a first run shows no window by itself

    QProcess second;
    second.setProgram(program);
    second.start();
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(waitFor([&] { return visibleWorkspaceWindows() >= 1; }, 10000));
    first.terminate();
    if (!first.waitForFinished(5000)) first.kill();
}

// A desktop shortcut bound to a command line: with no copy running the
// command starts one that acts; with one running it hands the action over and
// ends, and the running copy acts as for its hotkey.
TEST(Desktop, ShortcutCommandLinesStartOrReachTheRunningCopy) {
    REQUIRE_DISPLAY();
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    // Visible windows with this title (the display name follows it, as Qt adds it).
    auto visibleWindowsTitled = [](const QString &title) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QLatin1Char('^') + QRegularExpression::escape(title) + QStringLiteral("( \u2014 Tessaron)?$")});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    };
    const QString quickSearch = L10n::settings(SettingsUIKey::experience_quickSearch);
    const QString overlay = QStringLiteral("Tessaron capture");
    ASSERT_EQ(visibleWindowsTitled(quickSearch), 0);

    QProcess first;
    first.setProgram(program);
    first.setArguments({QStringLiteral("--quick-search")});
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return visibleWindowsTitled(quickSearch) == 1; }, 20000));
    EXPECT_EQ(visibleWindowsTitled(overlay), 0);

    // The command hands over without loading Qt (the loader's report lists
    // every library it loads).
    QProcess second;
    second.setProgram(program);
    second.setArguments({QStringLiteral("--capture")});
    QProcessEnvironment secondEnv = QProcessEnvironment::systemEnvironment();
    secondEnv.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    second.setProcessEnvironment(secondEnv);
    second.start();
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray loaded = second.readAllStandardError();
    EXPECT_TRUE(loaded.contains("libc.so")) << "no loader report";
    EXPECT_FALSE(loaded.contains("libQt6Core")) << "the command loaded Qt";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(waitFor([&] { return visibleWindowsTitled(overlay) >= 1; }, 15000));
    first.terminate();
    if (!first.waitForFinished(5000)) first.kill();
}

TEST(Desktop, FeedbackPanelFollowsItsAnchorWindow) {
    REQUIRE_DISPLAY();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Anchor"));
    window.resize(400, 300);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    pause(300);
    FeedbackHUD::show(QStringLiteral("Saved to the library"), QStringLiteral("checkmark"),
                      FeedbackAnchor::window(&window), 5.0);
    ASSERT_TRUE(waitFor([] { return FeedbackHUD::currentPanel() && FeedbackHUD::currentPanel()->isVisible(); }));
    QWidget *panel = FeedbackHUD::currentPanel();
    EXPECT_NEAR(panel->geometry().center().x(), window.frameGeometry().center().x(), 2);
    EXPECT_NEAR(panel->geometry().center().y(), window.frameGeometry().center().y(), 2);
    window.move(500, 300);
    ASSERT_TRUE(
        waitFor([&] { return std::abs(panel->geometry().center().x() - window.frameGeometry().center().x()) <= 2; }));
    EXPECT_NEAR(panel->geometry().center().y(), window.frameGeometry().center().y(), 2);
    window.hide();
    EXPECT_TRUE(waitFor([&] { return !panel->isVisible(); }));
}

TEST(Desktop, TypographyPopover) {
    REQUIRE_DISPLAY();
    QWidget window;
    auto *button = new DocumentTypographyButton({NoteTypeface::lorvanite, 16, NoteInk::automatic},
                                                QStringLiteral("Applies to every note you read."), false, &window);
    button->move(20, 20);
    window.resize(200, 80);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    button->openPopover();
    ASSERT_TRUE(waitFor([&] { return button->popover()->isVisible(); }));
    pause(300);
    const QString path = screenshotPath("typography-popover.png");
    EXPECT_TRUE(button->popover()->grab().save(path));
    button->popover()->hide();
}

// The environment of a Tessaron started as a user would, on `display`, with
// a home of its own (so that it is a first run and holds its own lock).
QProcessEnvironment tessaron::testing::userEnvironment(const QString &home, const QString &display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"config", "data", "cache", "state", "runtime"}) QDir(home).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

namespace {

int visibleTessaronWindows(const QString &display) {
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("Tessaron")});
    search.waitForFinished(5000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
}

void endProcess(QProcess &process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
}

} // namespace

// Stock GNOME shows no tray: a first run there opens the workspace window
// instead of running invisibly.
TEST(Desktop, FirstRunWithoutATrayHostOpensTheWorkspace) {
    REQUIRE_DISPLAY();
    tessaron::testing::VirtualDisplay bare(true); // a window manager, no tray host
    if (!bare.available()) GTEST_SKIP() << "no second Xvfb";
    QTemporaryDir home;
    QProcess app;
    app.setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
    app.setProcessEnvironment(userEnvironment(home.path(), bare.name()));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    // A run folder that a killed copy (a process long gone) left behind.
    const QString leftover = home.path() + QStringLiteral("/runtime/tessaron-children/999999999-x1Yz2w");
    ASSERT_TRUE(QDir().mkpath(leftover + QStringLiteral("/deep/copy")));
    app.start();
    ASSERT_TRUE(app.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return visibleTessaronWindows(bare.name()) >= 1; }, 20000));
    // The data root is private, and the leftover went at launch.
    struct stat root {};
    EXPECT_EQ(::stat(QFile::encodeName(home.path() + QStringLiteral("/data/Corvane")).constData(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0700u);
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(leftover); }, 20000));
    pause(1500);
    EXPECT_TRUE(bare.screenshot(screenshotPath("first-run-without-tray.png")));
    endProcess(app);
}

namespace {

// What an X client prints on `display`, its lines split.
QStringList linesOf(const QString &display, const QString &program, const QStringList &arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A window's place on the screen, as the server reports it.
QRect screenRect(const QString &display, const QString &window) {
    QHash<QString, int> values;
    for (const QString &line : linesOf(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
    }
    return QRect(values.value(QStringLiteral("Absolute upper-left X")),
                 values.value(QStringLiteral("Absolute upper-left Y")), values.value(QStringLiteral("Width")),
                 values.value(QStringLiteral("Height")));
}

// The managed windows, bottom to top.
QStringList stackedWindows(const QString &display) {
    const QStringList lines = linesOf(display, QStringLiteral("xprop"),
                                      {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (lines.isEmpty() || !lines.first().contains(QLatin1Char('#'))) return {};
    QStringList ids = lines.first().section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &id : ids) id = id.trimmed();
    return ids;
}

// The share of `rect` on the screen that is not black: a window the server
// never received the pixels of stays black.
double paintedShare(const QImage &screen, const QRect &rect) {
    const QRect inside = rect.intersected(screen.rect());
    if (inside.isEmpty()) return 0;
    qint64 painted = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(screen.pixel(x, y)) > 24) ++painted;
    return double(painted) / double(inside.width() * inside.height());
}

} // namespace

// Windows and menus shown after the first window, in the real program: the
// server's picture of the screen holds what they painted.
TEST(Desktop, LaterWindowsAndMenusArePaintedOnTheScreen) {
    REQUIRE_DISPLAY();
    tessaron::testing::VirtualDisplay screen(true);
    if (!screen.available()) GTEST_SKIP() << "no second Xvfb";
    QTemporaryDir home;
    QProcess app;
    app.setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
    app.setProcessEnvironment(userEnvironment(home.path(), screen.name()));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted());
    const QString shotPath = screenshotPath("later-windows.png");
    auto shot = [&] { return screen.screenshot(shotPath) ? QImage(shotPath) : QImage(); };

    // A first run without a tray host: the workspace and the setup window.
    QStringList windows;
    ASSERT_TRUE(waitFor([&] { return (windows = stackedWindows(screen.name())).size() >= 2; }, 30000));
    // Which maps first varies; the setup window is the smaller one.
    const auto area = [&](const QString &id) {
        const QRect r = screenRect(screen.name(), id);
        return qint64(r.width()) * r.height();
    };
    const bool lastIsSetup = area(windows.last()) < area(windows.first());
    const QString workspace = lastIsSetup ? windows.first() : windows.last();
    const QString setup = lastIsSetup ? windows.last() : windows.first();
    QRect setupRect;
    EXPECT_TRUE(waitFor(
        [&] {
            setupRect = screenRect(screen.name(), setup);
            return !setupRect.isEmpty() && paintedShare(shot(), setupRect) > 0.9;
        },
        20000))
        << "the setup window at " << setupRect.x() << "," << setupRect.y() << " stays black";

    // The workspace's Edit menu, opened by a click on the menu bar.
    const QRect workspaceRect = screenRect(screen.name(), workspace);
    ASSERT_FALSE(workspaceRect.isEmpty());
    const QStringList before = linesOf(screen.name(), QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--classname"), QStringLiteral("tessaron")});
    linesOf(screen.name(), QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(workspaceRect.x() + 86),
             QString::number(workspaceRect.y() + 11), QStringLiteral("click"), QStringLiteral("1")});
    QRect menuRect;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QString &id : linesOf(screen.name(), QStringLiteral("xdotool"),
                                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--classname"), QStringLiteral("tessaron")})) {
                if (before.contains(id)) continue;
                const QRect r = screenRect(screen.name(), id);
                if (r.width() > 40 && r.height() > 40) menuRect = r;
            }
            return !menuRect.isEmpty();
        },
        20000))
        << "no menu opened";
    EXPECT_TRUE(waitFor([&] { return paintedShare(shot(), menuRect) > 0.9; }, 20000))
        << "the menu at " << menuRect.x() << "," << menuRect.y() << " stays black";
    endProcess(app);
}

// Copies started at the same moment: exactly one keeps running, every time.
TEST(Desktop, CopiesStartedTogetherLeaveOneRunning) {
    REQUIRE_DISPLAY();
    QTemporaryDir home;
    const QProcessEnvironment env = userEnvironment(home.path(), tessaron::testing::display()->name());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess first, second;
        for (QProcess *p : {&first, &second}) {
            p->setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
            p->setProcessEnvironment(env);
        }
        first.start();
        second.start();
        ASSERT_TRUE(first.waitForStarted() && second.waitForStarted());
        // One of them hands over and ends by itself.
        ASSERT_TRUE(waitFor(
            [&] { return first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning; }, 30000));
        QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
        QProcess &running = &ended == &first ? second : first;
        EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ended.exitCode(), 0);
        pause(1000);
        EXPECT_EQ(running.state(), QProcess::Running);
        endProcess(running);
    }
}

// The videos page's New Recording, as `tessaron --record` gives it: the
// workspace goes while the user chooses what to record and comes back when
// the choice is cancelled with Esc; a second command while the choice is
// open leaves one chooser.
TEST(Desktop, CancellingTheRecordingChoiceShowsTheWorkspaceAgain) {
    REQUIRE_DISPLAY();
    QTemporaryDir home;
    const QString display = tessaron::testing::display()->name();
    const QProcessEnvironment env = userEnvironment(home.path(), display);
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    QProcess app;
    app.setProgram(program);
    app.setArguments({QStringLiteral("--videos")});
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted());
    const auto tessaronWindows = [&] {
        return linesOf(display, QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                        QStringLiteral("tessaron")});
    };
    // The workspace: the largest window the program shows.
    QString workspace;
    ASSERT_TRUE(waitFor(
        [&] {
            qint64 largest = 0;
            for (const QString &id : tessaronWindows()) {
                const QRect r = screenRect(display, id);
                if (qint64(r.width()) * r.height() > largest && r.width() >= 600) {
                    largest = qint64(r.width()) * r.height();
                    workspace = id;
                }
            }
            return !workspace.isEmpty();
        },
        30000))
        << "the workspace never showed";
    const auto mapped = [&](const QString &id) {
        for (const QString &line : linesOf(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}))
            if (line.contains(QLatin1String("Map State:"))) return line.contains(QLatin1String("IsViewable"));
        return false;
    };
    const auto record = [&] {
        QProcess command;
        command.setProcessEnvironment(env);
        command.start(program, {QStringLiteral("--record")});
        return command.waitForFinished(15000) && command.exitCode() == 0;
    };
    const auto choosers = [&] {
        int n = 0;
        for (const QString &id : tessaronWindows()) {
            const QRect r = screenRect(display, id);
            n += r.topLeft() == QPoint(0, 0) && r.width() >= 1000;
        }
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitFor([&] { return mapped(workspace); }, 15000));
        ASSERT_TRUE(record());
        ASSERT_TRUE(waitFor([&] { return !mapped(workspace) && choosers() == 1; }, 15000))
            << "the workspace stayed, or no chooser opened";
        if (round == 1) {
            ASSERT_TRUE(record()); // asked again while it is open
            pause(1500);
            EXPECT_EQ(choosers(), 1);
        }
        screenshot("recording-choice.png");
        linesOf(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(waitFor([&] { return mapped(workspace) && choosers() == 0; }, 15000))
            << "after Esc the workspace stays hidden";
    }
    screenshot("recording-choice-cancelled.png");
    endProcess(app);
}

namespace {

QPoint centerOf(QWidget *w) {
    return w->mapToGlobal(w->rect().center());
}

// Where a click on the widget lands once its window stands where Qt has it
// and the page around it has stopped moving it.
QPoint settledCenterOf(QWidget *w) {
    QPoint last = centerOf(w);
    waitFor(
        [&] {
            const QPoint now = centerOf(w);
            const bool still = now == last;
            last = now;
            if (still) pause(50);
            // A notice or another window of ours that came up over the spot would take the click.
            return still && centerOf(w) == now && tessaron::testing::placedOnServer(w) &&
                   QApplication::topLevelAt(now) == w->window();
        },
        20000);
    return centerOf(w);
}

// A mouse click as a user's pointer would send it, through XTest.
void clickAt(QPoint global) {
    xcb_connection_t *c = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(global.x()), int16_t(global.y()), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

QImage numberedImage(int n) {
    QImage image(320 + n * 10, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 50) % 360, 90, 230));
    return image;
}

// The library page of the workspace window, opened as the gallery command
// does, once it shows `count` entries.
LibraryPageView *openLibraryWith(AppDelegate &app, int count) {
    EXPECT_TRUE(waitFor([] { return libraryStore().isLoaded(); }, 20000));
    for (int n = 0; n < count; ++n) libraryStore().saveToGallery(numberedImage(n), std::nullopt).waitForFinished();
    app.openLibrary();
    if (!waitFor(libraryPageShown)) return nullptr;
    QMainWindow *window = workspaceWindow().window();
    LibraryPageView *page = nullptr;
    waitFor([&] {
        page = window->findChild<LibraryPageView *>();
        return page && page->isVisible() && int(page->presentation().entries.size()) == count;
    });
    return page;
}

QAction *menuAction(QMenu *menu, ShellUIKey title) {
    for (QAction *a : menu->actions())
        if (a->text() == L10n::shell(title)) return a;
    return nullptr;
}

} // namespace

// Ctrl+A and Ctrl+C reach the library grid through the Edit menu's keys, and
// the menu's own items act on the grid too.
TEST(Desktop, EditMenuCommandsReachTheLibraryGrid) {
    REQUIRE_DISPLAY();
    auto app = launch();
    LibraryPageView *page = openLibraryWith(*app, 4);
    ASSERT_NE(page, nullptr);
    QMainWindow *window = workspaceWindow().window();
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; }));

    // A click on the first tile selects it and gives the grid the keyboard.
    LibraryGridView *grid = page->gridView();
    const QUuid first = page->presentation().entries.front().id;
    page->choose(page->presentation().entries.front(), Qt::NoModifier); // as a click on the first tile does
    ASSERT_TRUE(waitFor([&] { return page->session()->selection().ids == QSet<QUuid>{first}; }));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == grid; }));

    // Ctrl+C copies the selected entry's image.
    QApplication::clipboard()->clear();
    pressChord({37, 54});
    EXPECT_TRUE(waitFor([] { return !QApplication::clipboard()->image().isNull(); }));
    const LibraryEntry &selected = page->presentation().entries.front();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(int(selected.width), int(selected.height)));

    // Ctrl+A selects every entry.
    pressChord({37, 38});
    EXPECT_TRUE(waitFor([&] { return page->session()->selection().ids.size() == 4; }));

    // The same through the menu bar: Escape empties the selection, then Edit ▸ Select All.
    pressChord({9});
    ASSERT_TRUE(waitFor([&] { return page->session()->selection().ids.isEmpty(); }));
    QMenu *edit = window->menuBar()->actions().at(1)->menu();
    ASSERT_NE(edit, nullptr);
    window->menuBar()->setActiveAction(edit->menuAction()); // opens it as a click on its title does
    ASSERT_TRUE(waitFor([&] { return edit->isVisible(); }));
    QAction *selectAll = menuAction(edit, ShellUIKey::menu_selectAll);
    QAction *copy = menuAction(edit, ShellUIKey::menu_copy);
    ASSERT_TRUE(selectAll && copy);
    EXPECT_TRUE(selectAll->isEnabled());
    EXPECT_FALSE(copy->isEnabled()); // nothing selected to copy
    EXPECT_FALSE(menuAction(edit, ShellUIKey::menu_paste)->isEnabled());
    pause(300);
    EXPECT_FALSE(screenshot("edit-menu-on-library.png").isNull());
    edit->setActiveAction(selectAll);
    pressChord({36}); // Return chooses the highlighted item
    EXPECT_TRUE(waitFor([&] { return page->session()->selection().ids.size() == 4; }));
    EXPECT_TRUE(waitFor([&] { return !edit->isVisible(); }));
    EXPECT_TRUE(copy->isEnabled()) << "a closed menu leaves every key enabled";
}

// A library from an earlier run on disk: keys typed the moment the workspace
// window shows at launch reach it, and the library is read once its first
// frame is out.
TEST(Desktop, KeysTypedAsTheWorkspaceShowsReachItAndTheLibraryOnDiskIsRead) {
    REQUIRE_DISPLAY();
    const QString folder = platform::applicationSupportPath(QStringLiteral("Corvane/library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    LibraryEntries entries(3);
    for (int n = 0; n < 3; ++n) {
        LibraryEntry &e = entries[size_t(n)];
        e.id = QUuid::createUuid();
        const QString name = e.id.toString(QUuid::WithoutBraces).toUpper();
        e.file = name + QStringLiteral(".png");
        e.thumb = name + QStringLiteral("@240.png");
        e.createdAt = QDateTime::currentDateTimeUtc().addSecs(-600 * (n + 1));
        const QImage image = numberedImage(n);
        e.width = image.width();
        e.height = image.height();
        e.hash = QStringLiteral("0");
        ASSERT_TRUE(image.save(folder + QLatin1Char('/') + e.file));
        ASSERT_TRUE(image.scaledToWidth(240).save(folder + QLatin1Char('/') + e.thumb));
    }
    QFile index(folder + QStringLiteral("/index.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(LibraryIndex::encode(entries));
    index.close();
    platform::Settings::welcomeShown.write(true);

    auto app = launch();
    ASSERT_TRUE(workspaceWindow().hasWindow());
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([&] {
        return window->windowHandle() && window->windowHandle()->isExposed() && QApplication::activeWindow() == window;
    }));
    pressChord({37, 45}); // Ctrl+K: to the search field
    pressChord({26});     // e
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("workspace.knowledgeSearch"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(waitFor([&] { return field->text() == QStringLiteral("e"); }));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(waitFor([] { return libraryStore().visibleEntries().size() == 3; }, 20000))
        << "the library on disk was not read";
}

// A pin takes Ctrl+C itself even while the workspace window, with its Edit
// menu, exists: no view of the pin answers the menu's copy.
TEST(Desktop, PinCopiesWithCtrlCBesideTheEditMenu) {
    REQUIRE_DISPLAY();
    auto app = launch();
    app->openLibrary();
    ASSERT_TRUE(waitFor(libraryPageShown));
    const QImage image = numberedImage(3);
    auto *pin = new PinWindow(image, QRect(200, 200, image.width() / 2, image.height() / 2), nullptr);
    pin->show();
    pin->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == pin; }));
    QApplication::clipboard()->clear();
    pressChord({37, 54});
    EXPECT_TRUE(waitFor([] { return !QApplication::clipboard()->image().isNull(); }));
    EXPECT_EQ(QApplication::clipboard()->image().size(), image.size());
    pin->closeDiscard();
}

// Quitting with pins open archives none of them and leaves no closed-pin file.
TEST(Desktop, QuittingWithOpenPinsArchivesNothing) {
    REQUIRE_DISPLAY();
    auto app = launch();
    ASSERT_TRUE(waitFor([] { return libraryStore().isLoaded(); }, 20000));
    const size_t before = libraryStore().visibleEntries().size();
    for (int n = 0; n < 2; ++n) {
        auto *pin = new PinWindow(numberedImage(n), QRect(100 + n * 300, 120, 200, 140), pinServices());
        pin->show();
    }
    ASSERT_TRUE(
        waitFor([] { return PinWindowStack::pins().size() == 2 && PinWindowStack::pins().back()->isVisible(); }));
    bool quit = false;
    QObject::connect(app.get(), &AppDelegate::terminated, [&] { quit = true; });
    app->requestTermination();
    ASSERT_TRUE(waitFor([&] { return quit; }));
    pause(300);
    libraryStore().ioQueue().waitForIdle();
    EXPECT_EQ(libraryStore().visibleEntries().size(), before);
    EXPECT_TRUE(PinWindowStack::pins().isEmpty());
    EXPECT_TRUE(PinWindowStack::closedPins().empty());
    const QStringList left = QDir(PinRecoverySnapshot::folder()).entryList({QStringLiteral("tessaron-pin-*.png")});
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

namespace {

double luminance(QColor c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of `area` of `shot`.
QColor dominant(const QImage &shot, const QRect &area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (const auto &[rgb, n] : counts)
        if (n > most) best = rgb, most = n;
    return QColor(best);
}

// What the X server shows of `root`: its background must be dark, and every
// text label must stand out from what lies behind it.
QStringList illegibleParts(QWidget *root, const QImage &shot, bool dark) {
    QStringList problems;
    const QRect screen = shot.rect();
    const QRect rootArea = QRect(root->mapToGlobal(QPoint(0, 0)), root->size()) & screen;
    if (rootArea.isEmpty()) return {QStringLiteral("not on screen")};
    const QColor background = dominant(shot, rootArea);
    if (dark != (background.lightness() < 110)) problems << QStringLiteral("background %1").arg(background.name());
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty() || !label->pixmap().isNull()) continue;
        const QRect visible = label->visibleRegion().boundingRect();
        if (visible.width() < 8 || visible.height() < 8) continue;
        // A label that reaches past the screen's edge is measured on what shows, when enough does.
        const QRect area = QRect(label->mapToGlobal(visible.topLeft()), visible.size()) & screen;
        if (area.width() < 8 || area.height() < 8) continue;
        const QColor behind = dominant(shot, area);
        double best = 1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, contrast(behind, QColor(shot.pixel(x, y))));
        if (best < 3.0)
            problems << QStringLiteral("\"%1\" (%2 on %3, %4:1)")
                            .arg(label->text().left(30), label->palette().color(label->foregroundRole()).name(),
                                 behind.name())
                            .arg(best, 0, 'f', 1);
    }
    // Buttons: a palette the widget did not set follows the switch, and an
    // enabled button's text or symbol stands out from its face.
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->testAttribute(Qt::WA_SetPalette)) continue;
        if (dark != (widget->palette().color(QPalette::Window).lightness() < 128))
            problems << QStringLiteral("%1 kept the other palette").arg(widget->metaObject()->className());
    }
    // Panels kept above every window (a notice) may cover part of the page.
    QList<QRect> covered;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != root->window() && top->isVisible() && top->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            covered << top->frameGeometry();
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || !button->isEnabled()) continue;
        if (button->text().trimmed().isEmpty() && button->icon().isNull()) continue;
        // A button showing a picture (a preview) is no symbol on a face.
        if (button->text().trimmed().isEmpty() && button->iconSize().width() > 48) continue;
        const QRect visible = button->visibleRegion().boundingRect();
        const QRect area = QRect(button->mapToGlobal(visible.topLeft()), visible.size()) & screen;
        if (area.width() < 8 || area.height() < 8) continue;
        if (std::any_of(covered.begin(), covered.end(), [&](const QRect &r) { return r.intersects(area); })) continue;
        const QColor face = dominant(shot, area);
        double best = 1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, contrast(face, QColor(shot.pixel(x, y))));
        const double needed = button->text().trimmed().isEmpty() ? 2.0 : 3.0;
        if (best < needed)
            problems << QStringLiteral("button \"%1\" (%2 on %3, %4:1)")
                            .arg(button->text().left(30), button->objectName(), face.name())
                            .arg(best, 0, 'f', 1);
    }
    return problems;
}

} // namespace

// Always Dark chosen while the application runs: every page and the library's
// inspector turn dark at once and stay legible; back to the system setting,
// they turn light again.
TEST(Desktop, EveryPageFollowsAnAppearanceSwitch) {
    REQUIRE_DISPLAY();
    auto app = launch();
    LibraryPageView *library = openLibraryWith(*app, 3);
    ASSERT_NE(library, nullptr);
    library->choose(library->presentation().entries.front(), Qt::NoModifier); // the inspector shows
    WorkspaceWindowController &workspace = workspaceWindow();
    QMainWindow *window = workspace.window();
    window->resize(1200, 800);
    ASSERT_FALSE(applicationIsDark());
    for (bool dark : {true, false}) {
        appAppearance().setMode(dark ? AppAppearance::Mode::dark : AppAppearance::Mode::system);
        ASSERT_EQ(applicationIsDark(), dark);
        for (WorkspacePage page : WorkspacePages::allCases()) {
            // The search results need a query; the settings sections are checked in their own tests.
            if (page == WorkspacePage::search || WorkspacePages::isSettingsSection(page)) continue;
            workspace.navigation().navigate(page);
            if (!waitFor([&] { return workspace.currentPage() == page && workspace.view()->currentPageView(); }))
                continue;
            pause(400);
            const QString name =
                QStringLiteral("appearance-%1-%2.png")
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), WorkspacePages::caseName(page));
            const QImage shot = screenshot(name.toLatin1().constData());
            ASSERT_FALSE(shot.isNull());
            const QStringList problems = illegibleParts(workspace.view()->currentPageView(), shot, dark);
            EXPECT_TRUE(problems.isEmpty())
                << (dark ? "dark " : "light ") << WorkspacePages::caseName(page).toStdString() << ": "
                << problems.join(QStringLiteral("; ")).toStdString();
        }
    }
}

// A global shortcut that another program holds (openbox's stock bindings take
// Super+F1, Pin Clipboard Image): the application says so and its tray message
// opens the shortcut settings.
TEST(Desktop, ATakenGlobalShortcutIsReportedWithTheWayToItsSettings) {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    xcb_connection_t *other = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    for (int lock : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
        std::free(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, uint16_t(XCB_MOD_MASK_4 | lock), 67,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    auto app = launch();
    const QString failure = L10n::settings(SettingsUIKey::shortcuts_unavailable, {title(AppShortcut::pasteImage)});
    EXPECT_EQ(shortcutStore().registrationFailure(), failure);
    EXPECT_EQ(app->hotkeys().installedCount(), builtGlobalActions() - 1);
    EXPECT_TRUE(waitFor([&] { return FeedbackHUD::currentMessage() == failure; }));
    // The tray's message names the shortcut and leads to its settings.
    QWidget *message = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QBalloonTip") message = w;
        return message != nullptr;
    }));
    pause(300);
    EXPECT_FALSE(screenshot("shortcut-unavailable-message.png").isNull());
    clickAt(message->mapToGlobal(QPoint(message->width() / 2, message->height() / 2)));
    ASSERT_TRUE(waitFor([] {
        return workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible() &&
               workspaceWindow().currentPage() == WorkspacePage::settings;
    }));
    EXPECT_EQ(workspaceWindow().navigation().settingsTab(), 6);
    EXPECT_TRUE(waitFor([] {
        auto *page = workspaceWindow().window()->findChild<ShortcutSettingsView *>();
        return page && page->isVisible();
    }));
    xcb_disconnect(other);
}

// Every global shortcut taken by another program: the failure names them all,
// and the tray's message and the panel that say so stay on the screen, the
// long list wrapped rather than cut off at both ends.
TEST(Desktop, EveryGlobalShortcutTakenIsSaidWithinTheScreen) {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    xcb_connection_t *other = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    std::free(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_ANY, XCB_GRAB_ANY,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    const auto release = qScopeGuard([other] { xcb_disconnect(other); });
    auto app = launch();
    EXPECT_EQ(app->hotkeys().installedCount(), 0);
    const std::optional<QString> failure = shortcutStore().registrationFailure();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(title(AppShortcut::capture)) && failure->contains(title(AppShortcut::quickSearch)))
        << failure->toStdString();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(waitFor([&] { return FeedbackHUD::currentMessage() == *failure; }));
    ASSERT_NE(FeedbackHUD::currentPanel(), nullptr);
    EXPECT_TRUE(screen.contains(FeedbackHUD::currentPanel()->frameGeometry())) << "the panel stands off the screen";
    QWidget *message = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QBalloonTip") message = w;
        return message != nullptr;
    }));
    pause(300);
    EXPECT_FALSE(screenshot("every-shortcut-unavailable-message.png").isNull());
    EXPECT_TRUE(screen.contains(message->frameGeometry()))
        << "the tray's message is " << message->width() << " wide on a screen " << screen.width() << " wide";
    QString shown;
    for (QLabel *label : message->findChildren<QLabel *>()) {
        shown += label->text();
        EXPECT_LE(label->width(), screen.width()) << label->text().toStdString();
    }
    EXPECT_TRUE(shown.contains(*failure)) << shown.toStdString();
}

// At half of a 1366 x 768 screen every workspace page and every settings tab
// keeps its controls in reach: none stands past the window's right edge and
// no button is squeezed narrower than its text.
TEST(Desktop, EveryPageFitsHalfASmallScreen) {
    REQUIRE_DISPLAY();
    auto app = launch();
    WorkspaceWindowController &workspace = workspaceWindow();
    app->openWorkspace();
    QMainWindow *window = workspace.window();
    ASSERT_TRUE(waitFor([&] { return window && window->isVisible(); }));
    window->resize(683, 740);
    ASSERT_TRUE(waitFor([&] { return window->width() == 683; }));
    const auto problems = [&](QWidget *page) {
        QStringList found;
        const int right = window->width();
        for (QAbstractButton *button : page->findChildren<QAbstractButton *>()) {
            if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
            const QRect place(button->mapTo(window, QPoint(0, 0)), button->size());
            if (place.right() >= right)
                found << QStringLiteral("\"%1\" past the edge (%2 > %3)")
                             .arg(button->text())
                             .arg(place.right())
                             .arg(right);
            // Squeezed: a button's text needs its width (cut short, or elided by a tool button).
            auto *tool = qobject_cast<QToolButton *>(button);
            const bool named = qobject_cast<QPushButton *>(button) ||
                               (tool && tool->toolButtonStyle() != Qt::ToolButtonIconOnly && tool->autoRaise());
            if (named && button->width() < button->minimumSizeHint().width())
                found << QStringLiteral("\"%1\" squeezed to %2 of %3")
                             .arg(button->text())
                             .arg(button->width())
                             .arg(button->minimumSizeHint().width());
        }
        return found;
    };
    for (WorkspacePage page : WorkspacePages::allCases()) {
        if (page == WorkspacePage::search) continue; // needs a query
        SCOPED_TRACE(WorkspacePages::caseName(page).toStdString());
        const std::vector<int> tabs =
            page == WorkspacePage::settings ? std::vector<int>{0, 3, 5, 6} : std::vector<int>{-1};
        for (int tab : tabs) {
            if (tab >= 0) workspace.navigation().setSettingsTab(tab);
            workspace.navigation().navigate(page);
            if (!waitFor([&] { return workspace.currentPage() == page && workspace.view()->currentPageView(); }))
                continue;
            pause(250);
            const QStringList found = problems(workspace.view()->currentPageView());
            EXPECT_TRUE(found.isEmpty()) << "tab " << tab << ": " << found.join(QStringLiteral("; ")).toStdString();
        }
    }
}

// Four library screenshots become a collage through the library's collage
// action: the editor opens on the board in the layout mode, a template tile
// rearranges it, and the full-size export holds the four pictures.
TEST(Desktop, CollageOfFourScreenshotsFromTheLibrary) {
    REQUIRE_DISPLAY();
    auto app = launch();
    LibraryPageView *page = openLibraryWith(*app, 4);
    ASSERT_NE(page, nullptr);
    page->selectAll();
    ASSERT_TRUE(waitFor([&] { return page->session()->selection().ids.size() == 4; }));
    QPushButton *start = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->text() == L10n::image(ImageUIKey::selection_startCollage) && b->isVisible() && b->isEnabled())
                start = b;
        return start != nullptr;
    }));
    clickAt(settledCenterOf(start));
    ASSERT_TRUE(waitFor([] { return !ImageEditorController::openEditors().empty(); }, 20000));
    ImageEditorController *editor = ImageEditorController::openEditors().back();
    ImageEditorModel *model = editor->model();
    EXPECT_EQ(model->document().pieces.size(), 4u);
    EXPECT_EQ(model->document().collageMode, CollageMode::layout);
    QWidget *window = editor->window();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    window->resize(1100, 820);
    auto *board = window->findChild<ImageBoardView *>(QStringLiteral("image.board"));
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(
        waitFor([&] { return board->isVisible() && board->hasPreparedImage(model->document().pieces.back().id); }));
    pause(400);
    EXPECT_FALSE(screenshot("collage-board-grid.png").isNull());

    // The "leading" tile, clicked as a pointer would.
    auto *leading = window->findChild<QToolButton *>(QStringLiteral("image.collage.template.左侧主图"));
    ASSERT_NE(leading, nullptr);
    ASSERT_TRUE(waitFor([&] { return leading->isVisible(); }));
    clickAt(settledCenterOf(leading));
    ASSERT_TRUE(waitFor([&] { return model->document().collageTemplate == CollageTemplate::leading; }));
    pause(400);
    EXPECT_FALSE(screenshot("collage-board-leading.png").isNull());

    // The full-size export through the editor's own save path.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("collage.png"));
    model->exporter().chooseDestination = [target](const QString &, std::function<void(const QString &)> chosen) {
        chosen(target);
    };
    model->exporter().saveSourcePNG();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(target) && !model->busy(); }, 20000));
    const QImage exported(target);
    ASSERT_FALSE(exported.isNull());
    const ImageLayout layout = ImageComposition::layout(model->document());
    EXPECT_EQ(exported.width(), int(std::ceil(layout.size.width())));
    // Each screenshot shows in the middle of its frame, each once.
    std::set<int> found;
    for (size_t i = 0; i < 4; ++i) {
        const QColor actual = exported.pixelColor(layout.pieces[i].image.center().toPoint());
        for (int n = 0; n < 4; ++n) {
            const QColor expected = numberedImage(n).pixelColor(0, 0);
            if (std::abs(actual.red() - expected.red()) + std::abs(actual.green() - expected.green()) +
                    std::abs(actual.blue() - expected.blue()) <=
                12)
                found.insert(n);
        }
    }
    EXPECT_EQ(found.size(), 4u);
    exported.save(screenshotPath("collage-export.png"));

    // The same screenshots as a poster with its appearance popover, then as a step guide.
    auto *poster = window->findChild<QToolButton *>(QStringLiteral("image.collage.mode.海报"));
    ASSERT_NE(poster, nullptr);
    clickAt(settledCenterOf(poster));
    ASSERT_TRUE(waitFor([&] { return model->document().collageMode == CollageMode::poster; }));
    auto *settings = window->findChild<QToolButton *>(QStringLiteral("image.collage.settings"));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitFor([&] { return settings->isVisible(); }));
    pause(300);
    EXPECT_FALSE(screenshot("collage-poster.png").isNull());
    clickAt(settledCenterOf(settings));
    ASSERT_TRUE(waitFor([] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QWidget *>(QStringLiteral("image.collage.appearance"))) return true;
        return false;
    }));
    pause(400);
    // Root-window captures show popups black on a server without compositing: the panel is grabbed itself.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        QWidget *panel = w->isVisible() ? w->findChild<QWidget *>(QStringLiteral("image.collage.appearance")) : nullptr;
        if (panel) {
            EXPECT_TRUE(panel->grab().save(screenshotPath("collage-poster-appearance.png")));
        }
    }
    pressChord({9}); // Escape closes the popover
    auto *steps = window->findChild<QToolButton *>(QStringLiteral("image.collage.mode.steps"));
    ASSERT_NE(steps, nullptr);
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
    clickAt(settledCenterOf(steps));
    ASSERT_TRUE(waitFor([&] { return model->document().collageMode == CollageMode::steps; }));
    pause(400);
    EXPECT_FALSE(screenshot("collage-step-guide.png").isNull());
    while (!ImageEditorController::openEditors().empty()) ImageEditorController::openEditors().back()->windowClosed();
    pause(50);
}

namespace {

QPushButton *visibleButton(QWidget *root, const QString &text) {
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->isVisible() && b->isEnabled() && b->text() == text) return b;
    return nullptr;
}

} // namespace

// Capture, Organize, Save Note, Done: the note just filed is listed in the
// Knowledge Base, and a click on another row moves the reading pane to it.
TEST(Desktop, ANoteFiledFromOrganizeCaptureIsListedAndReadingFollowsClicks) {
    REQUIRE_DISPLAY();
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices(); // every page as the application has them
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
    ASSERT_TRUE(vaultConnection().location().has_value());
    const QString root = *vaultConnection().location();
    for (const char *name : {"Apples", "Bananas", "Cherries"}) {
        QFile note(root + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".md"));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(QByteArray("# ") + name + "\n\nA note about " + name + ".\n");
    }
    bool collected = false;
    knowledge
        .withStore([](KnowledgeWorkspaceStore &store) {
            store.collectText(QStringLiteral("A captured paragraph about pears."), QStringLiteral("Browser"),
                              referenceNow(), QStringLiteral("Pears"), false);
        })
        .then(qApp, [&] { collected = true; });
    ASSERT_TRUE(waitFor([&] { return collected; }, 20000));

    // The Knowledge Base first, so its page exists while the inbox shows.
    WorkspaceWindowController &controller = workspaceWindow();
    controller.show(WorkspacePage::archived);
    QMainWindow *window = controller.window();
    KnowledgeLibraryView *library = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            library = window->findChild<KnowledgeLibraryView *>();
            return library && library->isVisible() && library->shownItems().size() == 3 && library->readingView();
        },
        20000));

    controller.show(WorkspacePage::inbox);
    QPushButton *organize = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (organize = visibleButton(window, L10n::shell(ShellUIKey::browser_organize))); }, 20000));
    clickAt(settledCenterOf(organize));
    CaptureNoteView *editor = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (editor = window->findChild<CaptureNoteView *>()) && editor->isVisible(); }, 20000));
    // Its menu's commands lead where the application built them to.
    for (const QString &text :
         {L10n::capture(CaptureUIKey::card_make), L10n::knowledge(KnowledgeUIKey::preview_export)}) {
        QAction *action = nullptr;
        for (QAction *a : editor->findChildren<QAction *>())
            if (a->text() == text) action = a;
        ASSERT_NE(action, nullptr) << text.toStdString();
        EXPECT_TRUE(waitFor([&] { return action->isEnabled(); })) << text.toStdString();
    }
    auto *save = editor->findChild<QPushButton *>(QStringLiteral("knowledge.capture.save"));
    ASSERT_TRUE(save && waitFor([&] { return save->isVisible() && save->isEnabled(); }));
    clickAt(settledCenterOf(save));
    auto *done = editor->findChild<QPushButton *>(QStringLiteral("knowledge.capture.close"));
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(waitFor(
        [&] { return done->isEnabled() && done->text() == L10n::knowledge(KnowledgeUIKey::action_done); }, 20000));
    clickAt(settledCenterOf(done));
    ASSERT_TRUE(waitFor([&] { return !window->findChild<CaptureNoteView *>(); }));

    controller.show(WorkspacePage::archived);
    const auto listed = [&] {
        for (const KnowledgeLibraryItem &item : library->shownItems())
            if (item.title() == QStringLiteral("Pears")) return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return library->isVisible() && library->shownItems().size() == 4 && listed(); }, 20000));
    auto *list = library->findChild<QListView *>();
    ASSERT_TRUE(list && waitFor([&] { return list->model()->rowCount() == 4; }));
    for (int row : {2, 0, 3}) {
        const KnowledgeLibraryItem target = library->shownItems()[row];
        ASSERT_TRUE(target.note.has_value());
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        clickAt(list->viewport()->mapToGlobal(rect.center()));
        EXPECT_TRUE(waitFor([&] {
            return library->readingView() && library->readingView()->draft().id == target.note->id;
        })) << target.title().toStdString();
    }
    EXPECT_FALSE(screenshot("knowledge-after-organize.png").isNull());
}
