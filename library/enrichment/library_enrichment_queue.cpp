#include "library/enrichment/library_enrichment_queue.h"

#include "platform/settings_schema.h"
#include "core/serial_queue.h"
#include "library/store/library_store.h"
#include "library/store/library_text_services.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace tessaron {

namespace {

bool isNoText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const OcrError &e) {
        return e.kind() == OcrError::noText;
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<LibraryEnrichmentQueue> LibraryEnrichmentQueue::create(Configuration configuration) {
    return std::shared_ptr<LibraryEnrichmentQueue>(new LibraryEnrichmentQueue(std::move(configuration)));
}

LibraryEnrichmentQueue::LibraryEnrichmentQueue(Configuration configuration) : c_(std::move(configuration)) {}

LibraryEnrichmentQueue::~LibraryEnrichmentQueue() = default;

LibraryEnrichmentQueue::WatermarkSettings LibraryEnrichmentQueue::defaultWatermarkSettings() {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    WatermarkSettings settings;
    settings.filter = platform::Settings::filterWatermarks.read(defaults);
    // Absent and empty differ here: absent means the built-in watermark list alone.
    settings.text = platform::Settings::watermarkText.stored(defaults);
    return settings;
}

std::optional<LibraryEntry> LibraryEnrichmentQueue::eligible(const QUuid &id) const {
    if (c_.isBlocked && c_.isBlocked(id)) return std::nullopt;
    std::optional<LibraryEntry> entry = c_.store->visibleEntry(id);
    if (!entry || entry->vaultTransferID) return std::nullopt;
    return entry;
}

bool LibraryEnrichmentQueue::write(const QUuid &id, const std::function<void(LibraryEntry &)> &change) {
    if (!eligible(id)) return false;
    bool ok = true;
    try {
        c_.store->updateEntry(id, change);
        std::lock_guard guard(progressLock_);
        failedWrites_.remove(id);
    } catch (const std::exception &error) {
        ok = false;
        {
            std::lock_guard guard(progressLock_);
            failedWrites_.insert(id);
        }
        if (c_.failure) c_.failure(error);
    }
    if (c_.changed) c_.changed();
    return ok;
}

void LibraryEnrichmentQueue::enqueueOCR(const QUuid &id) {
    if (!eligible(id) || ocrGenerations_.contains(id)) return;
    forgetTags(id);
    if (!write(id, [](LibraryEntry &e) { e.processing = LibraryProcessing::waiting; })) return;
    const OCRJob job{id, QUuid::createUuid()};
    ocrGenerations_.insert(id, job.generation);
    pendingOCR_.push_back(job);
    startNextOCR();
}

namespace {
// While the application ends no job starts: queued ones stay queued (and
// their entries waiting, for the next launch) instead of starting on a pool
// that is being waited for or is gone.
bool poolAvailable() {
    return !core::applicationEnding() && !QCoreApplication::closingDown() && QThreadPool::globalInstance();
}
} // namespace

void LibraryEnrichmentQueue::stop() {
    {
        std::unique_lock guard(handOverLock_);
        stopped_ = true;
    }
    if (ocrTask_) ocrTask_->cancel();
    for (const auto &[generation, source] : tagTasks_) source->cancel();
}

bool LibraryEnrichmentQueue::handOver(const std::function<void()> &work) const {
    std::shared_lock guard(handOverLock_);
    if (stopped_) return false;
    work();
    return true;
}

void LibraryEnrichmentQueue::startNextOCR() {
    if (activeOCR_ || stopped_ || !poolAvailable()) return;
    while (!pendingOCR_.empty()) {
        const OCRJob job = pendingOCR_.front();
        pendingOCR_.pop_front();
        if (ocrGenerations_.value(job.id) != job.generation) continue;
        if (!eligible(job.id)) {
            ocrGenerations_.remove(job.id);
            continue;
        }
        if (!write(job.id, [](LibraryEntry &e) { e.processing = LibraryProcessing::recognizing; })) {
            ocrGenerations_.remove(job.id);
            continue;
        }
        const std::optional<LibraryEntry> entry = eligible(job.id);
        if (!entry) {
            ocrGenerations_.remove(job.id);
            continue;
        }
        activeOCR_ = job;
        const WatermarkSettings settings = c_.watermarkSettings ? c_.watermarkSettings() : WatermarkSettings{};
        const bool filtering = entry->ocrWatermarkFiltering.value_or(settings.filter);
        const QString watermark = settings.text.value_or(QString());
        auto source = std::make_shared<CancellationSource>();
        ocrTask_ = source;
        auto self = shared_from_this();
        std::weak_ptr<LibraryEnrichmentQueue> weak = self;
        QThreadPool::globalInstance()->start([self, weak, job, entry = *entry, filtering, watermark, source] {
            Outcome outcome;
            try {
                if (source->isCancelled()) throw CancellationError();
                QImage image;
                if (!self->handOver([&] { image = self->c_.loadImage(entry); })) throw CancellationError();
                OCRWork::Context context;
                context.cancellation = source;
                context.progress = [weak, job](const OCRProgress &progress) {
                    if (auto queue = weak.lock())
                        queue->handOver([&] {
                            queue->c_.queue->async([weak, job, progress] {
                                if (auto q = weak.lock()) q->reportProgress(job, progress);
                            });
                        });
                };
                OcrLines lines;
                {
                    OCRWork::Scope scope(context);
                    lines = self->c_.recognize(image);
                }
                if (source->isCancelled()) throw CancellationError();
                if (lines.empty()) throw OcrError(OcrError::noText);
                outcome.result = cleanLibraryOCR(lines, image, watermark);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            self->handOver([&] {
                self->c_.queue->async([self, job, outcome, filtering] { self->finishOCR(job, outcome, filtering); });
            });
        });
        return;
    }
}

namespace {
// A result that comes in once the application stopped waiting for it, or
// once the application object is gone, is dropped: what writing and
// announcing it use (the store's folder, the texts, the feedback panel) may be
// destroyed by then. The entry keeps its interrupted state, which the next
// launch resumes.
bool applicationGone() {
    return !QCoreApplication::instance() || core::applicationStoppedWaiting();
}
} // namespace

void LibraryEnrichmentQueue::reportProgress(const OCRJob &job, const OCRProgress &progress) {
    if (stopped_ || applicationGone()) return;
    if (ocrGenerations_.value(job.id) != job.generation || !eligible(job.id)) return;
    {
        std::lock_guard guard(progressLock_);
        progressValues_.insert(job.id, progress);
    }
    if (c_.changed) c_.changed();
}

void LibraryEnrichmentQueue::finishOCR(const OCRJob &job, Outcome outcome, bool filtering) {
    if (stopped_ || applicationGone()) return;
    if (ocrGenerations_.value(job.id) == job.generation && eligible(job.id)) {
        ocrGenerations_.remove(job.id);
        {
            std::lock_guard guard(progressLock_);
            progressValues_.remove(job.id);
        }
        if (outcome.error) {
            const QString text = isCancellation(outcome.error) ? LibraryProcessing::cancelled
                                 : isNoText(outcome.error)     ? LibraryProcessing::noText
                                                               : LibraryProcessing::failed;
            write(job.id, [&text](LibraryEntry &e) { e.processing = text; });
        } else {
            const LibraryOCRResult &result = *outcome.result;
            const bool ok = write(job.id, [&](LibraryEntry &e) {
                const bool filter = e.ocrWatermarkFiltering.value_or(filtering);
                e.ocr = filter ? result.cleaned : result.original;
                if (!result.removed.isEmpty()) {
                    e.ocrOriginal = result.original;
                    e.ocrCleaned = result.cleaned;
                    e.ocrWatermarkLines = result.removed;
                } else {
                    e.ocrOriginal.reset();
                    e.ocrCleaned.reset();
                    e.ocrWatermarkLines.reset();
                }
                e.applyDerivedTitle();
                e.tags = extractKeywords(e.ocr);
                e.processing = LibraryProcessing::completed;
                e.tagProcessing.reset();
            });
            if (ok) {
                if (const std::optional<LibraryEntry> entry = eligible(job.id)) queueTags(job.id, entry->ocr, false);
            }
        }
    }
    if (activeOCR_ && activeOCR_->generation == job.generation) {
        activeOCR_.reset();
        ocrTask_.reset();
    }
    startNextOCR();
}

void LibraryEnrichmentQueue::queueTags(const QUuid &id, const QString &text, bool isExplicit) {
    if (text.isEmpty() || !eligible(id)) return;
    if (!c_.makeTagger || !c_.makeTagger(isExplicit)) {
        if (isExplicit) write(id, [](LibraryEntry &e) { e.tagProcessing = LibraryTagStatus::unavailable; });
        return;
    }
    if (int(pendingTags_.size()) >= c_.maximumPendingTags) {
        write(id, [](LibraryEntry &e) { e.tagProcessing = LibraryTagStatus::paused; });
        return;
    }
    const TagJob job{id, QUuid::createUuid(), text, isExplicit};
    const bool ok = write(id, [](LibraryEntry &e) {
        e.tagProcessing = LibraryTagStatus::waiting;
        if (e.processing == LibraryProcessing::tagsFailed) e.processing = LibraryProcessing::completed;
    });
    if (!ok) return;
    tagGenerations_.insert(id, job.generation);
    pendingTags_.push_back(job);
    startNextTags();
}

void LibraryEnrichmentQueue::requestTags(const QUuid &id) {
    if (ocrGenerations_.contains(id) || tagGenerations_.contains(id)) return;
    const std::optional<LibraryEntry> entry = eligible(id);
    if (!entry || entry->ocr.isEmpty()) return;
    queueTags(id, entry->ocr, true);
}

void LibraryEnrichmentQueue::startNextTags() {
    if (stopped_ || !poolAvailable()) return;
    while (int(tagTasks_.size()) < c_.maximumTagTasks && !pendingTags_.empty()) {
        const TagJob job = pendingTags_.front();
        pendingTags_.pop_front();
        const std::optional<LibraryEntry> entry = eligible(job.id);
        if (tagGenerations_.value(job.id) != job.generation || !entry || entry->ocr != job.text) {
            dropTagJob(job);
            continue;
        }
        const std::optional<Tagger> tagger = c_.makeTagger ? c_.makeTagger(job.isExplicit) : std::nullopt;
        if (!tagger) {
            tagGenerations_.remove(job.id);
            write(job.id, [](LibraryEntry &e) { e.tagProcessing = LibraryTagStatus::paused; });
            continue;
        }
        if (!write(job.id, [](LibraryEntry &e) { e.tagProcessing = LibraryTagStatus::running; })) {
            tagGenerations_.remove(job.id);
            continue;
        }
        auto source = std::make_shared<CancellationSource>();
        tagJobs_[job.generation] = job;
        tagTasks_[job.generation] = source;
        auto self = shared_from_this();
        QThreadPool::globalInstance()->start([self, job, tagger = *tagger, source] {
            std::optional<QStringList> tags;
            std::exception_ptr error;
            try {
                if (source->isCancelled()) throw CancellationError();
                tags = tagger(job.text, [source] { return source->isCancelled(); });
                if (source->isCancelled()) throw CancellationError();
            } catch (...) {
                tags.reset();
                error = std::current_exception();
            }
            self->handOver(
                [&] { self->c_.queue->async([self, job, tags, error] { self->finishTags(job, tags, error); }); });
        });
    }
}

void LibraryEnrichmentQueue::finishTags(const TagJob &job, std::optional<QStringList> tags, std::exception_ptr error) {
    if (stopped_ || applicationGone()) return;
    const std::optional<LibraryEntry> entry = eligible(job.id);
    if (tagGenerations_.value(job.id) == job.generation && entry && entry->ocr == job.text) {
        tagGenerations_.remove(job.id);
        write(job.id, [&](LibraryEntry &e) {
            if (error) {
                e.tagProcessing = isCancellation(error) ? LibraryTagStatus::cancelled : LibraryTagStatus::failed;
            } else if (tags && !tags->isEmpty()) {
                e.tags = *tags;
                e.tagProcessing = LibraryTagStatus::complete;
            } else {
                e.tagProcessing = LibraryTagStatus::failed;
            }
        });
    } else {
        dropTagJob(job);
    }
    tagTasks_.erase(job.generation);
    tagJobs_.erase(job.generation);
    startNextTags();
}

void LibraryEnrichmentQueue::dropTagJob(const TagJob &job) {
    if (!tagGenerations_.contains(job.id) || tagGenerations_.value(job.id) != job.generation) return;
    tagGenerations_.remove(job.id);
    write(job.id, [](LibraryEntry &e) { e.tagProcessing = LibraryTagStatus::paused; });
}

void LibraryEnrichmentQueue::cancel(const QUuid &id) {
    const std::optional<LibraryEntry> entry = eligible(id);
    const bool ocrWork = ocrGenerations_.contains(id) || (entry && entry->isWaitingForRecognition());
    const bool tagWork = tagGenerations_.contains(id) || (entry && entry->isTaggingPending());
    forget(id);
    write(id, [ocrWork, tagWork](LibraryEntry &e) {
        if (ocrWork) e.processing = LibraryProcessing::cancelled;
        if (tagWork) e.tagProcessing = LibraryTagStatus::cancelled;
    });
}

void LibraryEnrichmentQueue::forgetTags(const QUuid &id) {
    tagGenerations_.remove(id);
    std::erase_if(pendingTags_, [&](const TagJob &j) { return j.id == id; });
    for (const auto &[generation, job] : tagJobs_)
        if (job.id == id) {
            auto it = tagTasks_.find(generation);
            if (it != tagTasks_.end()) it->second->cancel();
        }
}

void LibraryEnrichmentQueue::forget(const QUuid &id) {
    ocrGenerations_.remove(id);
    std::erase_if(pendingOCR_, [&](const OCRJob &j) { return j.id == id; });
    {
        std::lock_guard guard(progressLock_);
        progressValues_.remove(id);
        failedWrites_.remove(id);
    }
    if (activeOCR_ && activeOCR_->id == id && ocrTask_) ocrTask_->cancel();
    forgetTags(id);
    if (c_.changed) c_.changed();
}

std::optional<OCRProgress> LibraryEnrichmentQueue::progress(const QUuid &id) const {
    std::lock_guard guard(progressLock_);
    auto it = progressValues_.constFind(id);
    if (it == progressValues_.constEnd()) return std::nullopt;
    return *it;
}

bool LibraryEnrichmentQueue::hasFailedWrite(const QUuid &id) const {
    std::lock_guard guard(progressLock_);
    return failedWrites_.contains(id);
}

} // namespace tessaron
