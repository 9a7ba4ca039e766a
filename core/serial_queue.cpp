#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <vector>

namespace tessaron::core {

SerialQueue::SerialQueue(const QString &label) : label_(label) {}

SerialQueue::~SerialQueue() {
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
        if (tasks_.empty()) idle_.notify_all();
    }
}

void SerialQueue::waitForIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
}

namespace {

std::mutex g_lastingLock;
std::vector<SerialQueue *> g_lasting;

void finishLastingQueues() {
    std::vector<SerialQueue *> queues;
    {
        std::lock_guard lock(g_lastingLock);
        queues = g_lasting;
    }
    for (SerialQueue *queue : queues) queue->waitForIdle();
    QThreadPool::globalInstance()->waitForDone();
    for (SerialQueue *queue : queues) queue->waitForIdle();
}

} // namespace

void finishWhenApplicationEnds(SerialQueue &queue) {
    std::lock_guard lock(g_lastingLock);
    if (g_lasting.empty()) qAddPostRoutine(finishLastingQueues);
    g_lasting.push_back(&queue);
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
