// Ends its application while recognition-like work on the global pool is
// about to hand a result to the library's queue, and says whether that result
// was handled while the application still existed.
#include "core/serial_queue.h"
#include "library/store/library_store.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include "tests/support/test_ocr.h"

namespace {
std::atomic<bool> g_ending{false};
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Kept to the end, as the application's library is; its folder is never read.
    auto *library = new tessaron::LibraryStore(QStringLiteral("unused"), tessaron::testing::testOcr());
    library->ioQueue();
    // Called first as the application ends (post routines run newest first),
    // so the work hands its result over while the library finishes its queue.
    qAddPostRoutine([] { g_ending = true; });
    QThreadPool::globalInstance()->start([library] {
        tessaron::testing::blockUntil([] { return g_ending.load(); });
        library->ioQueue().async([] {
            std::puts(QCoreApplication::instance() ? "handled with the application" : "handled after the application");
            std::fflush(stdout);
        });
    });
    return 0;
}
