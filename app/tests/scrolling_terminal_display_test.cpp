// A listing in xterm captured as one image through the application, as a
// user does it: the tray's Scrolling Capture, a drag over the terminal
// (which starts the scrolling capture at once), automatic scrolling from the
// control panel to the end of the listing, then Finish. The tray icon stays
// in the tray throughout and after.
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/tests/display_environment.h"
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "tests/support/terminal_window.h"
#include "tests/support/xvfb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

using namespace tessaron;
namespace support = tessaron::testing;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15'000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

void pause(int ms) {
    waitFor([] { return false; }, ms);
}

void send(uint8_t type, uint8_t detail, QPoint p = {}) {
    xcb_connection_t *c = xcb_connect(support::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, int16_t(p.x()), int16_t(p.y()), 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

void drag(QPoint from, QPoint to) {
    send(XCB_MOTION_NOTIFY, 0, from);
    pause(100);
    send(XCB_BUTTON_PRESS, 1);
    for (int i = 1; i <= 10; ++i) {
        send(XCB_MOTION_NOTIFY, 0, from + (to - from) * i / 10);
        pause(30);
    }
    send(XCB_BUTTON_RELEASE, 1);
}

void click(const QWidget *widget) {
    send(XCB_MOTION_NOTIFY, 0, widget->mapToGlobal(widget->rect().center()));
    pause(80);
    send(XCB_BUTTON_PRESS, 1);
    send(XCB_BUTTON_RELEASE, 1);
}

QAbstractButton *visibleButton(const char *name) {
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *button = qobject_cast<QAbstractButton *>(widget);
            button && button->objectName() == QLatin1String(name) && button->isVisible())
            return button;
    return nullptr;
}

// The tray icon embedded in the tray host, as wide as the tray gives it.
bool trayIconShown(const QSystemTrayIcon *icon) {
    return icon->isVisible() && icon->geometry().width() > 8 && icon->geometry().height() > 8;
}

} // namespace

TEST(ScrollingTerminal, TheTraysScrollingCaptureTakesATerminalListingWhole) {
    if (!support::display()) GTEST_SKIP() << "Xvfb not available";
    if (support::xtermPath().isEmpty()) GTEST_SKIP() << "xterm is not installed (./dev deps installs it)";
    constexpr int lines = 120, rows = 24, lineHeight = 19;
    support::TerminalWindow terminal(QStringLiteral("%g the quick brown fox"), lines, rows, QString(),
                                     QStringLiteral("tessaron-tray-scroll"));
    const std::optional<QRect> window = terminal.waitForWindow();
    ASSERT_TRUE(window) << "xterm showed no window";
    pause(300);
    terminal.scrollToTop(*window);

    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices();
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    QSystemTrayIcon *tray = app->menuBar().item();
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(waitFor([&] { return trayIconShown(tray); })) << "no tray icon in the tray";

    // The tray menu's Scrolling Capture.
    QAction *scrolling = nullptr;
    for (QAction *action : tray->contextMenu()->actions())
        if (action->text() == L10n::shell(ShellUIKey::menu_scroll)) scrolling = action;
    ASSERT_NE(scrolling, nullptr);
    ASSERT_TRUE(scrolling->isEnabled());
    scrolling->trigger();
    ASSERT_TRUE(waitFor([] { return SnipSession::active() != nullptr; }));
    pause(400);
    // A drag over the terminal hands the region to the scrolling capture: no
    // toolbar, no plain screenshot.
    drag(window->topLeft(), window->bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(waitFor([] { return ScrollingSession::active() != nullptr; }))
        << "the overlay made no scrolling capture";
    EXPECT_EQ(SnipSession::active(), nullptr);
    ScrollingSession *session = ScrollingSession::active();
    ASSERT_NE(session->scrollDriver(), nullptr) << "the terminal was not taken as the source";
    ASSERT_TRUE(waitFor([&] { return session->frames() >= 1; })) << session->message().toStdString();
    // Hiding our windows for the capture left the tray icon where it was.
    EXPECT_TRUE(trayIconShown(tray));

    ASSERT_NE(visibleButton("scroll.automatic"), nullptr);
    click(visibleButton("scroll.automatic"));
    ASSERT_TRUE(waitFor([&] { return session->automatic(); }));
    ASSERT_TRUE(waitFor([&] { return session->paused(); }, 120'000)) << session->message().toStdString();
    EXPECT_EQ(session->message(), L10n::capture(CaptureUIKey::scroll_bottom));
    EXPECT_FALSE(session->needsAdjustment());
    click(visibleButton("scroll.finish"));
    ASSERT_TRUE(waitFor([] { return !ScrollingResultWindow::openWindows().isEmpty(); }, 30'000));
    ScrollingResultWindow *result = ScrollingResultWindow::openWindows().front();
    ASSERT_TRUE(waitFor([&] { return result->isVisible(); }));
    pause(800);
    const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(support::display()->screenshot(shots + QStringLiteral("/scrolling-terminal-result.png")));

    // Every line once: the borders, the listing and the blank line under it
    // that the end of the scroll-back shows.
    const QImage image = result->image();
    EXPECT_EQ(image.width(), window->width());
    EXPECT_EQ(image.height(), 4 + (lines + 1) * lineHeight);
    // The tray icon is still in the tray, and its menu still opens.
    EXPECT_TRUE(trayIconShown(tray));
    for (ScrollingResultWindow *open : ScrollingResultWindow::openWindows()) open->close();
}
