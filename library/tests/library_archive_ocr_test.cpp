#include "core/serial_queue.h"
#include "library/store/library_store.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "tasks/task_log.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_ocr.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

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

// Copy encodings held, as a thread of the lowest class is while a reading
// takes the processors, until released.
struct HeldCopies {
    // Waited for as long as it takes, or not at all.
    LibraryStore::CopyEncoding encoding(bool patient = true) {
        LibraryStore::CopyEncoding e;
        e.run = [this](std::function<void()> work) {
            std::lock_guard guard(lock);
            held.push_back(std::move(work));
        };
        e.patience = patient ? std::chrono::hours(24) : std::chrono::milliseconds(0);
        return e;
    }
    int count() {
        std::lock_guard guard(lock);
        return int(held.size());
    }
    void release() {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard guard(lock);
            taken.swap(held);
        }
        for (const auto &work : taken) work();
    }
    std::mutex lock;
    std::vector<std::function<void()>> held;
};

struct Library {
    explicit Library(const QString &folder, std::shared_ptr<CountingEngine> engine,
                     LibraryStore::CopyEncoding copyEncoding = {})
        : log(folder + QStringLiteral("/tasks.json")), ocr(std::make_shared<ScheduledOcrProvider>(engine, budget, log)),
          store(std::make_unique<LibraryStore>(folder + QStringLiteral("/library"), *ocr, nullptr,
                                               std::move(copyEncoding))) {}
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

// The automatic copy of a capture read with Recognize Text is started before
// the reading and waits for its encoding, which yields the processors to the
// reading; however the reading ends, and also when the library closes while
// the encoding still waits or the encoding never comes, the copy is written,
// pixels and thumbnail.
TEST(LibraryArchiveOCR, TheCopyIsWrittenHoweverTheReadingEnds) {
    enum class Ending { text, failure, cancellation };
    enum class Encoding { runsAfterTheReading, heldWhileTheLibraryCloses, neverRuns };
    struct Case {
        Ending ending;
        Encoding encoding;
    };
    std::vector<Case> cases;
    for (Ending ending : {Ending::text, Ending::failure, Ending::cancellation})
        for (Encoding encoding :
             {Encoding::runsAfterTheReading, Encoding::heldWhileTheLibraryCloses, Encoding::neverRuns})
            cases.push_back({ending, encoding});

    QTemporaryDir home(tessaron::testing::testHome() + QStringLiteral("/archive-copy-XXXXXX"));
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "ending " << int(c.ending) << ", encoding " << int(c.encoding));
        const QString folder = home.path() + QStringLiteral("/case-%1").arg(index++);
        auto engine = std::make_shared<CountingEngine>();
        engine->first = c.ending == Ending::failure        ? CountingEngine::First::fails
                        : c.ending == Ending::cancellation ? CountingEngine::First::waitsForCancellation
                                                           : CountingEngine::First::reads;
        engine->open = false;
        HeldCopies held;
        Library library(folder, engine, held.encoding(c.encoding != Encoding::neverRuns));

        OCRWork::Context context;
        context.cancellation = std::make_shared<CancellationSource>();
        QFuture<OcrLines> window = recognizeForResultWindow(*library.ocr, nullptr, capture(0), context);
        library.store->archive(capture(0), true);
        ASSERT_EQ(held.count(), 1);
        if (c.encoding != Encoding::neverRuns) {
            // Nothing is written while the encoding waits.
            EXPECT_FALSE(library.store->ioQueue().idle());
            EXPECT_TRUE(library.store->visibleSnapshot().empty());
        }

        const auto endReading = [&] {
            if (c.ending == Ending::cancellation) {
                context.cancellation->cancel();
                window.cancel();
            }
            engine->open = true;
            waitForTheWindow(window);
        };
        if (c.encoding != Encoding::heldWhileTheLibraryCloses) {
            endReading();
            if (c.encoding == Encoding::runsAfterTheReading) held.release();
            const std::optional<LibraryEntry> entry = library.settled();
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->processing, LibraryProcessing::completed);
            EXPECT_TRUE(entry->ocr.startsWith(QStringLiteral("Invoice 2291 paid in full"))) << entry->ocr.toStdString();
            library.store->ioQueue().waitForIdle();
            // A cancelled reading may end before the engine sees it.
            if (c.ending != Ending::cancellation) {
                EXPECT_EQ(engine->calls, c.ending == Ending::text ? 1 : 2);
            }
        } else {
            library.store.reset(); // closes while the encoding and the reading wait
            endReading();
        }
        library.store.reset();
        held.release(); // late, or again: the library made the copy itself

        LibraryStore reopened(folder + QStringLiteral("/library"), tessaron::testing::testOcr());
        reopened.loadIndex();
        const LibraryEntries entries = reopened.items();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(reopened.loadImage(entries.front()).convertToFormat(QImage::Format_RGB32), capture(0));
        EXPECT_TRUE(QFile::exists(reopened.path(entries.front().thumb)));
    }
    QCoreApplication::processEvents();
}
