// The library service of a store: its I/O queue "corvane.library.io", the
// enrichment queue, the vault reservations, messages and the library-changed
// broadcast.
#include "core/notification_center.h"
#include "controls/app_notification.h"
#include "platform/settings_schema.h"
#include "core/serial_queue.h"
#include "library/enrichment/library_enrichment_queue.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "library/store/library_text_services.h"
#include "localization/count_text.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "controls/feedback_hud.h"

#include <QPromise>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace tessaron {

namespace {

void transient(const QString &text) {
    FeedbackHUD::show(text);
}

void alert(ImageUIKey title, const std::exception &error) {
    presentErrorAlert(L10n::image(title), error);
}

void complete(const std::function<void(bool)> &completion, bool ok) {
    if (completion) core::runOnMainThread([completion, ok] { completion(ok); });
}

OcrLines recognizeLibraryImage(ScheduledOcrProvider &ocr, const QImage &image) {
    OCRWork::Context context = OCRWork::current();
    context.isBackground = true;
    OCRWork::Scope scope(context);
    // A capture the result window reads as it is archived is read once.
    if (std::optional<OcrLines> read = ocr.takeSharedLines(image)) return *std::move(read);
    return ocr.runTrackedOCR([image] { return image; }).lines;
}

std::optional<LibraryEnrichmentQueue::Tagger> libraryTagger(const std::shared_ptr<AIKeyStore> &keys, bool isExplicit) {
    if (!keys) return std::nullopt;
    const AIProviderKind provider = AIProvider::current();
    if (provider == AIProviderKind::off) return std::nullopt;
    if (!isExplicit) {
        if (!isAutoTagEnabled()) return std::nullopt;
        if ((isCloud(provider) || provider == AIProviderKind::localCLI) && !platform::Settings::backgroundCloud.read())
            return std::nullopt;
    }
    return [provider, keys](const QString &text, const std::function<bool()> &cancelled) {
        return generateLibraryTags(*keys, text, provider, cancelled);
    };
}

} // namespace

LibraryStore::LibraryStore(QString directory, ScheduledOcrProvider &ocr, std::shared_ptr<AIKeyStore> tagKeys,
                           CopyEncoding copyEncoding)
    : directory_(std::move(directory)), ocr_(ocr), tagKeys_(std::move(tagKeys)),
      copyEncoding_(std::move(copyEncoding)) {
    if (!copyEncoding_.run) copyEncoding_.run = idleCopyRunner();
}

LibraryStore::~LibraryStore() {
    // A copy still waiting for its encoding is encoded by the queue now.
    closing_ = true;
    // Queued work reaches this store: it runs before the store goes.
    if (ioQueue_) ioQueue_->waitForIdle();
    // Recognition and tagging still running on the pool outlive it: from here
    // on they hand nothing to it or to its queue.
    if (enrichment_) ioQueue_->sync([this] { enrichment_->stop(); });
    enrichment_.reset();
    if (ioQueue_) ioQueue_->waitForIdle();
}

void LibraryStore::queueOCRIfNeeded(const LibraryEntry &entry) {
    if (autoOCREnabled() && entry.ocr.isEmpty()) enrichment().enqueueOCR(entry.id);
}

void LibraryStore::setLoadFailure(std::optional<QString> failure) {
    std::lock_guard guard(loadFailureLock_);
    loadFailure_ = std::move(failure);
}

QSet<QUuid> LibraryStore::reservations() const {
    std::lock_guard guard(reservationLock_);
    return reservations_;
}

QString LibraryStore::libraryDirectory() {
    return platform::applicationSupportPath(QStringLiteral("Corvane/library"));
}

core::SerialQueue &LibraryStore::ioQueue() {
    // Recognition and tagging on the global pool hand their results to this
    // queue; none start while closing.
    std::call_once(ioQueueMade_,
                   [this] { ioQueue_ = std::make_unique<core::SerialQueue>(QStringLiteral("corvane.library.io")); });
    return *ioQueue_;
}

LibraryEnrichmentQueue &LibraryStore::enrichment() {
    std::call_once(enrichmentMade_, [this] {
        LibraryEnrichmentQueue::Configuration c;
        c.store = this;
        c.queue = &ioQueue();
        c.loadImage = [this](const LibraryEntry &entry) { return loadImage(entry); };
        c.recognize = [&ocr = ocr_](const QImage &image) { return recognizeLibraryImage(ocr, image); };
        c.makeTagger = [keys = tagKeys_](bool isExplicit) { return libraryTagger(keys, isExplicit); };
        c.isBlocked = [this](const QUuid &id) { return isReserved(id); };
        c.changed = [this] { postLibraryChanged(); };
        c.failure = [](const std::exception &) { transient(L10n::image(ImageUIKey::ocr_saveFailed)); };
        c.maximumTagTasks = 2;
        c.maximumPendingTags = 64;
        c.watermarkSettings = LibraryEnrichmentQueue::defaultWatermarkSettings;
        enrichment_ = LibraryEnrichmentQueue::create(std::move(c));
    });
    return *enrichment_;
}

bool LibraryStore::isReserved(const QUuid &id) const {
    std::lock_guard guard(reservationLock_);
    return reservations_.contains(id);
}

void LibraryStore::loadInBackground() {
    // Closed-pin files of an earlier run that ended abruptly.
    PinWindowStack::sweepStaleSnapshots();
    ioQueue().async([this] {
        try {
            if (loadIndex()) transient(L10n::image(ImageUIKey::library_indexRecovered));
            for (const QUuid &id : resumeInterruptedWork(autoOCREnabled())) enrichment().enqueueOCR(id);
            postLibraryChanged();
        } catch (const std::exception &error) {
            setLoadFailure(L10n::describe(error));
            core::runOnMainThread(
                [] { core::NotificationCenter::defaultCenter().post(kLibraryLoadFailedNotification); });
            alert(ImageUIKey::library_loadFailed, error);
        }
    });
}

void LibraryStore::rebuildIndexInBackground() {
    ioQueue().async([this] {
        try {
            const LibraryEntries entries = rebuildIndexFromImages();
            setLoadFailure(std::nullopt);
            transient(L10n::count(ImageUIKey::library_rebuilt, qint64(entries.size())));
            // The text of the old index is lost: automatic recognition reads it again.
            for (const LibraryEntry &entry : entries) queueOCRIfNeeded(entry);
            postLibraryChanged();
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_rebuildFailed, error);
        }
    });
}

std::optional<QString> LibraryStore::loadFailure() const {
    std::lock_guard guard(loadFailureLock_);
    return loadFailure_;
}

// An automatic copy's files, made by whichever comes first: the copy runner,
// or the I/O queue once its patience ends, the store closes or the
// application ends.
struct LibraryStore::PendingCopy {
    explicit PendingCopy(QImage picture) : image(std::move(picture)) {}
    const QImage image;
    std::mutex lock;
    std::condition_variable made;
    std::optional<LibraryImageFiles> files;
    std::exception_ptr failure;
    bool settled = false;

    void settle(std::optional<LibraryImageFiles> result, std::exception_ptr error) {
        {
            std::lock_guard guard(lock);
            if (settled) return;
            files = std::move(result);
            failure = error;
            settled = true;
        }
        made.notify_all();
    }
    void encode(bool alone) {
        try {
            settle(makeLibraryImageFiles(image, alone), nullptr);
        } catch (...) {
            settle(std::nullopt, std::current_exception());
        }
    }
};

namespace {

// One thread for the process, never joined: a copy it has not finished when
// the application ends is made by the I/O queue, and the thread ends with
// the process.
class IdleCopyThread {
  public:
    static IdleCopyThread &shared() {
        static auto *thread = new IdleCopyThread;
        return *thread;
    }
    void run(std::function<void()> work) {
        {
            std::lock_guard guard(lock_);
            work_.push_back(std::move(work));
            if (!started_) {
                started_ = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        wake_.notify_one();
    }

  private:
    void loop() {
        // This thread only; the reading and the rest of the application keep
        // theirs. Refused, the copies are made at the usual priority.
        const sched_param param{};
        (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return !work_.empty(); });
            std::function<void()> work = std::move(work_.front());
            work_.pop_front();
            guard.unlock();
            work();
            guard.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool started_ = false;
};

} // namespace

LibraryStore::CopyRunner LibraryStore::idleCopyRunner() {
    return [](std::function<void()> work) { IdleCopyThread::shared().run(std::move(work)); };
}

void LibraryStore::archive(const QImage &image, bool automatic) {
    if (automatic && !autoArchiveEnabled()) return;
    if (!automatic) {
        ioQueue().async([this, image] { performArchive(image, false); });
        return;
    }
    // Started before the reading beside it and queued in capture order; only
    // the encoding waits for free processors.
    auto copy = std::make_shared<PendingCopy>(image);
    copyEncoding_.run([copy] { copy->encode(true); });
    ioQueue().async([this, copy] { archivePending(copy); });
}

void LibraryStore::archivePending(const std::shared_ptr<PendingCopy> &copy) {
    using namespace std::chrono_literals;
    bool ready = false;
    {
        const auto deadline = std::chrono::steady_clock::now() + copyEncoding_.patience;
        std::unique_lock guard(copy->lock);
        // Closing and the application's end are looked at now and then: the
        // end waits a few seconds for queues, far longer than this.
        while (!copy->settled && !closing_ && !core::applicationEnding() && std::chrono::steady_clock::now() < deadline)
            copy->made.wait_for(guard, 50ms);
        ready = copy->settled;
    }
    // Settled once this returns, by either thread; nothing changes after.
    if (!ready) copy->encode(false);
    LibraryEntry entry;
    try {
        if (copy->failure) std::rethrow_exception(copy->failure);
        std::lock_guard guard(lock_);
        loadIndex();
        entry = addImageLocked(copy->image, std::nullopt, std::nullopt, copy->files);
    } catch (const std::exception &error) {
        alert(ImageUIKey::library_saveFailed, error);
        return;
    }
    postLibraryChanged();
    queueOCRIfNeeded(entry);
}

void LibraryStore::performArchive(const QImage &image, bool automatic) {
    LibraryEntry entry;
    try {
        entry = addImage(image);
    } catch (const std::exception &error) {
        alert(ImageUIKey::library_saveFailed, error);
        return;
    }
    postLibraryChanged();
    queueOCRIfNeeded(entry);
    if (!automatic) transient(L10n::image(ImageUIKey::library_saved));
}

QFuture<LibraryEntry> LibraryStore::saveToGallery(const QImage &image,
                                                  const std::optional<LibraryArchiveMetadata> &metadata) {
    return ioQueue().async([this, image, metadata] {
        LibraryEntry entry = addImage(image, std::nullopt, metadata);
        postLibraryChanged();
        queueOCRIfNeeded(entry);
        return entry;
    });
}

void LibraryStore::update(const LibraryEntry &entry, std::function<void(LibraryEntry &)> change) {
    ioQueue().async([this, id = entry.id, change = std::move(change)] {
        if (isReserved(id)) return;
        try {
            updateEntry(id, change);
            postLibraryChanged();
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_updateFailed, error);
        }
    });
}

namespace {
QSet<QUuid> idsOf(const LibraryEntries &entries) {
    QSet<QUuid> ids;
    for (const LibraryEntry &e : entries) ids.insert(e.id);
    return ids;
}
} // namespace

void LibraryStore::favorite(const LibraryEntries &entries, bool value, std::function<void(bool)> completion) {
    ioQueue().async([this, ids = idsOf(entries), value, completion = std::move(completion)] {
        try {
            setFavorite(value, ids);
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_updateFailed, error);
            complete(completion, false);
            return;
        }
        postLibraryChanged();
        complete(completion, true);
    });
}

void LibraryStore::remove(const LibraryEntries &entries, std::function<void(bool)> completion) {
    ioQueue().async([this, ids = idsOf(entries), count = entries.size(), completion = std::move(completion)] {
        try {
            moveToRecentlyDeleted(ids);
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_removeFailed, error);
            postLibraryChanged();
            complete(completion, false);
            return;
        }
        for (const QUuid &id : ids) enrichment().forget(id);
        postLibraryChanged();
        transient(L10n::count(ImageUIKey::selection_deletedCount, count));
        complete(completion, true);
    });
}

void LibraryStore::restore(const LibraryEntries &entries, std::function<void(bool)> completion) {
    std::map<QUuid, QDateTime> expected;
    for (const LibraryEntry &e : entries)
        if (e.deletedAt) expected.emplace(e.id, *e.deletedAt);
    ioQueue().async([this, ids = idsOf(entries), expected, completion = std::move(completion)] {
        try {
            restoreDeleted(ids, expected);
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_restoreFailed, error);
            complete(completion, false);
            return;
        }
        postLibraryChanged();
        transient(L10n::image(ImageUIKey::library_restored));
        complete(completion, true);
    });
}

void LibraryStore::removePermanently(const LibraryEntries &entries) {
    ioQueue().async([this, ids = idsOf(entries)] {
        try {
            removePermanently(ids);
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_deleteFailed, error);
        }
        postLibraryChanged();
    });
}

void LibraryStore::rename(const LibraryEntry &entry, const QString &text, std::function<void(bool)> completion) {
    ioQueue().async([this, id = entry.id, text, completion = std::move(completion)] {
        try {
            renameEntry(id, text);
        } catch (const std::exception &) {
            complete(completion, false);
            return;
        }
        postLibraryChanged();
        complete(completion, true);
    });
}

void LibraryStore::enqueueOCR(const LibraryEntry &entry) {
    ioQueue().async([this, id = entry.id] { enrichment().enqueueOCR(id); });
}

void LibraryStore::requestTags(const LibraryEntry &entry) {
    ioQueue().async([this, id = entry.id] { enrichment().requestTags(id); });
}

void LibraryStore::cancelEnrichment(const LibraryEntry &entry) {
    ioQueue().async([this, id = entry.id] { enrichment().cancel(id); });
}

QFuture<void> LibraryStore::beginVaultTransfer(const QUuid &id) {
    return ioQueue().async([this, id] {
        if (isReserved(id)) throw LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged);
        if (!visibleEntry(id)) throw LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged);
        {
            std::lock_guard guard(reservationLock_);
            reservations_.insert(id);
        }
        enrichment().forget(id);
        postLibraryChanged();
    });
}

QFuture<void> LibraryStore::endVaultTransfer(const std::optional<QUuid> &id) {
    return ioQueue().async([this, id] {
        if (id) {
            {
                std::lock_guard guard(reservationLock_);
                reservations_.remove(*id);
            }
            try {
                updateEntry(*id, [](LibraryEntry &e) { e.pauseInterruptedWork(); });
            } catch (const std::exception &) {
            }
        }
        postLibraryChanged();
    });
}

LibraryEntries LibraryStore::visibleEntries() const {
    LibraryEntries entries = visibleSnapshot();
    const QSet<QUuid> reserved = reservations();
    if (!reserved.isEmpty())
        for (LibraryEntry &e : entries)
            if (reserved.contains(e.id) && !e.vaultTransferID) e.vaultTransferID = e.id;
    return entries;
}

QSet<QUuid> LibraryStore::publicImageIDs() const {
    const QSet<QUuid> reserved = reservations();
    QSet<QUuid> ids;
    for (const LibraryEntry &e : visibleSnapshot())
        if (!e.deletedAt && !e.vaultTransferID && !reserved.contains(e.id)) ids.insert(e.id);
    return ids;
}

LibraryEntries LibraryStore::loadedVisibleEntries() {
    loadIndex();
    return visibleEntries();
}

void LibraryStore::postLibraryChanged() {
    // Every change comes from an operation that loaded the library first.
    setLoadFailure(std::nullopt);
    const QSet<QUuid> ids = publicImageIDs();
    core::runOnMainThread([ids] {
        core::NotificationCenter::defaultCenter().post(kLibraryChangedNotification,
                                                       {{kPublicImageIDsKey, QVariant::fromValue(ids)}});
    });
}

} // namespace tessaron
