#include "core/continuation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QUnhandledException>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace tessaron::core;

namespace {

// Processes events until `done` holds (generous bound: CI machines are slow).
template <typename P> bool waitUntil(P done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// A promise finished from a thread of its own, when the test says so.
struct Remote {
    QPromise<int> promise;
    std::optional<std::thread> thread;
    Remote() { promise.start(); }
    QFuture<int> future() { return promise.future(); }
    void finishWith(int value) {
        thread.emplace([this, value] {
            promise.addResult(value);
            promise.finish();
        });
        thread->join();
    }
};

} // namespace

TEST(Continuation, RunsOnTheOwnersThreadWithTheValue) {
    QObject owner;
    Remote remote;
    std::atomic<QThread *> ranOn{nullptr};
    QFuture<QString> result = then(remote.future(), &owner, [&](int value) {
        ranOn = QThread::currentThread();
        return QString::number(value * 2);
    });
    remote.finishWith(21);
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_EQ(ranOn.load(), owner.thread());
    EXPECT_FALSE(result.isCanceled());
    EXPECT_EQ(result.result(), QStringLiteral("42"));
}

TEST(Continuation, IsDroppedWhenTheOwnerIsGoneBeforeTheFutureEnds) {
    // Also when the owner goes after the future ended but before the queued
    // continuation ran: both leave a cancelled result and never call back.
    for (const bool finishFirst : {false, true}) {
        SCOPED_TRACE(finishFirst ? "owner gone with the continuation queued" : "owner gone before the end");
        auto owner = std::make_unique<QObject>();
        Remote remote;
        bool called = false;
        QFuture<void> result = then(remote.future(), owner.get(), [&](int) { called = true; });
        if (finishFirst) remote.finishWith(1);
        owner.reset();
        if (!finishFirst) remote.finishWith(1);
        ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(called);
        EXPECT_TRUE(result.isCanceled());
    }
}

TEST(Continuation, RunsAtOnceForAFinishedFutureAndChains) {
    QObject owner;
    QFuture<int> first = then(QtFuture::makeReadyFuture(5), &owner, [](int v) { return v + 1; });
    ASSERT_TRUE(first.isFinished()); // as Qt's own: no trip through the event loop
    EXPECT_EQ(first.result(), 6);
    QFuture<int> second = then(first, &owner, [](QFuture<int> f) { return f.result() * 10; });
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result(), 60);
}

TEST(Continuation, PassesExceptionsAndCancellationOn) {
    QObject owner;
    // A continuation taking the value is skipped and the exception passes on.
    bool called = false;
    auto failed = QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(std::runtime_error("disk full")));
    QFuture<int> skipped = then(failed, &owner, [&](int v) {
        called = true;
        return v;
    });
    ASSERT_TRUE(waitUntil([&] { return skipped.isFinished(); }));
    EXPECT_FALSE(called);
    EXPECT_THROW(skipped.waitForFinished(), std::runtime_error);

    // One taking the future sees the exception itself.
    QFuture<QString> seen = then(failed, &owner, [](QFuture<int> f) {
        try {
            f.waitForFinished();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    });
    ASSERT_TRUE(waitUntil([&] { return seen.isFinished(); }));
    EXPECT_EQ(seen.result(), QStringLiteral("disk full"));

    // What the continuation throws ends its own future.
    QFuture<void> thrown = then(QtFuture::makeReadyFuture(1), &owner, [](int) { throw std::logic_error("bad"); });
    ASSERT_TRUE(waitUntil([&] { return thrown.isFinished(); }));
    EXPECT_THROW(thrown.waitForFinished(), std::logic_error);

    // A cancelled parent cancels the result without calling back.
    QPromise<int> promise;
    promise.start();
    QFuture<void> cancelled = then(promise.future(), &owner, [&](int) { called = true; });
    promise.future().cancel();
    promise.finish();
    ASSERT_TRUE(waitUntil([&] { return cancelled.isFinished(); }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(cancelled.isCanceled());
}

TEST(Continuation, RunsOnTheThreadOfAnOwnerOutsideTheMainThread) {
    QThread worker;
    worker.start();
    auto *owner = new QObject;
    owner->moveToThread(&worker);
    Remote remote;
    std::atomic<QThread *> ranOn{nullptr};
    QFuture<void> result = then(remote.future(), owner, [&](int) { ranOn = QThread::currentThread(); });
    remote.finishWith(3);
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_EQ(ranOn.load(), &worker);
    QMetaObject::invokeMethod(
        owner, [owner] { delete owner; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

TEST(Continuation, FailureHandlersChainAfterTheFutureOnTheSameTerms) {
    QObject owner;
    auto failed = [] {
        return QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(std::runtime_error("no network")));
    };
    QString reported;
    QFuture<int> handled =
        failed() | then(&owner, [](int v) { return v + 1; }) | onFailed(&owner, [&](const std::runtime_error &e) {
            reported = QString::fromUtf8(e.what());
            return -1;
        });
    ASSERT_TRUE(waitUntil([&] { return handled.isFinished(); }));
    EXPECT_EQ(handled.result(), -1);
    EXPECT_EQ(reported, QStringLiteral("no network"));

    QFuture<int> passed = QtFuture::makeReadyFuture(1) | onFailed(&owner, [] { return -1; });
    ASSERT_TRUE(waitUntil([&] { return passed.isFinished(); }));
    EXPECT_EQ(passed.result(), 1);

    auto gone = std::make_unique<QObject>();
    QPromise<int> promise;
    promise.start();
    bool called = false;
    QFuture<int> dropped = promise.future() | onFailed(gone.get(), [&] {
                               called = true;
                               return 0;
                           });
    gone.reset();
    promise.setException(std::make_exception_ptr(std::runtime_error("late")));
    promise.finish();
    ASSERT_TRUE(waitUntil([&] { return dropped.isFinished(); }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(dropped.isCanceled());
}

TEST(Continuation, CancellationHandlersRunOnlyForACancelledFuture) {
    QObject owner;
    QPromise<void> promise;
    promise.start();
    std::atomic<QThread *> ranOn{nullptr};
    QFuture<void> handled = promise.future() | onCanceled(&owner, [&] { ranOn = QThread::currentThread(); });
    std::thread([&] {
        promise.future().cancel();
        promise.finish();
    }).join();
    ASSERT_TRUE(waitUntil([&] { return handled.isFinished(); }));
    EXPECT_EQ(ranOn.load(), owner.thread());
    EXPECT_FALSE(handled.isCanceled());

    bool called = false;
    QFuture<int> passed = QtFuture::makeReadyFuture(4) | onCanceled(&owner, [&] {
                              called = true;
                              return 0;
                          });
    ASSERT_TRUE(waitUntil([&] { return passed.isFinished(); }));
    EXPECT_EQ(passed.result(), 4);
    auto failed = QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(std::runtime_error("x")));
    QFuture<int> failing = failed | onCanceled(&owner, [&] {
                               called = true;
                               return 0;
                           });
    ASSERT_TRUE(waitUntil([&] { return failing.isFinished(); }));
    EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
    EXPECT_FALSE(called);
}

namespace {
// A future that ends as QtConcurrent's do on their thread, in two steps:
// marked finished, then its continuation run.
struct EndsInTwoSteps : QFutureInterface<int> {
    using QFutureInterfaceBase::runContinuation;
};
} // namespace

// Attached in between those two steps, a continuation of Qt's 6.4 ran a
// second time on the producer's thread, its promise gone: a crash there.
TEST(Continuation, AttachedAsTheFutureEndsElsewhereRunsOnce) {
    enum class Step { then, onFailed, onCanceled };
    enum class End { value, error, cancel };
    QThread worker;
    worker.start();
    auto *remoteOwner = new QObject;
    remoteOwner->moveToThread(&worker);
    for (const Step step : {Step::then, Step::onFailed, Step::onCanceled})
        for (const End end : {End::value, End::error, End::cancel})
            for (const bool ownerOnWorker : {false, true}) {
                SCOPED_TRACE(testing::Message() << "step " << int(step) << ", end " << int(end)
                                                << (ownerOnWorker ? ", owner on a worker" : ""));
                QObject localOwner;
                QObject *owner = ownerOnWorker ? remoteOwner : &localOwner;
                EndsInTwoSteps producer;
                producer.reportStarted();
                std::latch marked(1), attached(1);
                std::thread ending([&] {
                    if (end == End::value) producer.reportResult(7);
                    if (end == End::error)
                        producer.reportException(QUnhandledException(std::make_exception_ptr(std::runtime_error("x"))));
                    if (end == End::cancel) producer.cancel();
                    producer.QFutureInterfaceBase::reportFinished();
                    marked.count_down();
                    attached.wait();
                    producer.runContinuation();
                });
                marked.wait();
                std::atomic<int> calls{0};
                QFuture<int> result;
                switch (step) {
                case Step::then:
                    result = then(producer.future(), owner, [&](int v) {
                        ++calls;
                        return v + 1;
                    });
                    break;
                case Step::onFailed:
                    result = producer.future() | onFailed(owner, [&] {
                                 ++calls;
                                 return -1;
                             });
                    break;
                case Step::onCanceled:
                    result = producer.future() | onCanceled(owner, [&] {
                                 ++calls;
                                 return -2;
                             });
                    break;
                }
                attached.count_down();
                ending.join();
                ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
                QCoreApplication::processEvents();
                // What each step makes of each end, as Qt's own would.
                const bool called = (step == Step::then && end == End::value) ||
                                    (step == Step::onFailed && end == End::error) ||
                                    (step == Step::onCanceled && end == End::cancel);
                EXPECT_EQ(calls.load(), called ? 1 : 0);
                const bool failed = end == End::error && step != Step::onFailed;
                const bool cancelled = end == End::cancel && step != Step::onCanceled;
                if (failed) {
                    EXPECT_ANY_THROW(result.waitForFinished());
                } else if (cancelled) {
                    EXPECT_TRUE(result.isCanceled());
                } else {
                    ASSERT_EQ(result.resultCount(), 1);
                    EXPECT_EQ(result.result(), step == Step::then   ? 8
                                               : end == End::error  ? -1
                                               : end == End::cancel ? -2
                                                                    : 7);
                }
            }
    QMetaObject::invokeMethod(
        remoteOwner, [remoteOwner] { delete remoteOwner; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

// Qt keeps one continuation per future; every waiter of a shared one must still see its end.
TEST(SharedFuture, EveryWaiterSeesTheEnd) {
    enum class End { value, error, cancel };
    for (const End end : {End::value, End::error, End::cancel}) {
        SCOPED_TRACE(int(end));
        QPromise<int> promise;
        promise.start();
        const SharedFuture<int> shared(promise.future());
        QObject owner;
        int seen = 0;
        const auto watch = [&](QFuture<int> waiter) {
            return then(waiter, &owner, [&](QFuture<int> done) {
                if (end == End::value) {
                    EXPECT_EQ(done.result(), 7);
                } else if (end == End::error) {
                    EXPECT_THROW(done.waitForFinished(), std::runtime_error);
                }
                ++seen;
            });
        };
        QFuture<void> first = watch(shared.wait());
        QFuture<void> second = watch(shared.wait());
        QFuture<int> third = shared.wait();
        if (end == End::value) promise.addResult(7);
        if (end == End::error) promise.setException(std::make_exception_ptr(std::runtime_error("failed")));
        if (end == End::cancel) promise.future().cancel();
        promise.finish();
        const int expected = end == End::cancel ? 0 : 2;
        ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished() && third.isFinished(); }));
        EXPECT_EQ(seen, expected);
        // Qt reports a failed future as cancelled too: the failure is what tells them apart.
        if (end == End::error) {
            EXPECT_THROW(third.waitForFinished(), std::runtime_error);
        }
        EXPECT_EQ(third.isCanceled(), end != End::value);
        // A waiter arriving after the end gets it at once.
        QFuture<int> late = shared.wait();
        EXPECT_TRUE(late.isFinished());
        EXPECT_EQ(late.isCanceled(), end != End::value);
        if (end == End::value) {
            EXPECT_EQ(late.result(), 7);
        }
    }
}
