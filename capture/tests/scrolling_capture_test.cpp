// A scrolling capture on a private X server: a long text scrolled by real
// wheel clicks (xdotool) under the selected region is stitched into one
// image; the automatic driver's window checks and wheel steps against the
// same window.
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"
#include "platform/screen_source.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/window_placed.h"
#include "tests/support/test_screen.h"

namespace tessaron::testing {
extern VirtualDisplay *g_overlayDisplay;
}

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

bool waitFor(const std::function<bool()> &done, int ms = 60'000) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
}

bool wheelDown(const QPoint &at, int clicks) {
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("5")});
    if (!process.waitForStarted(5000)) return false;
    return waitFor([&] {
        process.waitForFinished(10);
        return process.state() == QProcess::NotRunning;
    });
}

// A long numbered text in a window kept above others (the session hides the
// application's ordinary windows while it runs).
class TextWindow : public QPlainTextEdit {
  public:
    TextWindow() {
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
        QString text;
        for (int i = 1; i <= 400; ++i)
            text +=
                QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog %2\n").arg(i).arg(i * 7919 % 1000);
        setPlainText(text);
        setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 11));
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setGeometry(200, 100, 640, 320);
    }
    QRect viewportOnScreen() const {
        return QRect(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size()).adjusted(4, 4, -4, -4);
    }
};

class ScrollingCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::g_overlayDisplay) GTEST_SKIP() << "Xvfb is not available";
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        ASSERT_TRUE(waitFor([&] { return testing::placedOnServer(&window_); })); // the window manager places it
        testing::settleScreen(); // and its text is drawn there before a first view is taken
    }
    void TearDown() override {
        if (ScrollingSession *session = ScrollingSession::active()) session->cancel();
    }
    TextWindow window_;
    ScrollingSession::Services services_{testScreen()};
};

TEST_F(ScrollingCapture, ManualScrollingIsStitchedIntoOneImage) {
    std::optional<QImage> result;
    services_.showResult = [&](const QImage &image, const std::optional<QString> &) { result = image; };
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect region = window_.viewportOnScreen();
    const QImage first = testScreen().grab(region);
    ScrollingSession *session = ScrollingSession::start(
        services_, screen, region.translated(-screen->geometry().topLeft()), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return session->frames() >= 1; }));
    ASSERT_TRUE(session->panel() && session->panel()->isVisible());
    ASSERT_TRUE(window_.isVisible()); // kept above others, so not hidden

    // The panel sits outside the region, never over it.
    EXPECT_FALSE(session->panel()->frameGeometry().intersects(region));
    const QImage screenShot = testScreen().grab(screen->geometry());
    if (const QByteArray dir = qgetenv("TESSARON_SCREENSHOT_DIR"); !dir.isEmpty())
        screenShot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/scrolling-capture.png"));

    int scrolled = 0;
    for (int step = 0; step < 6; ++step) {
        const int before = window_.verticalScrollBar()->value();
        const int frames = session->frames();
        ASSERT_TRUE(wheelDown(region.center(), 2));
        ASSERT_TRUE(waitFor([&] { return window_.verticalScrollBar()->value() != before; }));
        scrolled += window_.verticalScrollBar()->value() - before;
        ASSERT_TRUE(waitFor([&] { return session->frames() > frames; })) << session->message().toStdString();
    }
    const QImage last = testScreen().grab(region);
    session->finish();
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(ScrollingSession::active(), nullptr);

    // As tall as the first view plus what scrolled in, the first view on top
    // and the last one at the bottom.
    const int lineHeight = window_.fontMetrics().lineSpacing();
    EXPECT_NEAR(result->height(), region.height() + scrolled * lineHeight, lineHeight);
    // The grabs are untagged; the stitched image is sRGB. Compared by pixels.
    EXPECT_EQ(result->colorSpace(), QColorSpace(QColorSpace::SRgb));
    const auto pixels = [](const QImage &image) {
        QImage plain = image.convertToFormat(QImage::Format_RGB32);
        plain.setColorSpace(QColorSpace());
        return plain;
    };
    EXPECT_EQ(pixels(result->copy(0, 0, region.width(), region.height())), pixels(first));
    EXPECT_EQ(pixels(result->copy(0, result->height() - region.height(), region.width(), region.height())),
              pixels(last));
}

// A window that fills the screen leaves the panel no room beside the
// region: it stands over the region's top, and without a compositing
// manager the screen's pixels hold it. Every step still joins, and the
// image holds none of the panel: above its foot the first view with the
// panel's place in one colour, below it the text as it scrolled in.
TEST_F(ScrollingCapture, APanelOverTheRegionIsNotInTheImage) {
    std::optional<QImage> result;
    services_.showResult = [&](const QImage &image, const std::optional<QString> &) { result = image; };
    QScreen *screen = QGuiApplication::primaryScreen();
    window_.setGeometry(screen->availableGeometry());
    ASSERT_TRUE(
        waitFor([&] { return window_.viewportOnScreen().height() > screen->availableGeometry().height() / 2; }));
    testing::settleScreen(); // drawn at its new size
    const QRect region = window_.viewportOnScreen();
    const QImage first = testScreen().grab(region);
    ScrollingSession *session = ScrollingSession::start(
        services_, screen, region.translated(-screen->geometry().topLeft()), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return session->frames() >= 1; }));
    const QRect panel = session->panel()->frameGeometry().intersected(region).translated(-region.topLeft());
    ASSERT_FALSE(panel.isEmpty()) << "the panel found room beside the region";
    for (int step = 0; step < 4; ++step) {
        const int before = window_.verticalScrollBar()->value();
        const int frames = session->frames();
        ASSERT_TRUE(wheelDown(region.center(), 2));
        ASSERT_TRUE(waitFor([&] { return window_.verticalScrollBar()->value() != before; }));
        // Its words change as it joins: each frame holds other words there.
        ASSERT_TRUE(waitFor([&] { return session->frames() > frames; })) << session->message().toStdString();
    }
    const QImage last = testScreen().grab(region);
    session->finish();
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    const QImage image = result->convertToFormat(QImage::Format_RGB32);
    const QImage top = first.convertToFormat(QImage::Format_RGB32);
    const QImage bottom = last.convertToFormat(QImage::Format_RGB32);
    ASSERT_GT(image.height(), region.height());
    int wrongTop = 0, otherFill = 0, wrongEnd = 0;
    const QRgb fill = image.pixel(panel.topLeft());
    for (int y = 0; y <= panel.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (panel.contains(x, y))
                otherFill += image.pixel(x, y) != fill;
            else
                wrongTop += image.pixel(x, y) != top.pixel(x, y);
        }
    // The last view below the panel's foot ends the image.
    for (int y = panel.bottom() + 1; y < region.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            wrongEnd += image.pixel(x, image.height() - region.height() + y) != bottom.pixel(x, y);
    EXPECT_EQ(wrongTop, 0);
    EXPECT_EQ(otherFill, 0);
    EXPECT_EQ(wrongEnd, 0);
}

TEST_F(ScrollingCapture, FinishIsRefusedWithoutFramesAndCancelEndsTheSession) {
    bool shown = false;
    services_.showResult = [&](const QImage &, const std::optional<QString> &) { shown = true; };
    QScreen *screen = QGuiApplication::primaryScreen();
    ScrollingSession *session =
        ScrollingSession::start(services_, screen, window_.viewportOnScreen().translated(-screen->geometry().topLeft()),
                                std::nullopt, std::nullopt,
                                /*automatic*/ true);
    // Automatic mode without another application to scroll pauses at once.
    EXPECT_TRUE(session->paused());
    session->finish();
    EXPECT_FALSE(session->finishing());
    QPointer<QWidget> panel = session->panel();
    session->cancel();
    EXPECT_EQ(ScrollingSession::active(), nullptr);
    EXPECT_TRUE(waitFor([&] { return panel.isNull(); }));
    EXPECT_FALSE(shown);
}

// The application's ordinary windows are out of the way while the capture
// runs, and come back where they were.
TEST_F(ScrollingCapture, HiddenWindowsComeBackWhereTheyWere) {
    QWidget ordinary;
    ordinary.setWindowTitle(QStringLiteral("Ordinary"));
    ordinary.setGeometry(860, 460, 300, 200);
    ordinary.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ordinary));
    ASSERT_TRUE(
        waitFor([&] { return ordinary.frameGeometry() != ordinary.geometry(); })); // framed by the window manager
    const QRect before = ordinary.frameGeometry();
    // A window the window manager does not manage, as the tray icon's (once
    // withdrawn it is not embedded in the tray again): it stays.
    QWidget unmanaged(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    unmanaged.setGeometry(1200, 10, 24, 24);
    unmanaged.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&unmanaged));
    // A minimised window shows nothing: it is left, and stays minimised.
    QWidget minimised;
    minimised.setWindowTitle(QStringLiteral("Minimised"));
    minimised.setGeometry(860, 100, 300, 200);
    minimised.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&minimised));
    minimised.showMinimized();
    ASSERT_TRUE(waitFor([&] { return minimised.isMinimized(); }));
    QScreen *screen = QGuiApplication::primaryScreen();
    ScrollingSession *session =
        ScrollingSession::start(services_, screen, window_.viewportOnScreen().translated(-screen->geometry().topLeft()),
                                std::nullopt, std::nullopt);
    EXPECT_FALSE(ordinary.isVisible());
    EXPECT_TRUE(unmanaged.isVisible());
    EXPECT_TRUE(minimised.isMinimized());
    session->cancel();
    ASSERT_TRUE(waitFor([&] { return ordinary.isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ordinary));
    tessaron::testing::waitUntil([&] { return ordinary.frameGeometry() == before; }, std::chrono::milliseconds(3000));
    EXPECT_EQ(ordinary.frameGeometry(), before);
    EXPECT_TRUE(minimised.isMinimized());
}

TEST_F(ScrollingCapture, TheDriverFindsTheWindowAtThePointAndScrollsIt) {
    const QRect region = window_.viewportOnScreen();
    AutomaticScrollDriver driver(testScreen(), QCoreApplication::applicationPid(), region, std::nullopt);
    bool found = false;
    for (const auto &surface : driver.readSurfaces())
        if (surface.bounds.contains(driver.point())) {
            found = surface.pid && *surface.pid == QCoreApplication::applicationPid();
            break;
        }
    EXPECT_TRUE(found);
    // Not the active application's window: refused without a step.
    driver.readFrontPID = [] { return std::optional<qint64>(1); };
    const int before = window_.verticalScrollBar()->value();
    EXPECT_EQ(driver.scroll([] { return true; }),
              AutomaticScrollTargetLock::message(AutomaticScrollTargetLock::Status::inactive));
    driver.readFrontPID = [] { return std::optional<qint64>(QCoreApplication::applicationPid()); };
    EXPECT_EQ(driver.scroll([] { return true; }), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return window_.verticalScrollBar()->value() > before; }));
}

// A program of our own making: each click moves `perClick` pixels (a
// fraction where a toolkit scales its click) until the content's end.
TEST(ScrollingDriver, AStepThatFallsShortOfItsClicksHasMetTheEnd) {
    struct Case {
        const char *name;
        double perClick;
        int end;                     // rows that can be scrolled in all
        std::vector<bool> metTheEnd; // after each step, as the next one is sent
    };
    const Case cases[] = {
        {"whole lines a click, far from the end", 45, 100'000, {false, false, false, false}},
        // Steps of 1, 3, 7 and then 10 clicks: at most twice as many as the last.
        {"the last step moves one line less than its clicks",
         45,
         45 + 135 + 315 + 450 - 15,
         {false, false, false, false, true}},
        {"a fractional click distance rounds without meeting the end", 53.3, 100'000, {false, false, false, false}},
        {"a step that moves nothing keeps the verdict of the last that moved",
         45,
         45 + 135 + 30,
         {false, false, false, true, true}},
    };
    const QRect region(100, 100, 400, 600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AutomaticScrollDriver driver(testScreen(), 42, region, std::nullopt);
        driver.readFrontPID = [] { return std::optional<qint64>(42); };
        driver.readSurfaces = [&] {
            return std::vector<AutomaticScrollDriver::Surface>{{7, 42, region.adjusted(-10, -10, 10, 10), 0}};
        };
        double scrolled = 0;
        driver.postWheel = [&](const QPoint &, int clicks, Qt::KeyboardModifiers) {
            scrolled = std::min(double(c.end), scrolled + clicks * c.perClick);
            return true;
        };
        for (std::size_t k = 0; k < c.metTheEnd.size(); ++k) {
            driver.noteProgress(600 + int(std::lround(scrolled)), 600);
            EXPECT_EQ(driver.metTheEnd(), c.metTheEnd[k]) << "before step " << k + 1;
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
        }
    }
}

TEST(ScrollingResult, WindowAndPinSizes) {
    EXPECT_EQ(ScrollingResultWindow::contentSize(QSize(1280, 775)), QSize(760, 715));
    EXPECT_EQ(ScrollingResultWindow::contentSize(QSize(700, 500)), QSize(640, 440));
    EXPECT_EQ(ScrollingResultWindow::contentSize(std::nullopt), QSize(760, 720));
    EXPECT_EQ(ScrollingResultWindow::pinSize(QSize(390, 12'000)), QSize(16, 500));
    EXPECT_EQ(ScrollingResultWindow::pinSize(QSize(300, 200)), QSize(300, 200));
    EXPECT_EQ(ScrollingResultWindow::pinSize(QSize(0, 200)), QSize(0, 0));
}

} // namespace
} // namespace tessaron
