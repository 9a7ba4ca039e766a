// The services around a capture session: the countdown, the screen-change
// notice and the rectangle detection, each without a display server.
#include "capture/session/delayed_capture.h"
#include "capture/session/display_snapshot.h"
#include "capture/session/rectangle_detection.h"
#include "capture/snip_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// --- Countdown ---

TEST(CaptureDelayTimer, TicksEverySecondOnceThenFinishesAfterTheZero) {
    CaptureDelayTimer timer;
    double clock = 100;
    timer.now = [&clock] { return clock; };
    std::vector<int> ticks;
    std::vector<double> finishedAt;
    timer.start(
        3, [&](int n) { ticks.push_back(n); }, [&] { finishedAt.push_back(clock); });
    EXPECT_EQ(ticks, std::vector<int>{3});
    for (int i = 0; i < 40; ++i) {
        clock += 0.1;
        timer.poll();
    }
    EXPECT_EQ(ticks, (std::vector<int>{3, 2, 1, 0}));
    ASSERT_EQ(finishedAt.size(), 1u);
    EXPECT_NEAR(finishedAt.front(), 103.2, 0.11); // 0.12 s after the 0, at the next look
    EXPECT_FALSE(timer.running());

    // A cancel in the pause before the finish prevents it.
    ticks.clear();
    finishedAt.clear();
    timer.start(
        3, [&](int n) { ticks.push_back(n); }, [&] { finishedAt.push_back(clock); });
    clock += 3.0;
    timer.poll(); // the 0
    timer.cancel();
    clock += 1;
    timer.poll();
    EXPECT_EQ(ticks, (std::vector<int>{3, 0}));
    EXPECT_TRUE(finishedAt.empty());
}

TEST(DelayedCapture, OnlyThreeFiveAndTenCountDownAndEveryStartCancels) {
    int finished = 0;
    DelayedCapture delayed([&finished] { ++finished; });
    for (int seconds : {0, 4, -3, 11}) {
        delayed.start(seconds);
        EXPECT_FALSE(delayed.isRunning()) << seconds;
    }
    delayed.start(5);
    EXPECT_TRUE(delayed.isRunning());
    delayed.start(4); // cancels the running one and starts nothing
    EXPECT_FALSE(delayed.isRunning());
    delayed.start(3);
    ASSERT_TRUE(delayed.isRunning());
    delayed.cancel();
    delayed.cancel(); // idempotent
    EXPECT_FALSE(delayed.isRunning());
    EXPECT_EQ(finished, 0);

    // Left to end, it opens the capture it was made with, once.
    double clock = 0;
    delayed.timer().now = [&clock] { return clock; };
    delayed.start(3);
    for (int i = 0; i < 40; ++i) {
        clock += 0.1;
        delayed.timer().poll();
    }
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(delayed.isRunning());

    // One that ends while it counts down takes its panel along.
    QPointer<QWidget> panel;
    {
        DelayedCapture ending([] {});
        ending.start(3);
        ASSERT_TRUE(ending.isRunning());
        panel = ending.panel();
        ASSERT_FALSE(panel.isNull());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
}

TEST(SnipSession, ProposesATimestampedPngName) {
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 2));
    EXPECT_EQ(SnipSession::proposedFileName(at), QStringLiteral("tessaron-20260307-090502.png"));
}

// --- Screen changes ---

// A listener hears each change while its context lives, and nothing after.
TEST(DisplayChanges, AListenerHearsEachChangeWhileItsContextLives) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) GTEST_SKIP() << "no screen";
    int heard = 0;
    {
        QObject session;
        onDisplaysChanged(&session, [&heard] { ++heard; });
        emit screen->geometryChanged(screen->geometry());
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 1; }));
    }
    int later = 0;
    QObject next;
    onDisplaysChanged(&next, [&later] { ++later; });
    emit screen->geometryChanged(screen->geometry());
    ASSERT_TRUE(QTest::qWaitFor([&] { return later == 1; }));
    EXPECT_EQ(heard, 1);
}

// --- Rectangle detection ---

QImage greyImage(int w, int h, int fill) {
    QImage image(w, h, QImage::Format_Grayscale8);
    image.fill(fill);
    return image;
}

TEST(RectangleDetection, FindsPanelsSmallestFirstAndNothingInAFlatImage) {
    QImage screen(1280, 800, QImage::Format_RGB32);
    screen.fill(QColor(40, 44, 52));
    QPainter p(&screen);
    p.fillRect(100, 100, 600, 400, QColor(230, 230, 230)); // a window-like panel
    p.fillRect(150, 180, 300, 150, QColor(70, 120, 200));  // a card inside it
    p.fillRect(900, 500, 250, 200, QColor(200, 80, 60));   // another panel
    p.end();
    const std::vector<QRectF> found = detectRectangles(screen, 1280, 800);
    auto near = [](const QRectF &a, const QRectF &b) {
        return std::abs(a.left() - b.left()) <= 2 && std::abs(a.top() - b.top()) <= 2 &&
               std::abs(a.right() - b.right()) <= 2 && std::abs(a.bottom() - b.bottom()) <= 2;
    };
    for (const QRectF &expected : {QRectF(100, 100, 600, 400), QRectF(150, 180, 300, 150), QRectF(900, 500, 250, 200)})
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const QRectF &r) { return near(r, expected); }))
            << expected.x() << "," << expected.y();
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_LE(found[i - 1].width() * found[i - 1].height(), found[i].width() * found[i].height());

    QImage flat(640, 480, QImage::Format_RGB32);
    flat.fill(Qt::white);
    EXPECT_TRUE(detectRectangles(flat, 640, 480).empty());
    EXPECT_TRUE(detectRectangles(screen, 1.4, 800).empty()); // rounds to less than 2
    EXPECT_TRUE(detectRectangles(QImage(), 640, 480).empty());
}

TEST(RectangleDetection, EdgesMoveOntoTheStrongestNearbyEdgeOnlyWhenItIsClear) {
    // A bright block whose left edge lies 5 columns left of the proposal.
    QImage grey = greyImage(400, 300, 20);
    QPainter(&grey).fillRect(95, 100, 205, 120, QColor(200, 200, 200));
    const QRectF refined = refineEdges(grey, QRectF(100, 100, 200, 120));
    EXPECT_EQ(refined, QRectF(95, 100, 205, 120));
    // A faint edge (difference below 8) does not move it.
    QImage faint = greyImage(400, 300, 20);
    QPainter(&faint).fillRect(95, 100, 205, 120, QColor(26, 26, 26));
    EXPECT_EQ(refineEdges(faint, QRectF(100, 100, 200, 120)), QRectF(100, 100, 200, 120));
}

TEST(RectangleDetection, SizeLimitsAndNestedNearDuplicates) {
    const QImage grey = greyImage(1000, 800, 0);
    const std::vector<QRectF> kept = refineRectangles(
        grey, {{10, 10, 99, 200}, {10, 10, 200, 69}, {500, 500, 100, 70}, {0, 0, 950, 720}}); // last: >= 85 %
    EXPECT_EQ(kept, std::vector<QRectF>{QRectF(500, 500, 100, 70)});

    struct Case {
        QRectF inner;
        bool survives;
    } cases[] = {
        {{110, 110, 140, 140}, true},  // narrower and lower than 75 %
        {{110, 110, 160, 140}, false}, // 80 % as wide
        {{110, 110, 140, 160}, false}, // 80 % as high
        {{98, 98, 180, 180}, false},   // 2 points outside: within the margin
        {{96, 110, 180, 140}, true},   // 4 points outside
        {{120, 120, 190, 190}, true},  // too close in area (ratio below 1.15)
    };
    for (const Case &c : cases) {
        const QRectF outer(100, 100, 200, 200);
        const std::vector<QRectF> result = dropNestedDuplicates({outer, c.inner});
        const bool survived = std::find(result.begin(), result.end(), c.inner) != result.end();
        EXPECT_EQ(survived, c.survives) << c.inner.width() << "x" << c.inner.height();
        EXPECT_NE(std::find(result.begin(), result.end(), outer), result.end());
    }
}

} // namespace
} // namespace tessaron
