// The services around a capture session: the countdown, the display cache
// and the rectangle detection, each without a display server.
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
#include <QPromise>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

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
    DelayedCapture delayed;
    int finished = 0;
    delayed.setFinishAction([&finished] { ++finished; });
    for (int seconds : {0, 4, -3, 11}) {
        delayed.start(seconds, [] {});
        EXPECT_FALSE(delayed.isRunning()) << seconds;
    }
    delayed.start(5, [] {});
    EXPECT_TRUE(delayed.isRunning());
    delayed.start(4, [] {}); // cancels the running one and starts nothing
    EXPECT_FALSE(delayed.isRunning());
    delayed.start(3, [] {});
    ASSERT_TRUE(delayed.isRunning());
    delayed.cancel();
    delayed.cancel(); // idempotent
    EXPECT_FALSE(delayed.isRunning());
    EXPECT_EQ(finished, 0);

    // One that ends while it counts down takes its panel along.
    QPointer<QWidget> panel;
    {
        DelayedCapture ending;
        ending.start(3, [] {});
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

// --- Display cache ---

struct ControlledLoads {
    std::vector<std::shared_ptr<QPromise<DisplaySnapshotCache::Map>>> promises;
    DisplaySnapshotCache::Loader loader() {
        return [this] {
            auto promise = std::make_shared<QPromise<DisplaySnapshotCache::Map>>();
            promise->start();
            promises.push_back(promise);
            return promise->future();
        };
    }
    void succeed(size_t i, DisplaySnapshotCache::Map map) {
        promises[i]->addResult(std::move(map));
        promises[i]->finish();
        QCoreApplication::sendPostedEvents(); // continuations on the main thread, whether posted or run at once
    }
    void fail(size_t i) {
        promises[i]->setException(std::make_exception_ptr(std::runtime_error("no displays")));
        promises[i]->finish();
        QCoreApplication::sendPostedEvents();
    }
};

const CaptureDisplay kFirst{QStringLiteral("DP-1"), QRect(0, 0, 2560, 1440), 2};

TEST(DisplaySnapshotCache, MissesShareOneLoadAndInvalidationAnswersNone) {
    ControlledLoads loads;
    DisplaySnapshotCache cache(loads.loader());
    std::vector<std::optional<CaptureDisplay>> answers;
    auto collect = [&answers](std::optional<CaptureDisplay> d) { answers.push_back(d); };

    cache.display(QStringLiteral("DP-1"), collect);
    cache.display(QStringLiteral("DP-1"), collect);
    ASSERT_EQ(loads.promises.size(), 1u);
    loads.succeed(0, {{kFirst.id, kFirst}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], kFirst);
    EXPECT_EQ(answers[1], kFirst);
    cache.display(QStringLiteral("DP-1"), collect); // cached: no load
    EXPECT_EQ(loads.promises.size(), 1u);

    // A display the load does not list: none, although the map was replaced.
    cache.display(QStringLiteral("HDMI-1"), collect);
    loads.succeed(1, {{QStringLiteral("DP-2"), kFirst}});
    EXPECT_EQ(answers.back(), std::nullopt);
    EXPECT_EQ(cache.values().count(QStringLiteral("DP-2")), 1u);

    // Invalidated while loading: the waiter gets none, the late result is dropped.
    answers.clear();
    cache.display(QStringLiteral("DP-1"), collect);
    cache.invalidate();
    EXPECT_EQ(answers, std::vector<std::optional<CaptureDisplay>>{std::nullopt});
    EXPECT_FALSE(cache.loading());
    loads.succeed(2, {{kFirst.id, kFirst}});
    EXPECT_TRUE(cache.values().empty());
    EXPECT_EQ(answers.size(), 1u);
}

TEST(DisplaySnapshotCache, AFailedLoadKeepsTheValuesAndTheNextMissLoadsAgain) {
    ControlledLoads loads;
    DisplaySnapshotCache cache(loads.loader());
    std::optional<CaptureDisplay> last = kFirst;
    cache.display(QStringLiteral("DP-1"), [&last](std::optional<CaptureDisplay> d) { last = d; });
    loads.fail(0);
    EXPECT_EQ(last, std::nullopt);
    EXPECT_FALSE(cache.loading());
    cache.display(QStringLiteral("DP-1"), [&last](std::optional<CaptureDisplay> d) { last = d; });
    EXPECT_EQ(loads.promises.size(), 2u);
    loads.succeed(1, {{kFirst.id, kFirst}});
    EXPECT_EQ(last, kFirst);
}

// The application's cache, handed to the monitoring: prewarmed at once, and
// after a screen change emptied and prewarmed again before a session hears of it.
TEST(DisplaySnapshotCache, MonitoringKeepsTheHandedCacheFreshAcrossAScreenChange) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) GTEST_SKIP() << "no screen";
    // Kept to the end: the monitoring holds the cache for the application's life.
    static ControlledLoads loads;
    static DisplaySnapshotCache cache(loads.loader());
    startDisplayMonitoring(cache);
    ASSERT_EQ(loads.promises.size(), 1u);
    loads.succeed(0, {{screen->name(), kFirst}});
    EXPECT_EQ(cache.values().size(), 1u);

    int heard = 0;
    bool emptiedAndLoading = false;
    {
        QObject session;
        onDisplaysChanged(&session, [&] {
            ++heard;
            emptiedAndLoading = cache.values().empty() && cache.loading();
        });
        emit screen->geometryChanged(screen->geometry());
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 1; }));
        EXPECT_TRUE(emptiedAndLoading);
        EXPECT_EQ(loads.promises.size(), 2u);
        loads.succeed(1, {{screen->name(), kFirst}});
    }
    // A session gone hears nothing more; the cache is refilled again.
    emit screen->geometryChanged(screen->geometry());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.promises.size() == 3u; }));
    EXPECT_EQ(heard, 1);
    loads.succeed(2, {});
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
