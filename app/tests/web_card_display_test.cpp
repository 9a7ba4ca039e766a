// A web card made from the home page as a user makes one: the home page's
// button opens the sheet the application installs, the address is typed
// through the X server, Read fetches a loopback article page (fixture mode)
// through the public web proxy, and Make Card opens the card in the card
// window.
#include "app/card_windows.h"
#include "app/workspace_window.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/tests/display_environment.h"
#include "cards/capture_card_controller.h"
#include "cards/document/capture_card_store.h"
#include "cards/window/capture_card_model.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/capture_card_web_model.h"
#include "cards/web/capture_card_web_view.h"
#include "platform/user_defaults.h"
#include "tests/support/xvfb.h"
#include "workspace/workspace_window_controller.h"

#include "ai/tests/loopback_http_server.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 20000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

bool screenshot(const char *name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return tessaron::testing::display()->screenshot(dir + QLatin1Char('/') + QString::fromLatin1(name));
}

void xdotool(const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), tessaron::testing::display()->name());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(20))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// How far the workspace window sits below where the window manager put
// it: a low window leaves the grown sheet less room under its top.
class WebCardFromTheHomePage : public ::testing::TestWithParam<int> {};

TEST_P(WebCardFromTheHomePage, TheSheetStaysOnTheScreen) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    CaptureCardWebFixture::enableForTests(true);
    tessaron::testing::LoopbackHTTPServer server([](const auto &, tessaron::testing::HTTPConnection &c) {
        c.reply(200,
                "<html><head><title>Night ferry</title></head><body><nav>Home</nav><article><h1>Night ferry</h1>"
                "<p>The night ferry leaves the quay at eleven and reaches the island before dawn.</p>"
                "<p>Passengers sleep in the lounge while the crew checks the lines every hour.</p>"
                "</article></body></html>",
                {{"Content-Type", "text/html; charset=utf-8"}});
    });
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto delegate = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices();
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    workspaceWindow().show(WorkspacePage::home);
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([window] { return window->isVisible(); }));
    if (const int lower = GetParam()) {
        const QPoint placed = window->pos();
        // A move asked before the window manager has placed the window is
        // overridden by its own placement (seen under load): asked again
        // until the window stands there.
        ASSERT_TRUE(waitFor([&] {
            if (window->pos().y() >= placed.y() + lower - 1) return true;
            window->move(placed.x(), placed.y() + lower);
            return false;
        })) << "the window stayed at "
            << window->pos().y() << ", not " << placed.y() + lower;
    }

    QPushButton *button = nullptr;
    ASSERT_TRUE(waitFor([&] {
        button = window->findChild<QPushButton *>(QStringLiteral("home.webCard"));
        return button && button->isVisible();
    }));
    button->click();
    CaptureCardWebView *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = window->findChild<CaptureCardWebView *>();
        return sheet && sheet->isVisible();
    }));
    QPointer<CaptureCardWebView> alive(sheet);
    auto *address = sheet->findChild<QLineEdit *>(QStringLiteral("card.webAddress"));
    address->activateWindow();
    address->setFocus();
    ASSERT_TRUE(waitFor([&] { return address->hasFocus(); }));
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
             QStringLiteral("http://127.0.0.1:%1/ferry").arg(server.port())});
    ASSERT_TRUE(waitFor([&] { return address->text().endsWith(QStringLiteral("/ferry")); }));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([&] { return sheet->model().hasSource() && !sheet->model().loading(); }));
    EXPECT_EQ(sheet->model().title(), QStringLiteral("Night ferry"));
    waitFor([] { return false; }, 1000);
    EXPECT_TRUE(screenshot(QStringLiteral("web-card-sheet-%1.png").arg(GetParam()).toLatin1().constData()));
    // The grown sheet stays on the screen, its Make Card button too.
    // The window manager answers the sheet's moves in its own time.
    auto *generate = sheet->findChild<QPushButton *>(QStringLiteral("card.webGenerate"));
    const auto onScreen = [&] {
        return sheet->screen()->availableGeometry().contains(
            QRect(generate->mapToGlobal(QPoint(0, 0)), generate->size()));
    };
    EXPECT_TRUE(waitFor(onScreen, 5000)) << "Make Card at " << generate->mapToGlobal(QPoint(0, 0)).y()
                                         << ", the screen ends at " << sheet->screen()->availableGeometry().bottom();

    generate->click();
    EXPECT_TRUE(waitFor([&] { return !alive || !alive->isVisible(); }));
    // The card opens in the card window, its summary started.
    CaptureCardController &cards = cardWindows();
    ASSERT_TRUE(waitFor([&] { return cards.window() && cards.window()->isVisible(); }));
    ASSERT_NE(cards.model(), nullptr);
    EXPECT_EQ(cards.model()->document().sourceURL, QStringLiteral("http://127.0.0.1:%1/ferry").arg(server.port()));
    waitFor([] { return false; }, 800);
    EXPECT_TRUE(screenshot(QStringLiteral("web-card-window-%1.png").arg(GetParam()).toLatin1().constData()));
    CaptureCardWebFixture::enableForTests(false);
}

INSTANTIATE_TEST_SUITE_P(Desktop, WebCardFromTheHomePage, ::testing::Values(0, 240));
