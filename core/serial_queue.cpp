#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace tessaron::core {

SerialQueue::SerialQueue(const QString &label) : label_(label) {
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(30000);
    pool_.setObjectName(label);
}

SerialQueue::~SerialQueue() { pool_.waitForDone(); }

void SerialQueue::waitForIdle() { pool_.waitForDone(); }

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
