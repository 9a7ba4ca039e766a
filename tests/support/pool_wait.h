#pragma once

// Waiting in tests for the work a model hands to the shared thread pool: when
// it has all returned and what it posted back to this thread is handled, a
// run that was stopped or replaced has delivered its late result, and a view
// has its pictures.

#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <chrono>

namespace tessaron::testing {

// Whether the global pool ran nothing and, after this thread's events were
// handled, still runs nothing, before `timeout` passed. A worker posts its
// result before it returns, so once the pool is idle every result is queued
// here; handling them may start new work, which is waited for in turn.
inline bool waitForPoolWork(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QThreadPool *pool = QThreadPool::globalInstance();
    return waitUntil(
        [pool] {
            if (pool->activeThreadCount() != 0) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return pool->activeThreadCount() == 0;
        },
        timeout);
}

} // namespace tessaron::testing
