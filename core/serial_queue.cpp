#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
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
};

LiveQueues &live() {
    static auto *queues = new LiveQueues;
    return *queues;
}

void finishLiveQueues();

void addLive(SerialQueue *queue) {
    LiveQueues &all = live();
    std::lock_guard lock(all.lock);
    all.queues.push_back(queue);
    // Qt runs a post routine once: a later application object gets it anew.
    if (!all.finishAdded) {
        all.finishAdded = true;
        qAddPostRoutine(finishLiveQueues);
    }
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

// A queue's work may start work on the global pool and the pool's hand
// results back, so both are idle at once before the application goes. A
// task that never ends (one waiting on the main thread, say) does not hold
// the quit for ever.
void finishLiveQueues() {
    using namespace std::chrono_literals;
    LiveQueues &all = live();
    {
        std::lock_guard lock(all.lock);
        all.finishAdded = false;
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (liveQueuesIdle() && (!pool || pool->activeThreadCount() == 0) && liveQueuesIdle()) return;
        if (pool) pool->waitForDone(20);
        std::unique_lock lock(all.lock);
        all.wentIdle.wait_for(lock, 20ms);
    }
}

} // namespace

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
