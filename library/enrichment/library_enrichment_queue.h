#pragma once

#include "library/store/library_entry.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"
#include "ocr/text/library_ocr_cleaning.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>

namespace tessaron {

namespace core {
class SerialQueue;
}
class LibraryStore;

// Recognises the text of library entries one at a time and asks for their
// tags (two at a time, at most 64 waiting). Job bookkeeping lives on the
// library I/O queue; every job carries a generation so that stale results
// are dropped. Progress and failed-write marks are readable from any thread.
class LibraryEnrichmentQueue : public std::enable_shared_from_this<LibraryEnrichmentQueue> {
  public:
    // Blocking; polls its cancellation check.
    using Tagger = std::function<QStringList(const QString &, const std::function<bool()> &cancelled)>;
    struct WatermarkSettings {
        bool filter = true;
        std::optional<QString> text;
    };
    struct Configuration {
        LibraryStore *store = nullptr;
        core::SerialQueue *queue = nullptr;
        std::function<QImage(const LibraryEntry &)> loadImage;
        // Runs inside the job's OCR scope (progress and cancellation bound).
        std::function<OcrLines(const QImage &)> recognize;
        std::function<std::optional<Tagger>(bool isExplicit)> makeTagger;
        std::function<bool(const QUuid &)> isBlocked;
        std::function<void()> changed;
        std::function<void(const std::exception &)> failure;
        int maximumTagTasks = 2;
        int maximumPendingTags = 64;
        std::function<WatermarkSettings()> watermarkSettings;
    };

    static std::shared_ptr<LibraryEnrichmentQueue> create(Configuration configuration);
    ~LibraryEnrichmentQueue();

    // On the queue.
    void enqueueOCR(const QUuid &id);
    void requestTags(const QUuid &id);
    void cancel(const QUuid &id);
    void forget(const QUuid &id);
    // As the store goes: running jobs are cancelled, and none of them touches
    // the store or its queue once this returns; their entries stay as they
    // are, interrupted, for the next load.
    void stop();

    // Any thread.
    std::optional<OCRProgress> progress(const QUuid &id) const;
    bool hasFailedWrite(const QUuid &id) const;

    // The application's watermark settings (`Settings::filterWatermarks`,
    // `Settings::watermarkText`).
    static WatermarkSettings defaultWatermarkSettings();

  private:
    struct OCRJob {
        QUuid id;
        QUuid generation;
    };
    struct TagJob {
        QUuid id;
        QUuid generation;
        QString text;
        bool isExplicit = false;
    };
    struct Outcome {
        std::optional<LibraryOCRResult> result;
        std::exception_ptr error;
    };

    explicit LibraryEnrichmentQueue(Configuration configuration);
    std::optional<LibraryEntry> eligible(const QUuid &id) const;
    bool write(const QUuid &id, const std::function<void(LibraryEntry &)> &change);
    void startNextOCR();
    void finishOCR(const OCRJob &job, Outcome outcome, bool filtering);
    void reportProgress(const OCRJob &job, const OCRProgress &progress);
    void queueTags(const QUuid &id, const QString &text, bool isExplicit);
    void startNextTags();
    void finishTags(const TagJob &job, std::optional<QStringList> tags, std::exception_ptr error);
    void dropTagJob(const TagJob &job);
    void forgetTags(const QUuid &id);
    // Runs `work` (which reaches the store or its queue) unless stopped.
    bool handOver(const std::function<void()> &work) const;

    Configuration c_;
    mutable std::shared_mutex handOverLock_;
    bool stopped_ = false;
    std::deque<OCRJob> pendingOCR_;
    std::optional<OCRJob> activeOCR_;
    std::shared_ptr<CancellationSource> ocrTask_;
    QHash<QUuid, QUuid> ocrGenerations_;
    std::deque<TagJob> pendingTags_;
    std::map<QUuid, std::shared_ptr<CancellationSource>> tagTasks_;
    std::map<QUuid, TagJob> tagJobs_;
    QHash<QUuid, QUuid> tagGenerations_;
    mutable std::mutex progressLock_;
    QHash<QUuid, OCRProgress> progressValues_;
    QSet<QUuid> failedWrites_;
};

} // namespace tessaron
