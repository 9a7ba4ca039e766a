#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tessaron::core {

// Runs submitted work one item at a time, strictly in submission order, on
// one thread of its own. An "actor" keeps its state touched only from its queue.
//
// Every queue still alive when the application object ends finishes what it
// holds first, while what that work uses still exists: after main returns,
// statics are being destroyed, and Qt's global pool is gone with the
// application object. Work in flight on that pool may still hand results to
// a queue, so the pool is waited for too, jobs that lent their thread while
// they wait (PoolWait) included. See applicationEnding().
class SerialQueue {
  public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue(); // runs what is queued, then stops the thread

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return label_; }

    template <typename F> auto async(F &&work) -> QFuture<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start(); // started before anyone can wait on the future
        enqueue([promise, work = std::forward<F>(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    promise->addResult(work());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Runs `work` on the queue and waits for it (never call from the queue
    // itself). The wait is the standard library's: a Qt future's wait asks
    // Qt's global pool, which no longer exists while the application ends.
    template <typename F> auto sync(F &&work) -> std::invoke_result_t<F> {
        std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(work));
        auto result = task.get_future();
        enqueue([&task] { task(); });
        return result.get();
    }

    // Waits until everything submitted so far has run.
    void waitForIdle();
    bool idle() const;
    bool isCurrent() const; // true on the queue's own thread

  private:
    void enqueue(std::function<void()> task);
    void run();

    QString label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Posts `work` to the main (GUI) thread's event loop; runs it at once when
// already on the main thread and `runInlineOnMain` is set. Without an
// application object it runs at once, except on another thread once the
// application object has ended: there is no main thread's loop to run it then.
void runOnMainThread(std::function<void()> work, bool runInlineOnMain = false);
bool isMainThread();

// The application object's end, as background work sees it. As it ends, the
// work still running (queues, the global pool) is waited for a few seconds at
// most; then such work is asked to stop and waited for a few seconds more;
// only then does the application object go, and with it, after main, the
// statics that work uses.
//
// True from the start of that wait: start no new background work.
bool applicationEnding();
// True once the wait has run out, and once the application object is gone:
// work still running stops where it can, and the result it hands in is not
// applied. What it was doing is left as interrupted, for the next launch.
bool applicationStoppedWaiting();

} // namespace tessaron::core
