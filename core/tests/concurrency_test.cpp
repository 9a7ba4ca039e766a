#include "core/leaf_pool.h"
#include "core/notification_center.h"
#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tessaron::core;

namespace {
bool waitFor(const std::atomic<bool> &flag) {
    QElapsedTimer clock;
    clock.start();
    while (!flag.load() && clock.elapsed() < 30000) QThread::msleep(5);
    return flag.load();
}
} // namespace

// With every thread of the global pool taken by jobs that wait (one thread
// here, as on a one-core machine), work queued behind them still runs while
// they hold a PoolWait: Qt's painting queues its pieces there and waits.
TEST(PoolWait, WorkQueuedBehindWaitingJobsStillRuns) {
    QThreadPool &pool = *QThreadPool::globalInstance();
    const int before = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    std::atomic<bool> waiting{false}, release{false}, ranBehind{false};
    QFuture<void> waiter = QtConcurrent::run([&] {
        PoolWait outer;
        PoolWait inner; // a wait inside a wait lends no second thread
        waiting = true;
        while (!release.load()) QThread::msleep(2);
    });
    ASSERT_TRUE(waitFor(waiting));
    QFuture<void> behind = QtConcurrent::run([&] { ranBehind = true; });
    EXPECT_TRUE(waitFor(ranBehind)) << "the queued job waited for the waiting one";
    release = true;
    waiter.waitForFinished();
    behind.waitForFinished();
    pool.waitForDone();
    EXPECT_EQ(pool.activeThreadCount(), 0);
    EXPECT_EQ(pool.maxThreadCount(), 1);

    // Off the pool it lends nothing.
    {
        PoolWait elsewhere;
        EXPECT_EQ(pool.maxThreadCount(), 1);
    }
    EXPECT_EQ(pool.activeThreadCount(), 0);
    pool.setMaxThreadCount(before);
}

TEST(SerialQueue, RunsWorkOneAtATimeInOrder) {
    SerialQueue queue(QStringLiteral("test.queue"));
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    QList<QFuture<void>> futures;
    for (int i = 0; i < 50; ++i) {
        futures << queue.async([&, i] {
            if (++running > 1) overlapped = true;
            order.push_back(i);
            --running;
        });
    }
    queue.waitForIdle();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, KeepsOrderWhenSubmittersRaceAndPassesExceptionsOn) {
    SerialQueue queue(QStringLiteral("test.order"));
    std::vector<int> order;
    // Each submitter's own items must stay in its order even while the
    // worker is idle between bursts.
    std::vector<std::thread> submitters;
    std::mutex submitMutex;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::lock_guard lock(submitMutex);
                queue.async([&order, t, i] { order.push_back(t * 1000 + i); });
                if (i % 50 == 0) std::this_thread::yield();
            }
        });
    for (auto &s : submitters) s.join();
    queue.waitForIdle();
    ASSERT_EQ(order.size(), 800u);
    std::vector<int> last(4, -1);
    for (int v : order) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
    auto failing = queue.async([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
}

// Work still running when the application ends ends while the application
// exists, and the program ends normally: a queue kept for the life of the
// process, busy (a quit signal at launch, while the notes are still being
// scanned) and waiting on a second queue; a job of the pool that lent its
// thread while it waits on a helper program, its result handed to a queue
// after the end began; one that ends only when asked to stop.
TEST(SerialQueue, WorkStillQueuedWhenTheApplicationEndsFinishesFirst) {
    for (const char *mode : {"", "lent", "stops"}) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(run));
            QProcess probe;
            probe.start(QStringLiteral(QUEUE_EXIT_PROBE),
                        *mode ? QStringList{QString::fromLatin1(mode)} : QStringList{});
            ASSERT_TRUE(probe.waitForFinished(60000));
            EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(probe.exitCode(), 0);
            EXPECT_EQ(probe.readAllStandardOutput(), QByteArray("ended with the application\n"));
        }
    }
}

TEST(MainThread, PostedWorkRunsOnTheMainThread) {
    QThread *mainThread = QThread::currentThread();
    QThread *ranOn = nullptr;
    SerialQueue queue(QStringLiteral("test.poster"));
    queue.sync([&] { runOnMainThread([&] { ranOn = QThread::currentThread(); }); });
    QElapsedTimer clock;
    clock.start();
    while (!ranOn && clock.elapsed() < 30000) QCoreApplication::processEvents();
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_TRUE(isMainThread());
}

TEST(NotificationCenter, DeliversByNameOnThePostersThreadUntilRemoved) {
    NotificationCenter center;
    QStringList seen;
    QThread *deliveredOn = nullptr;
    auto token = center.addObserver(QStringLiteral("Tessaron.libraryChanged"),
                                    [&](const QString &name, const QVariantMap &info) {
                                        seen << name + QLatin1Char(':') + info.value(QStringLiteral("id")).toString();
                                        deliveredOn = QThread::currentThread();
                                    });
    int everything = 0;
    auto all = center.addObserver(QString(), [&](const QString &, const QVariantMap &) { ++everything; });

    center.post(QStringLiteral("Tessaron.libraryChanged"), {{QStringLiteral("id"), QStringLiteral("A")}});
    center.post(QStringLiteral("Tessaron.other"));
    SerialQueue queue(QStringLiteral("test.notify"));
    QThread *worker = queue.sync([&] {
        center.post(QStringLiteral("Tessaron.libraryChanged"), {{QStringLiteral("id"), QStringLiteral("B")}});
        return QThread::currentThread();
    });
    EXPECT_EQ(deliveredOn, worker);
    center.removeObserver(token);
    center.post(QStringLiteral("Tessaron.libraryChanged"));
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("Tessaron.libraryChanged:A"), QStringLiteral("Tessaron.libraryChanged:B")}));
    EXPECT_EQ(everything, 4);
    center.removeObserver(all);
}

TEST(NotificationCenter, ObserverMayRemoveItselfOrOthersWhileHandling) {
    NotificationCenter center;
    int first = 0, second = 0;
    NotificationCenter::Token secondToken = 0;
    NotificationCenter::Token firstToken =
        center.addObserver(QStringLiteral("n"), [&](const QString &, const QVariantMap &) {
            ++first;
            center.removeObserver(firstToken);
            center.removeObserver(secondToken);
        });
    secondToken = center.addObserver(QStringLiteral("n"), [&](const QString &, const QVariantMap &) { ++second; });
    center.post(QStringLiteral("n"));
    center.post(QStringLiteral("n"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    {
        ObserverToken scoped(
            center, center.addObserver(QStringLiteral("n"), [&](const QString &, const QVariantMap &) { ++second; }));
        center.post(QStringLiteral("n"));
    }
    center.post(QStringLiteral("n"));
    EXPECT_EQ(second, 1);
}

TEST(NotificationCenter, RemovalWaitsForADeliveryOnAnotherThread) {
    // What the handler uses may be freed as soon as removal returns.
    NotificationCenter center;
    std::atomic<bool> inside{false}, finished{false};
    auto state = std::make_unique<int>(0);
    int *observed = state.get();
    const auto token = center.addObserver(QStringLiteral("n"), [&, observed](const QString &, const QVariantMap &) {
        inside = true;
        QThread::msleep(100); // a slow handler widens the window a removal must not slip through
        ++*observed;
        finished = true;
    });
    std::thread poster([&] { center.post(QStringLiteral("n")); });
    while (!inside) QThread::yieldCurrentThread();
    center.removeObserver(token);
    EXPECT_TRUE(finished);
    state.reset();
    poster.join();
    center.post(QStringLiteral("n")); // removed: no call into freed state
}
