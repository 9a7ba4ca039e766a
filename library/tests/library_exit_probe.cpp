// Ends its application while recognition-like work on the global pool is
// about to hand a result to the library's queue, and says whether that result
// was handled while the application still existed.
//
// With "finishes FOLDER" or "stops FOLDER": the library in FOLDER recognises
// its one entry when the application ends, with a recogniser that lent its
// pool thread (as the wait on the recognition helper does) and ends a little
// after the end began, or only once asked to stop. The caller reads the folder
// afterwards.
//
// With "archives FOLDER": a capture is archived automatically just before the
// application ends, while its encoding waits for processors a reading holds
// (its runner never runs it). The caller reads the folder afterwards.
#include "core/leaf_pool.h"
#include "core/serial_queue.h"
#include "library/enrichment/library_enrichment_queue.h"
#include "library/store/library_store.h"
#include "ocr/engines/ocr_work.h"
#include "tests/support/test_ocr.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QImage>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
std::atomic<bool> g_ending{false};
std::atomic<bool> g_recognising{false};

int recogniseAsTheApplicationEnds(const QString &folder, bool untilStopped) {
    using namespace tessaron;
    // Kept to the end, as the application's library is.
    auto *library = new LibraryStore(folder, testing::testOcr());
    library->loadIndex();
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const LibraryEntry entry = library->addImage(image);
    LibraryEnrichmentQueue::Configuration c;
    c.store = library;
    c.queue = &library->ioQueue();
    c.loadImage = [library](const LibraryEntry &e) { return library->loadImage(e); };
    c.recognize = [untilStopped](const QImage &) {
        const core::PoolWait lent;
        g_recognising = true;
        testing::blockUntil([] { return g_ending.load(); });
        if (untilStopped) {
            testing::blockUntil([] { return OCRWork::isCancelled(); });
            throw CancellationError();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        OcrLine line;
        line.text = QStringLiteral("Recognised as the application ended");
        line.rect = QRectF(10, 10, 200, 20);
        line.confidence = 0.95;
        return OcrLines{line};
    };
    c.watermarkSettings = [] { return LibraryEnrichmentQueue::WatermarkSettings{true, std::nullopt}; };
    static std::shared_ptr<LibraryEnrichmentQueue> enrichment = LibraryEnrichmentQueue::create(std::move(c));
    library->ioQueue().sync([&] { enrichment->enqueueOCR(entry.id); });
    testing::blockUntil([] { return g_recognising.load(); });
    return 0;
}
int archiveAsTheApplicationEnds(const QString &folder) {
    using namespace tessaron;
    // Kept to the end, as the application's library is.
    LibraryStore::CopyEncoding never;
    never.run = [](std::function<void()>) {};
    never.patience = std::chrono::hours(24);
    auto *library = new LibraryStore(folder, testing::testOcr(), {}, never);
    QImage image(90, 70, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    library->archive(image, true);
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const char *mode = argc > 2 ? argv[1] : "";
    // Called first as the application ends (post routines run newest first),
    // so the work hands its result over while the library finishes its queue.
    qAddPostRoutine([] { g_ending = true; });
    if (std::strcmp(mode, "archives") == 0) return archiveAsTheApplicationEnds(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(mode, "finishes") == 0 || std::strcmp(mode, "stops") == 0)
        return recogniseAsTheApplicationEnds(QString::fromLocal8Bit(argv[2]), std::strcmp(mode, "stops") == 0);
    // Kept to the end, as the application's library is; its folder is never read.
    auto *library = new tessaron::LibraryStore(QStringLiteral("unused"), tessaron::testing::testOcr());
    library->ioQueue();
    QThreadPool::globalInstance()->start([library] {
        tessaron::testing::blockUntil([] { return g_ending.load(); });
        library->ioQueue().async([] {
            std::puts(QCoreApplication::instance() ? "handled with the application" : "handled after the application");
            std::fflush(stdout);
        });
    });
    return 0;
}
