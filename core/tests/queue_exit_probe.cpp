// Ends its application while background work is still running and says
// whether that work ended while the application still existed.
//
// With no argument: a queue that lives as long as the process is still at
// work, work that waits on a second queue. With "lent": a job of the global
// pool that lent its thread while it waits (as one waiting on a helper program
// does) hands its result to a queue a little after the end began. With
// "stops": such a job ends only when asked to stop.
#include "core/leaf_pool.h"
#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
bool g_ending = false;
bool g_started = false;

void report(bool withApplication) {
    std::puts(withApplication ? "ended with the application" : "ended after the application");
    std::fflush(stdout);
}

void waitForTheEnd() {
    std::unique_lock lock(g_lock);
    g_changed.wait(lock, [] { return g_ending; });
}
} // namespace

int main(int argc, char **argv) {
    using tessaron::core::SerialQueue;
    const char *mode = argc > 1 ? argv[1] : "";
    QCoreApplication app(argc, argv);
    auto *scan = new SerialQueue(QStringLiteral("probe.scan"));
    auto *store = new SerialQueue(QStringLiteral("probe.store"));
    // A queue that is a static of its own ends after every other static.
    static SerialQueue lastToGo(QStringLiteral("probe.static"));
    lastToGo.async([] {});
    // Called first as the application ends (post routines run newest first).
    qAddPostRoutine([] {
        std::lock_guard lock(g_lock);
        g_ending = true;
        g_changed.notify_all();
    });
    if (std::strcmp(mode, "lent") == 0 || std::strcmp(mode, "stops") == 0) {
        const bool untilStopped = std::strcmp(mode, "stops") == 0;
        QThreadPool::globalInstance()->start([store, untilStopped] {
            const tessaron::core::PoolWait lent;
            {
                std::lock_guard lock(g_lock);
                g_started = true;
                g_changed.notify_all();
            }
            waitForTheEnd();
            if (untilStopped) {
                while (!tessaron::core::applicationStoppedWaiting())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            store->async([] { report(QCoreApplication::instance() != nullptr); });
        });
        std::unique_lock lock(g_lock);
        g_changed.wait(lock, [] { return g_started; });
        return 0;
    }
    scan->async([store] {
        waitForTheEnd();
        // Work on the pool that hands its result to the store on the way.
        QThreadPool::globalInstance()->start([store] { store->async([] {}); });
        report(store->sync([] { return QCoreApplication::instance() != nullptr; }));
    });
    return 0;
}
