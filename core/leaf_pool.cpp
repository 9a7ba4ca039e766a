#include "core/leaf_pool.h"

#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace tessaron::core {

QThreadPool &leafPool() {
    // Never destroyed: jobs may still hand it pieces while the application exits.
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(QThread::idealThreadCount());
        made->setObjectName(QStringLiteral("tessaron.leaf"));
        return made;
    }();
    return *pool;
}

namespace {
thread_local int lentHolds = 0;
// The pool leaves lent threads out of its active ones; the application's end
// still waits for them.
std::atomic<int> lentThreads{0};
} // namespace

int lentPoolThreads() {
    return lentThreads.load();
}

PoolWait::PoolWait() {
    if (lentHolds++ > 0) return;
    QThreadPool *global = QThreadPool::globalInstance();
    if (!global || !global->contains(QThread::currentThread())) return;
    // Qt's documented route for a pool thread that waits: the pool counts it
    // as gone until reserveThread() takes it back.
    ++lentThreads; // counted before the pool stops counting it
    global->releaseThread();
    pool_ = global;
}

PoolWait::~PoolWait() {
    --lentHolds;
    if (!pool_) return;
    pool_->reserveThread();
    --lentThreads;
}

} // namespace tessaron::core
