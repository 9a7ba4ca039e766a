// A long web page in chromium captured as one image through the application,
// as a user does it: the capture hotkey, a drag over the page, the overlay's
// scrolling button, automatic scrolling from the control panel until the end
// of the page, then Finish; the result window shows the whole page.
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/tests/display_environment.h"
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/snip_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "app/tests/xtest_devices.h"
#include "tests/support/browser_page.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessaron;
namespace support = tessaron::testing;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15'000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

void pause(int ms) {
    waitFor([] { return false; }, ms);
}

using Devices = support::XTestDevices;

QAbstractButton *visibleButton(const char *name) {
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *button = qobject_cast<QAbstractButton *>(widget);
            button && button->objectName() == QLatin1String(name) && button->isVisible())
            return button;
    return nullptr;
}

QPoint centreOf(const QWidget *widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The screen as the X server holds it. Not xwd: it composes windows of
// other depths itself and paints the capture border's shaped ring as a full
// black rectangle.
void saveScreen(const QString &name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name);
}

} // namespace

TEST(ScrollingBrowser, AWebPageInChromiumIsCapturedAsOneImage) {
    if (!support::display()) GTEST_SKIP() << "Xvfb not available";
    if (!support::chromiumAvailable())
        GTEST_SKIP() << "chromium is not installed (" << support::chromiumPath().toStdString()
                     << "): install it with ./dev deps --bench to capture a real web page";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = support::writeLongPage(dir.path(), 5);
    const QImage reference = support::pageReference(page, 700, dir.path());
    ASSERT_FALSE(reference.isNull());
    ASSERT_GT(reference.height(), 3000);

    // Past the first-run setup, whose window would cover the page.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices(); // the overlay's scrolling capture among them
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    support::BrowserWindow browser(page, QPoint(20, 60), QSize(700, 600), dir.path());
    const std::optional<QRect> viewport = browser.waitForViewport();
    ASSERT_TRUE(viewport) << "chromium showed no page";
    ASSERT_GE(viewport->width(), 660);
    // The text column from the top of the page, fixed bar included, to the
    // bottom of the window; the scroll bar stays out.
    const QRect region(viewport->topLeft(), QSize(660, viewport->height()));

    Devices devices;
    devices.key(67); // F1: the capture command
    ASSERT_TRUE(waitFor([] { return SnipSession::active() != nullptr; }));
    // The overlay is up and has the keyboard, as a user sees it before dragging.
    ASSERT_TRUE(waitFor([] {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *overlay = qobject_cast<SnipOverlayWindow *>(widget);
                overlay && overlay->isVisible() && (overlay->isActiveWindow() || QWidget::keyboardGrabber() == overlay))
                return true;
        return false;
    }));
    pause(300);
    devices.drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(waitFor([] { return visibleButton("snip.scrolling") && visibleButton("snip.scrolling")->isEnabled(); }))
        << "the overlay's toolbar offers no scrolling capture";
    devices.click(centreOf(visibleButton("snip.scrolling")));
    ASSERT_TRUE(waitFor([] { return ScrollingSession::active() != nullptr; }));
    ScrollingSession *session = ScrollingSession::active();
    ASSERT_NE(session->scrollDriver(), nullptr) << "the page's window was not taken as the source";
    ASSERT_TRUE(waitFor([&] { return session->frames() >= 1; })) << session->message().toStdString();
    pause(500);
    saveScreen(QStringLiteral("scrolling-browser-capture.png"));

    // Automatic scrolling from the control panel, until the end of the page.
    // Once the window manager has placed the panel: a click before lands on what was there.
    const auto placed = [](const char *name) {
        return waitFor([name] {
            const QAbstractButton *button = visibleButton(name);
            return button && button->isEnabled() && support::placedOnServer(button);
        });
    };
    ASSERT_TRUE(placed("scroll.automatic"));
    devices.click(centreOf(visibleButton("scroll.automatic")));
    ASSERT_TRUE(waitFor([&] { return session->automatic(); }));
    const QString bottom = L10n::capture(CaptureUIKey::scroll_bottom);
    ASSERT_TRUE(waitFor([&] { return session->paused(); }, 180'000)) << session->message().toStdString();
    EXPECT_EQ(session->message(), bottom);
    EXPECT_GE(session->frames(), 8);

    ASSERT_TRUE(placed("scroll.finish"));
    devices.click(centreOf(visibleButton("scroll.finish")));
    ASSERT_TRUE(waitFor([] { return !ScrollingResultWindow::openWindows().isEmpty(); }, 30'000));
    EXPECT_EQ(ScrollingSession::active(), nullptr);
    ScrollingResultWindow *result = ScrollingResultWindow::openWindows().front();
    ASSERT_TRUE(waitFor([&] { return result->isVisible(); }));
    pause(800);
    saveScreen(QStringLiteral("scrolling-browser-result.png"));

    // One tall image of the page: its whole height, the fixed bar once at the
    // top, and the page's pixels.
    const QImage image = result->image();
    EXPECT_EQ(image.width(), region.width());
    EXPECT_NEAR(image.height(), reference.height(), 3);
    EXPECT_EQ(support::barRowsAtTop(image), support::LongPage::barHeight);
    EXPECT_EQ(support::barRows(image), support::LongPage::barHeight);
    const int rows = std::min(image.height(), reference.height());
    EXPECT_LT(
        support::mismatchShare(image.copy(0, 0, region.width(), rows), reference.copy(0, 0, region.width(), rows), 48),
        0.01);
    for (ScrollingResultWindow *window : ScrollingResultWindow::openWindows()) window->close();
}
