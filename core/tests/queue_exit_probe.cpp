// Ends its application while a queue that lives as long as the process is
// still at work, work that waits on a second queue, and says whether that
// work ended while the application still existed.
#include "core/serial_queue.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
bool g_ending = false;
} // namespace

int main(int argc, char **argv) {
    using tessaron::core::SerialQueue;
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
    scan->async([store] {
        {
            std::unique_lock lock(g_lock);
            g_changed.wait(lock, [] { return g_ending; });
        }
        // Work on the pool that hands its result to the store on the way.
        QThreadPool::globalInstance()->start([store] { store->async([] {}); });
        const bool withApplication = store->sync([] { return QCoreApplication::instance() != nullptr; });
        std::puts(withApplication ? "ended with the application" : "ended after the application");
        std::fflush(stdout);
    });
    return 0;
}
