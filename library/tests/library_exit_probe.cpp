// Ends its application while recognition-like work on the global pool is
// about to hand a result to the library's queue, and says whether that result
// was handled while the application still existed.
#include "core/serial_queue.h"
#include "library/store/library_store.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    tessaron::LibraryStore::ioQueue();
    QThreadPool::globalInstance()->start([] {
        QThread::msleep(300);
        tessaron::LibraryStore::ioQueue().async([] {
            std::puts(QCoreApplication::instance() ? "handled with the application" : "handled after the application");
            std::fflush(stdout);
        });
    });
    return 0;
}
