// A long web page in chromium on a private X server, scrolled step by step
// by the automatic driver's wheel events and grabbed as a scrolling capture
// grabs its region, is stitched back into the page. With
// TESSARON_RECORD_SCROLL_FRAMES set to a folder the frames and the page's
// reference are written there: that is how the recorded fixtures of the
// stitcher's tests were made (capture/tests/data/scrolling/README.md).
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "platform/screen_source.h"
#include "tests/support/browser_page.h"
#include "tests/support/xvfb.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include "tests/support/wait.h"
#include "tests/support/test_screen.h"

namespace tessaron::testing {
extern VirtualDisplay *g_overlayDisplay;
}

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

using testing::LongPage;

// The region once it has held still for two grabs in a row; the last grab after `ms`.
QImage stillFrame(ScrollingFrameSource &source, int ms = 3000) {
    QImage last;
    tessaron::testing::waitUntil(
        [&] {
            QImage next = source.capture();
            const bool still = !last.isNull() && next == last;
            last = std::move(next);
            return still;
        },
        std::chrono::milliseconds(ms));
    return last;
}

// The window manager's side of activation, through a connection of its own.
class WindowManagerView {
  public:
    WindowManagerView() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~WindowManagerView() { xcb_disconnect(c_); }
    // The process of the window the window manager calls active.
    std::optional<qint64> activePID() {
        const auto active = cardinal(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (!active || *active == 0) return std::nullopt;
        const auto pid = cardinal(*active, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        return pid ? std::optional<qint64>(*pid) : std::nullopt;
    }
    // As a task bar asks for a window.
    void activate(quint32 window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(c_);
    }
    bool waitForActive(qint64 pid) {
        return tessaron::testing::waitUntil([&] { return activePID() == pid; }, std::chrono::milliseconds(10'000));
    }

  private:
    xcb_atom_t atom(const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }
    std::optional<quint32> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 1), nullptr);
        std::optional<quint32> value;
        if (reply && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<const quint32 *>(xcb_get_property_value(reply));
        std::free(reply);
        return value;
    }
    xcb_connection_t *c_;
    xcb_window_t root_;
};

#define REQUIRE_BROWSER()                                                                                              \
    if (!testing::g_overlayDisplay) GTEST_SKIP() << "Xvfb is not available";                                           \
    if (!testing::chromiumAvailable())                                                                                 \
    GTEST_SKIP() << "chromium is not installed (" << testing::chromiumPath().toStdString()                             \
                 << "): install it with ./dev deps --bench to scroll a real web page"

// A compositing manager of the simplest kind: windows are redirected off
// screen (the server still paints them) and the manager's selection is owned.
class Compositor {
  public:
    Compositor() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        std::free(xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr));
        xcb_composite_redirect_subwindows(c_, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        const xcb_window_t owner = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 13, "_NET_WM_CM_S0"), nullptr);
        xcb_set_selection_owner(c_, owner, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~Compositor() { xcb_disconnect(c_); }

  private:
    xcb_connection_t *c_;
};

// The long page in chromium, its region (the page's top left with the fixed
// bar, the page's whole height on screen, the text column without the
// scroll bar) and chromium's own picture of the whole page.
class BrowserPage : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_BROWSER();
        ASSERT_TRUE(dir_.isValid());
        const QString page = testing::writeLongPage(dir_.path(), 2);
        ASSERT_FALSE(page.isEmpty());
        reference_ = testing::pageReference(page, 560, dir_.path());
        ASSERT_FALSE(reference_.isNull());
        ASSERT_GT(reference_.height(), 1200);
        browser_ = std::make_unique<testing::BrowserWindow>(page, QPoint(10, 40), QSize(560, 315), dir_.path());
        const std::optional<QRect> viewport = browser_->waitForViewport();
        ASSERT_TRUE(viewport) << "chromium showed no page";
        ASSERT_GE(viewport->width(), 360);
        region_ = QRect(viewport->topLeft(), QSize(360, viewport->height()));
        ASSERT_TRUE(tessaron::testing::waitUntil(
            [&] {
                for (const platform::ScreenWindow &window : testScreen().windows())
                    if (window.pid && *window.pid == browser_->pid()) pageWindow_ = window.id;
                return pageWindow_ != 0;
            },
            std::chrono::milliseconds(10'000)))
            << "chromium's window is not in the window list";
    }

    // What the page's title says of the wheel now.
    testing::PageScrolling scrolling() const {
        const std::vector<QString> titles = testScreen().titles({pageWindow_});
        return titles.empty() ? testing::PageScrolling{} : testing::pageScrolling(titles.front());
    }

    // Steps of the automatic driver until the page ends, each frame grabbed
    // from `source` once the page holds still and stitched as the automatic
    // loop stitches.
    QImage scrollAndStitch(ScrollingFrameSource &source, std::vector<QImage> &frames) {
        AutomaticScrollDriver driver(testScreen(), browser_->pid(), region_, std::nullopt);
        tessaron::testing::waitUntil([&] { return driver.readiness() == AutomaticScrollTargetLock::Status::ready; },
                                     std::chrono::milliseconds(10'000));
        EXPECT_EQ(driver.readiness(), AutomaticScrollTargetLock::Status::ready)
            << "chromium's window is not the frontmost window at the region";
        ScrollStitcher stitcher(64'000'000, 48'000);
        frames = {stillFrame(source)};
        double time = 0;
        // The first frame waits for a still one.
        EXPECT_EQ(stitcher.addFrame(frames.back(), false, time += 0.1).kind, ScrollStitchResult::Kind::waiting);
        EXPECT_EQ(stitcher.addFrame(frames.back(), false, time += 0.1),
                  ScrollStitchResult::joined(1, frames.back().height()));
        for (int step = 0; step < 40; ++step) {
            const testing::PageScrolling before = scrolling();
            EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
            // Chromium animates the step: the turns have reached the page, and
            // its scroll has ended or it had nowhere to go.
            EXPECT_TRUE(tessaron::testing::waitUntil(
                [&] {
                    const testing::PageScrolling now = scrolling();
                    return now.turns > before.turns && (now.ends > before.ends || now.atEnd);
                },
                std::chrono::milliseconds(10'000)))
                << "step " << step;
            const QImage next = stillFrame(source);
            if (next == frames.back()) break; // the end of the page
            frames.push_back(next);
            const ScrollStitchResult joined = stitcher.addFrame(next, false, time += 0.1);
            EXPECT_EQ(joined.kind, ScrollStitchResult::Kind::joined) << "frame " << frames.size();
            EXPECT_EQ(stitcher.addFrame(next, false, time += 0.1).kind, ScrollStitchResult::Kind::unchanged);
        }
        EXPECT_GE(frames.size(), 5u);
        return stitcher.makeImage();
    }

    // The page's whole height, the fixed bar once at the top, and the page's pixels.
    void expectThePage(const QImage &stitched) const {
        ASSERT_FALSE(stitched.isNull());
        EXPECT_NEAR(stitched.height(), reference_.height(), 3);
        EXPECT_EQ(testing::barRowsAtTop(stitched), LongPage::barHeight);
        EXPECT_EQ(testing::barRows(stitched), LongPage::barHeight);
        const int rows = std::min(stitched.height(), reference_.height());
        EXPECT_LT(testing::mismatchShare(stitched.copy(0, 0, region_.width(), rows),
                                         reference_.copy(0, 0, region_.width(), rows), 48),
                  0.01);
    }

    QTemporaryDir dir_;
    QImage reference_;
    std::unique_ptr<testing::BrowserWindow> browser_;
    QRect region_;
    quint32 pageWindow_ = 0;
};

TEST_F(BrowserPage, ScrolledByTheDriverItIsStitchedBackIntoThePage) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ScreenRegionSource source(testScreen(), screen, region_.translated(-screen->geometry().topLeft()));
    std::vector<QImage> frames;
    const QImage stitched = scrollAndStitch(source, frames);
    if (const QByteArray out = qgetenv("TESSARON_RECORD_SCROLL_FRAMES"); !out.isEmpty()) {
        const QDir target(QString::fromLocal8Bit(out));
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i].save(target.filePath(QStringLiteral("browser-frame-%1.png").arg(i + 1, 2, 10, QLatin1Char('0'))),
                           "PNG", 0);
        reference_.copy(0, 0, region_.width(), reference_.height())
            .save(target.filePath(QStringLiteral("browser-page.png")), "PNG", 0);
    }
    expectThePage(stitched);
}

// Under a compositing manager the frames are the page window's own pixels:
// a window over the region (ours, like the control panel dragged there)
// stays out of them.
TEST_F(BrowserPage, UnderACompositorAWindowOverTheRegionStaysOutOfTheFrames) {
    Compositor compositor;
    platform::ScreenSource &screens = testScreen();
    tessaron::testing::waitUntil([&] { return screens.compositingManagerRunning(); },
                                 std::chrono::milliseconds(10'000));
    ASSERT_TRUE(screens.compositingManagerRunning());
    std::optional<quint32> windowID;
    for (const platform::ScreenWindow &window : screens.windows())
        if (window.pid && *window.pid == browser_->pid()) windowID = window.id;
    ASSERT_TRUE(windowID) << "chromium's window is not in the window list";
    // Off the region's centre, where the driver looks for the window to scroll.
    QWidget cover(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    cover.setAttribute(Qt::WA_ShowWithoutActivating);
    cover.setStyleSheet(QStringLiteral("background: #ff0000;"));
    cover.setGeometry(QRect(region_.topLeft() + QPoint(220, 180), QSize(120, 100)));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    // Drawn on the server where it stands.
    ASSERT_TRUE(tessaron::testing::waitUntil(
        [&] {
            return QColor(screens.grab(cover.geometry().adjusted(10, 10, -10, -10)).pixel(5, 5)) == QColor(255, 0, 0);
        },
        std::chrono::milliseconds(10'000)));
    QScreen *screen = QGuiApplication::primaryScreen();

    ScreenRegionSource source(testScreen(), screen, region_.translated(-screen->geometry().topLeft()), windowID);
    std::vector<QImage> frames;
    expectThePage(scrollAndStitch(source, frames));
}

// The session brings the page's window to the front when it starts, when
// the user resumes and when the user switches to automatic scrolling, so
// that the window to be scrolled is the frontmost one.
TEST(BrowserScrolling, TheSessionBringsThePageToTheFront) {
    REQUIRE_BROWSER();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = testing::writeLongPage(dir.path(), 2);
    testing::BrowserWindow browser(page, QPoint(10, 40), QSize(560, 315), dir.path());
    const std::optional<QRect> viewport = browser.waitForViewport();
    ASSERT_TRUE(viewport) << "chromium showed no page";
    // A window of ours that takes the front; kept above others, so the
    // session leaves it shown.
    QWidget own(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    own.setGeometry(640, 420, 300, 200);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    WindowManagerView manager;
    const qint64 self = QCoreApplication::applicationPid();
    manager.activate(quint32(own.winId()));
    ASSERT_TRUE(manager.waitForActive(self));

    const QRect region(viewport->topLeft(), QSize(360, viewport->height()));
    QScreen *screen = QGuiApplication::primaryScreen();
    ScrollingSession *session = ScrollingSession::start(
        {testScreen()}, screen, region.translated(-screen->geometry().topLeft()), browser.pid(), std::nullopt);
    EXPECT_TRUE(manager.waitForActive(browser.pid()));
    session->togglePause();
    ASSERT_TRUE(session->paused());
    manager.activate(quint32(own.winId()));
    ASSERT_TRUE(manager.waitForActive(self));
    session->togglePause();
    EXPECT_TRUE(manager.waitForActive(browser.pid()));
    manager.activate(quint32(own.winId()));
    ASSERT_TRUE(manager.waitForActive(self));
    session->setAutomatic(true);
    EXPECT_TRUE(manager.waitForActive(browser.pid()));
    // The driver finds the page's window ready and scrolls it.
    tessaron::testing::waitUntil([&] { return session->frames() >= 3 || session->paused(); },
                                 std::chrono::milliseconds(30'000));
    EXPECT_GE(session->frames(), 3) << session->message().toStdString();
    session->cancel();
}

} // namespace
} // namespace tessaron
