#include "core/serial_queue.h"

#include "core/leaf_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace tessaron::core {

namespace {

// The queues alive now, finished when the application object ends. Never
// destroyed: a queue that is a static may end after every other static.
struct LiveQueues {
    std::mutex lock;
    std::vector<SerialQueue *> queues;
    bool finishAdded = false;
    std::condition_variable wentIdle;
    // Counts every task handed to any queue: a quiet look that saw it change
    // may have missed work passing from the pool to a queue and back.
    std::atomic<std::uint64_t> handedIn{0};
    std::atomic<bool> ending{false};
    std::atomic<bool> stoppedWaiting{false};
    std::atomic<bool> ended{false};
    std::atomic<std::thread::id> endedOn{};
};

LiveQueues &live() {
    static auto *queues = new LiveQueues;
    return *queues;
}

void finishBackgroundWork();

// Qt runs a post routine once: every application object gets it anew.
void addFinish() {
    LiveQueues &all = live();
    std::lock_guard lock(all.lock);
    if (all.finishAdded) return;
    all.finishAdded = true;
    qAddPostRoutine(finishBackgroundWork);
}

void applicationStarted() {
    LiveQueues &all = live();
    all.ending = false;
    all.stoppedWaiting = false;
    all.ended = false;
    addFinish();
}

void addLive(SerialQueue *queue) {
    LiveQueues &all = live();
    {
        std::lock_guard lock(all.lock);
        all.queues.push_back(queue);
    }
    if (QCoreApplication::instance()) addFinish();
}

void removeLive(SerialQueue *queue) {
    LiveQueues &all = live();
    std::lock_guard lock(all.lock);
    std::erase(all.queues, queue);
}

// True when no live queue holds work; the lock keeps each queue alive while it is asked.
bool liveQueuesIdle() {
    LiveQueues &all = live();
    std::lock_guard lock(all.lock);
    return std::all_of(all.queues.begin(), all.queues.end(), [](const SerialQueue *queue) { return queue->idle(); });
}

// A job that lent its thread is not among the pool's active threads.
bool poolIdle(QThreadPool *pool) {
    return (!pool || pool->activeThreadCount() == 0) && lentPoolThreads() == 0;
}

// Queue work starts pool work and pool work hands results to queues, so both
// are idle at once, and no task was handed in while they were looked at.
bool backgroundIdle(QThreadPool *pool) {
    LiveQueues &all = live();
    const std::uint64_t before = all.handedIn.load();
    const bool idle = liveQueuesIdle() && poolIdle(pool) && liveQueuesIdle() && poolIdle(pool);
    return idle && all.handedIn.load() == before;
}

// Never the pool's own wait: once its active threads are none, that joins
// every thread, and a lent one may wait for minutes.
bool waitForIdle(QThreadPool *pool, std::chrono::steady_clock::duration bound) {
    using namespace std::chrono_literals;
    LiveQueues &all = live();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (backgroundIdle(pool)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(all.lock);
        all.wentIdle.wait_for(lock, 10ms);
    }
}

// A task that never ends (one waiting on the main thread, say) does not hold
// the quit for ever: after the first wait, running work is asked to stop; what
// still runs after the second is left, its results not applied.
void finishBackgroundWork() {
    using namespace std::chrono_literals;
    LiveQueues &all = live();
    {
        std::lock_guard lock(all.lock);
        all.finishAdded = false;
    }
    all.endedOn = std::this_thread::get_id();
    all.ending = true;
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!waitForIdle(pool, 5s)) {
        all.stoppedWaiting = true;
        waitForIdle(pool, 5s);
    }
    all.ended = true;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationStarted)

bool applicationEnding() {
    return live().ending.load();
}

bool applicationStoppedWaiting() {
    const LiveQueues &all = live();
    return all.stoppedWaiting.load() || (all.ended.load() && !QCoreApplication::instance());
}

SerialQueue::SerialQueue(const QString &label) : label_(label) {
    addLive(this);
}

SerialQueue::~SerialQueue() {
    removeLive(this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        live().handedIn.fetch_add(1);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return; // stopping and drained
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        busy_ = true;
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
        if (tasks_.empty()) {
            idle_.notify_all();
            live().wentIdle.notify_all();
        }
    }
}

void SerialQueue::waitForIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

bool SerialQueue::idle() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty() && !busy_;
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
}

bool isMainThread() {
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> work, bool runInlineOnMain) {
    auto *app = QCoreApplication::instance();
    if (!app) {
        const LiveQueues &all = live();
        if (all.ended.load() && std::this_thread::get_id() != all.endedOn.load()) return;
        work();
        return;
    }
    if (runInlineOnMain && isMainThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace tessaron::core
