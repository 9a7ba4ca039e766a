#pragma once

// Waiting in tests for what a pause would stand for: a condition looked at
// again and again until it holds or a deadline passes. Inline, as some
// display tests build their helpers from source.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace tessaron::testing {

// How long one look at a condition waits for the next.
inline constexpr std::chrono::milliseconds kPollInterval{5};

// Runs until `done` holds or `timeout` has passed; whether it held. This
// thread's events, when it is the application's, are handled before each
// look (with a time limit, so that events their handling posts are handled
// too), and objects given to deleteLater are deleted, as an event loop
// would. Between looks it waits for the next event, one poll interval at
// most: what the event loop drives step by step (a web page's load through
// a scheme of ours, a process's output) goes on at its own pace, as under
// exec(), not one step per pause, which a busy machine stretches.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const QDeadlineTimer deadline(timeout);
    QCoreApplication *app = QCoreApplication::instance();
    const bool ownEvents = app && QThread::currentThread() == app->thread();
    while (true) {
        if (ownEvents) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (done()) return true;
        if (deadline.hasExpired()) return false;
        if (!ownEvents) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        QTimer wake; // the next look comes at the latest then
        wake.setSingleShot(true);
        wake.start(kPollInterval);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Holds a worker thread (a stand-in service, a fake peer) until the test
// lets it go; runs no events.
inline void blockUntil(const std::function<bool()> &done) {
    while (!done()) std::this_thread::sleep_for(kPollInterval);
}

} // namespace tessaron::testing
