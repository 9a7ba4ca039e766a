#include "core/serial_queue.h"
#include "library/enrichment/library_enrichment_queue.h"
#include "library/store/library_store.h"
#include "tests/support/test_environment.h"

#include <QImage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

// A gate the fake recogniser or tagger waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int entered = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void set(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
    void waitEntered(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
};

OcrLines lines(std::initializer_list<const char *> texts) {
    OcrLines out;
    double y = 10;
    for (const char *t : texts) {
        OcrLine line;
        line.text = QString::fromUtf8(t);
        line.rect = QRectF(10, y, 200, 20);
        line.confidence = 0.95;
        out.push_back(line);
        y += 30;
    }
    return out;
}

class EnrichmentTest : public ::testing::Test {
  public:
    void SetUp() override {
        root = std::make_unique<QTemporaryDir>(tessaron::testing::testHome() + QStringLiteral("/enrich-XXXXXX"));
        store = std::make_unique<LibraryStore>(root->path() + QStringLiteral("/library"), tessaron::testing::testOcr());
        queue = std::make_unique<core::SerialQueue>(QStringLiteral("test.library.io"));
    }
    void TearDown() override {
        ocrGate.set(true);
        tagGate.set(true);
        settle();
        enrichment.reset();
        queue.reset();
    }

    void make(bool taggerAvailable = true, int maximumPending = 64) {
        LibraryEnrichmentQueue::Configuration c;
        c.store = store.get();
        c.queue = queue.get();
        c.loadImage = [this](const LibraryEntry &e) { return store->loadImage(e); };
        c.recognize = [this](const QImage &) {
            OCRWork::report({1, 2, false});
            ocrGate.pass();
            std::lock_guard lock(mutex);
            if (ocrError) std::rethrow_exception(ocrError);
            return ocrResult;
        };
        c.makeTagger = [this, taggerAvailable](bool isExplicit) -> std::optional<LibraryEnrichmentQueue::Tagger> {
            if (!taggerAvailable && !isExplicit) return std::nullopt;
            if (!taggerAvailable) return std::nullopt;
            return [this](const QString &text, const std::function<bool()> &) {
                tagGate.pass();
                std::lock_guard lock(mutex);
                taggedTexts.append(text);
                if (tagError) std::rethrow_exception(tagError);
                return tagResult;
            };
        };
        c.isBlocked = [this](const QUuid &id) {
            std::lock_guard lock(mutex);
            return blocked.contains(id);
        };
        c.changed = [this] { ++changedCount; };
        c.failure = [this](const std::exception &) { ++failures; };
        c.maximumPendingTags = maximumPending;
        c.watermarkSettings = [] { return LibraryEnrichmentQueue::WatermarkSettings{true, std::nullopt}; };
        enrichment = LibraryEnrichmentQueue::create(std::move(c));
    }

    LibraryEntry add(int seed) {
        QImage image(80, 60, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(seed * 29 % 360, 120, 200));
        return store->addImage(image);
    }
    void run(std::function<void(LibraryEnrichmentQueue &)> work) {
        queue->sync([&] { work(*enrichment); });
    }
    // Waits until queued work and the tasks it started have come back.
    void settle() {
        for (int i = 0; i < 200; ++i) {
            queue->waitForIdle();
            QThreadPool::globalInstance()->waitForDone();
            queue->waitForIdle();
        }
    }
    LibraryEntry entry(const QUuid &id) { return *store->visibleEntry(id); }

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<core::SerialQueue> queue;
    std::shared_ptr<LibraryEnrichmentQueue> enrichment;
    std::mutex mutex;
    OcrLines ocrResult = lines({"Quarterly report", "revenue revenue growth"});
    std::exception_ptr ocrError;
    QStringList tagResult = {QStringLiteral("finance"), QStringLiteral("report")};
    std::exception_ptr tagError;
    QStringList taggedTexts;
    QSet<QUuid> blocked;
    Gate ocrGate, tagGate;
    std::atomic<int> changedCount{0};
    std::atomic<int> failures{0};
};

} // namespace

TEST_F(EnrichmentTest, RecognisesTitlesAndTagsAnEntry) {
    make();
    const LibraryEntry e = add(1);
    run([&](auto &q) { q.enqueueOCR(e.id); });
    settle();
    const LibraryEntry done = entry(e.id);
    EXPECT_TRUE(done.ocr.startsWith(QStringLiteral("Quarterly report"))) << done.ocr.toStdString();
    EXPECT_EQ(done.title, LibraryEntry::derivedTitle(done.ocr));
    EXPECT_EQ(done.titleOrigin, LibraryTitleOrigin::ocr);
    EXPECT_EQ(done.processing, LibraryProcessing::completed);
    EXPECT_EQ(done.tagProcessing, LibraryTagStatus::complete);
    EXPECT_EQ(done.tags, tagResult);
    EXPECT_EQ(taggedTexts, QStringList{done.ocr});
    EXPECT_FALSE(enrichment->progress(e.id));
    EXPECT_GT(changedCount.load(), 0);
}

TEST_F(EnrichmentTest, OutcomesOfRecognitionAndTagging) {
    struct Case {
        const char *name;
        std::function<void(EnrichmentTest &)> arrange;
        bool tagger;
        QString processing;
        std::optional<LibraryTagStatus> tags;
    };
    const std::vector<Case> cases = {
        {"no text", [](EnrichmentTest &t) { t.ocrResult = {}; }, true, LibraryProcessing::noText, std::nullopt},
        {"engine failure", [](EnrichmentTest &t) { t.ocrError = std::make_exception_ptr(std::runtime_error("x")); },
         true, LibraryProcessing::failed, std::nullopt},
        {"no AI provider", [](EnrichmentTest &) {}, false, LibraryProcessing::completed, std::nullopt},
        {"tagger fails", [](EnrichmentTest &t) { t.tagError = std::make_exception_ptr(std::runtime_error("x")); }, true,
         LibraryProcessing::completed, LibraryTagStatus::failed},
        {"tagger answers nothing", [](EnrichmentTest &t) { t.tagResult = {}; }, true, LibraryProcessing::completed,
         LibraryTagStatus::failed},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        ocrResult = lines({"Quarterly report", "revenue revenue growth"});
        ocrError = nullptr;
        tagResult = {QStringLiteral("finance")};
        tagError = nullptr;
        c.arrange(*this);
        make(c.tagger);
        const LibraryEntry e = add(2);
        run([&](auto &q) { q.enqueueOCR(e.id); });
        settle();
        const LibraryEntry done = entry(e.id);
        EXPECT_EQ(done.processing, c.processing) << c.name;
        EXPECT_EQ(done.tagProcessing, c.tags) << c.name;
        if (c.processing == LibraryProcessing::completed) {
            EXPECT_FALSE(done.tags.isEmpty()) << c.name; // local keywords stay
        }
    }
}

TEST_F(EnrichmentTest, ExplicitTagsWithoutProviderAreUnavailable) {
    make(false);
    const LibraryEntry e = add(3);
    store->updateEntry(e.id, [](LibraryEntry &x) { x.ocr = QStringLiteral("some text"); });
    run([&](auto &q) { q.requestTags(e.id); });
    settle();
    EXPECT_EQ(entry(e.id).tagProcessing, LibraryTagStatus::unavailable);
}

TEST_F(EnrichmentTest, CancelForgetAndStaleResults) {
    make();
    const LibraryEntry a = add(4);
    const LibraryEntry b = add(5);
    ocrGate.set(false);
    run([&](auto &q) {
        q.enqueueOCR(a.id);
        q.enqueueOCR(a.id); // a second request changes nothing
        q.enqueueOCR(b.id);
    });
    ocrGate.waitEntered(1);
    queue->waitForIdle();
    EXPECT_EQ(entry(a.id).processing, LibraryProcessing::recognizing);
    EXPECT_EQ(entry(b.id).processing, LibraryProcessing::waiting);
    EXPECT_TRUE(enrichment->progress(a.id).has_value());

    // Cancel the running job and queue it again at once: the old result is stale.
    run([&](auto &q) {
        q.cancel(a.id);
        q.enqueueOCR(a.id);
    });
    EXPECT_EQ(entry(a.id).processing, LibraryProcessing::waiting);
    // Forgetting b drops its job without writing to it.
    run([&](auto &q) { q.forget(b.id); });
    ocrGate.set(true);
    settle();
    EXPECT_EQ(entry(a.id).processing, LibraryProcessing::completed);
    EXPECT_EQ(entry(b.id).processing, LibraryProcessing::waiting);
    EXPECT_EQ(ocrGate.entered, 2); // a twice, b never
}

// A store that goes while its recognition and tagging still run on the
// pool: once stopped, those jobs are cancelled and hand nothing to the store
// or its queue, whatever they return, and their entries stay interrupted.
TEST_F(EnrichmentTest, AStoppedQueueTakesNothingFromJobsStillRunning) {
    make();
    const LibraryEntry a = add(6);
    const LibraryEntry b = add(7);
    store->updateEntry(b.id, [](LibraryEntry &x) { x.ocr = QStringLiteral("some text"); });
    ocrGate.set(false);
    tagGate.set(false);
    run([&](auto &q) {
        q.enqueueOCR(a.id);
        q.requestTags(b.id);
    });
    ocrGate.waitEntered(1);
    tagGate.waitEntered(1);
    queue->waitForIdle();
    run([](auto &q) { q.stop(); });
    const int changed = changedCount.load();
    ocrGate.set(true);
    tagGate.set(true);
    settle();
    EXPECT_EQ(changedCount.load(), changed);
    EXPECT_EQ(entry(a.id).processing, LibraryProcessing::recognizing);
    EXPECT_TRUE(entry(a.id).ocr.isEmpty());
    EXPECT_EQ(entry(b.id).tagProcessing, LibraryTagStatus::running);
    EXPECT_FALSE(enrichment->hasFailedWrite(a.id));
    // Nothing new starts either.
    run([&](auto &q) { q.enqueueOCR(add(8).id); });
    settle();
    EXPECT_EQ(ocrGate.entered, 1);
}

TEST_F(EnrichmentTest, BlockedEntriesAndFailedWrites) {
    make();
    const LibraryEntry e = add(6);
    {
        std::lock_guard lock(mutex);
        blocked.insert(e.id);
    }
    run([&](auto &q) { q.enqueueOCR(e.id); });
    settle();
    EXPECT_FALSE(entry(e.id).processing.has_value());
    {
        std::lock_guard lock(mutex);
        blocked.clear();
    }

    // A store that cannot save (a folder stands where the index is read).
    const QString index = store->path(LibraryStore::indexName());
    QFile::rename(index, index + QStringLiteral(".aside"));
    QDir().mkpath(index);
    run([&](auto &q) { q.enqueueOCR(e.id); });
    settle();
    QDir().rmdir(index);
    QFile::rename(index + QStringLiteral(".aside"), index);
    EXPECT_TRUE(enrichment->hasFailedWrite(e.id));
    EXPECT_EQ(failures.load(), 1);
}

TEST_F(EnrichmentTest, FullTagWaitingListPausesFurtherJobs) {
    make(true, 1);
    tagGate.set(false);
    std::vector<LibraryEntry> entries;
    for (int i = 0; i < 4; ++i) {
        entries.push_back(add(10 + i));
        store->updateEntry(entries.back().id, [i](LibraryEntry &x) { x.ocr = QStringLiteral("text %1").arg(i); });
    }
    run([&](auto &q) {
        for (const LibraryEntry &e : entries) q.requestTags(e.id);
    });
    tagGate.waitEntered(2);
    queue->waitForIdle();
    // Two run, one waits, the fourth found the waiting list full.
    EXPECT_EQ(entry(entries[2].id).tagProcessing, LibraryTagStatus::waiting);
    EXPECT_EQ(entry(entries[3].id).tagProcessing, LibraryTagStatus::paused);
    // A text changed under a waiting job drops it as paused.
    store->updateEntry(entries[2].id, [](LibraryEntry &x) { x.ocr = QStringLiteral("edited"); });
    tagGate.set(true);
    settle();
    EXPECT_EQ(entry(entries[0].id).tagProcessing, LibraryTagStatus::complete);
    EXPECT_EQ(entry(entries[2].id).tagProcessing, LibraryTagStatus::paused);
}
