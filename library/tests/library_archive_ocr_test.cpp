#include "core/serial_queue.h"
#include "library/store/library_store.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "tasks/task_log.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace tessaron;

namespace {

OcrLine textLine(const char *text, double y) {
    OcrLine line;
    line.text = QString::fromUtf8(text);
    line.rect = QRectF(10, y, 260, 22);
    line.confidence = 0.95;
    return line;
}

// The local engines as the library and the result window share them: every
// read counted; the first one can be held, made to fail, or cancelled.
class CountingEngine : public OcrProvider {
  public:
    enum class First { reads, fails, waitsForCancellation };
    QString name() const override { return QStringLiteral("counting"); }
    OcrLines recognize(const QImage &) override {
        const int call = ++calls;
        if (call == 1) {
            tessaron::testing::blockUntil([&] { return open.load() || OCRWork::isCancelled(); });
            OCRWork::checkCancellation();
            if (first == First::fails) throw OcrError();
        }
        return {textLine("Invoice 2291 paid in full", 20), textLine("Quarterly revenue summary", 60)};
    }
    std::atomic<int> calls{0};
    std::atomic<bool> open{true};
    First first = First::reads;
};

QImage capture(int seed) {
    QImage image(320, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawText(12, 36, QStringLiteral("Invoice %1 paid in full").arg(2291 + seed));
    p.drawText(12, 76, QStringLiteral("Quarterly revenue summary"));
    return image;
}

struct Library {
    explicit Library(const QString &folder, std::shared_ptr<CountingEngine> engine)
        : log(folder + QStringLiteral("/tasks.json")), ocr(std::make_shared<ScheduledOcrProvider>(engine, budget, log)),
          store(std::make_unique<LibraryStore>(folder + QStringLiteral("/library"), *ocr)) {}
    // The one entry, once its recognition has ended.
    std::optional<LibraryEntry> settled() {
        std::optional<LibraryEntry> found;
        tessaron::testing::waitUntil([&] {
            const LibraryEntries entries = store->visibleSnapshot();
            if (entries.size() == 1 && entries.front().processing && !entries.front().isWaitingForRecognition())
                found = entries.front();
            return found.has_value();
        });
        return found;
    }
    BackgroundBudget budget{[] { return false; }};
    ExperienceTasks log;
    std::shared_ptr<ScheduledOcrProvider> ocr;
    std::unique_ptr<LibraryStore> store;
};

// Waits for the result window's run, whatever its end.
void waitForTheWindow(QFuture<OcrLines> run) {
    try {
        run.waitForFinished();
    } catch (const std::exception &) {
        // Failed or cancelled, as the case asks.
    }
}

} // namespace

// A capture read with Recognize Text and archived: its library entry takes
// the result window's reading, stored as the library's own reading stores it,
// and is not read a second time. When that reading fails or is cancelled, or
// it read another picture, the library reads the picture itself.
TEST(LibraryArchiveOCR, ACaptureReadInTheResultWindowIsReadOnce) {
    // The entry the library's own reading gives.
    QTemporaryDir home(tessaron::testing::testHome() + QStringLiteral("/archive-ocr-XXXXXX"));
    std::optional<LibraryEntry> own;
    {
        auto engine = std::make_shared<CountingEngine>();
        Library library(home.path() + QStringLiteral("/own"), engine);
        library.store->archive(capture(0), true);
        own = library.settled();
        ASSERT_TRUE(own);
        ASSERT_EQ(own->processing, LibraryProcessing::completed);
        ASSERT_EQ(engine->calls, 1);
    }

    enum class Timing { endsBeforeTheArchive, endsWhileTheLibraryWaits };
    struct Case {
        const char *name;
        CountingEngine::First first;
        Timing timing;
        int readPicture; // the picture the result window reads
        int reads;       // reads by the engine in all
    };
    const Case cases[] = {
        {"read before the library asks", CountingEngine::First::reads, Timing::endsBeforeTheArchive, 0, 1},
        {"read while the library waits", CountingEngine::First::reads, Timing::endsWhileTheLibraryWaits, 0, 1},
        {"failed before the library asks", CountingEngine::First::fails, Timing::endsBeforeTheArchive, 0, 2},
        {"failed while the library waits", CountingEngine::First::fails, Timing::endsWhileTheLibraryWaits, 0, 2},
        {"cancelled while the library waits", CountingEngine::First::waitsForCancellation,
         Timing::endsWhileTheLibraryWaits, 0, 2},
        {"another picture read", CountingEngine::First::reads, Timing::endsBeforeTheArchive, 1, 2},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<CountingEngine>();
        engine->first = c.first;
        engine->open =
            c.timing == Timing::endsBeforeTheArchive && c.first != CountingEngine::First::waitsForCancellation;
        Library library(home.path() + QStringLiteral("/case-%1").arg(index++), engine);

        OCRWork::Context context;
        context.cancellation = std::make_shared<CancellationSource>();
        QFuture<OcrLines> window = recognizeForResultWindow(*library.ocr, nullptr, capture(c.readPicture), context);
        if (c.timing == Timing::endsBeforeTheArchive) waitForTheWindow(window);
        library.store->archive(capture(0), true);
        if (c.timing == Timing::endsWhileTheLibraryWaits) {
            ASSERT_TRUE(tessaron::testing::waitUntil([&] {
                const LibraryEntries entries = library.store->visibleSnapshot();
                return entries.size() == 1 && entries.front().processing == LibraryProcessing::recognizing;
            }));
            if (c.first == CountingEngine::First::waitsForCancellation) {
                context.cancellation->cancel();
                window.cancel();
            }
            engine->open = true;
        }
        const std::optional<LibraryEntry> entry = library.settled();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->processing, own->processing);
        EXPECT_EQ(entry->ocr, own->ocr);
        EXPECT_EQ(entry->title, own->title);
        EXPECT_EQ(entry->titleOrigin, own->titleOrigin);
        EXPECT_EQ(entry->tags, own->tags);
        EXPECT_EQ(entry->ocrOriginal, own->ocrOriginal);
        EXPECT_EQ(entry->ocrCleaned, own->ocrCleaned);
        EXPECT_EQ(entry->ocrWatermarkLines, own->ocrWatermarkLines);
        EXPECT_EQ(entry->tagProcessing, own->tagProcessing);
        library.store->ioQueue().waitForIdle();
        EXPECT_EQ(engine->calls, c.reads);
        waitForTheWindow(window);
    }
    QCoreApplication::processEvents();
}
