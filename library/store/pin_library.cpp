// The library service: the shared store, its I/O queue "corvane.library.io",
// the enrichment queue, the vault reservations, messages and the
// library-changed broadcast.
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
#include "ocr/engines/shared_ocr_provider.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "controls/feedback_hud.h"

#include <QPromise>
#include <QVariant>

#include <mutex>

namespace tessaron {

namespace {

std::mutex g_reservationLock;
QSet<QUuid> g_reservations;
std::mutex g_loadFailureLock;
std::optional<QString> g_loadFailure;

void setLoadFailure(std::optional<QString> failure) {
    std::lock_guard guard(g_loadFailureLock);
    g_loadFailure = std::move(failure);
}

void transient(const QString &text) {
    FeedbackHUD::show(text);
}

void alert(ImageUIKey title, const std::exception &error) {
    presentErrorAlert(L10n::image(title), error);
}

void complete(const std::function<void(bool)> &completion, bool ok) {
    if (completion) core::runOnMainThread([completion, ok] { completion(ok); });
}

QSet<QUuid> reservations() {
    std::lock_guard guard(g_reservationLock);
    return g_reservations;
}

OcrLines recognizeLibraryImage(const QImage &image) {
    OCRWork::Context context = OCRWork::current();
    context.isBackground = true;
    OCRWork::Scope scope(context);
    return sharedOcrProvider()->runTrackedOCR([image] { return image; }).lines;
}

std::optional<LibraryEnrichmentQueue::Tagger> libraryTagger(bool isExplicit) {
    const AIProviderKind provider = AIProvider::current();
    if (provider == AIProviderKind::off) return std::nullopt;
    if (!isExplicit) {
        if (!isAutoTagEnabled()) return std::nullopt;
        if ((isCloud(provider) || provider == AIProviderKind::localCLI) && !platform::Settings::backgroundCloud.read())
            return std::nullopt;
    }
    // A Secret Service store of its own: it keeps no state, so it reads what the settings page wrote.
    static const std::shared_ptr<AIKeyStore> keys = makeSecretServiceKeyStore();
    return [provider](const QString &text, const std::function<bool()> &cancelled) {
        return generateLibraryTags(*keys, text, provider, cancelled);
    };
}

void queueOCRIfNeeded(const LibraryEntry &entry) {
    if (autoOCREnabled() && entry.ocr.isEmpty()) LibraryStore::enrichment().enqueueOCR(entry.id);
}

} // namespace

QString LibraryStore::libraryDirectory() {
    return platform::applicationSupportPath(QStringLiteral("Corvane/library"));
}

LibraryStore &LibraryStore::shared() {
    static LibraryStore *store = new LibraryStore(libraryDirectory());
    return *store;
}

core::SerialQueue &LibraryStore::ioQueue() {
    // Recognition and tagging on the global pool hand their results to this
    // queue; none start while closing.
    static auto *queue = new core::SerialQueue(QStringLiteral("corvane.library.io"));
    return *queue;
}

LibraryEnrichmentQueue &LibraryStore::enrichment() {
    static std::shared_ptr<LibraryEnrichmentQueue> queue = [] {
        LibraryEnrichmentQueue::Configuration c;
        c.store = &shared();
        c.queue = &ioQueue();
        c.loadImage = [](const LibraryEntry &entry) { return shared().loadImage(entry); };
        c.recognize = recognizeLibraryImage;
        c.makeTagger = libraryTagger;
        c.isBlocked = [](const QUuid &id) { return isReserved(id); };
        c.changed = [] { postLibraryChanged(); };
        c.failure = [](const std::exception &) { transient(L10n::image(ImageUIKey::ocr_saveFailed)); };
        c.maximumTagTasks = 2;
        c.maximumPendingTags = 64;
        c.watermarkSettings = LibraryEnrichmentQueue::defaultWatermarkSettings;
        return LibraryEnrichmentQueue::create(std::move(c));
    }();
    return *queue;
}

bool LibraryStore::isReserved(const QUuid &id) {
    std::lock_guard guard(g_reservationLock);
    return g_reservations.contains(id);
}

void LibraryStore::loadInBackground() {
    // Closed-pin files of an earlier run that ended abruptly.
    PinWindowStack::sweepStaleSnapshots();
    ioQueue().async([] {
        try {
            if (shared().loadIndex()) transient(L10n::image(ImageUIKey::library_indexRecovered));
            for (const QUuid &id : shared().resumeInterruptedWork(autoOCREnabled())) enrichment().enqueueOCR(id);
            postLibraryChanged();
        } catch (const std::exception &error) {
            setLoadFailure(L10n::describe(error));
            core::runOnMainThread(
                [] { core::NotificationCenter::defaultCenter().post(kLibraryLoadFailedNotification); });
            alert(ImageUIKey::library_loadFailed, error);
        }
    });
}

std::optional<QString> LibraryStore::loadFailure() {
    std::lock_guard guard(g_loadFailureLock);
    return g_loadFailure;
}

void LibraryStore::archive(const QImage &image, bool automatic) {
    if (automatic && !autoArchiveEnabled()) return;
    ioQueue().async([image, automatic] { performArchive(image, automatic); });
}

void LibraryStore::performArchive(const QImage &image, bool automatic) {
    LibraryEntry entry;
    try {
        entry = shared().addImage(image);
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
    return ioQueue().async([image, metadata] {
        LibraryEntry entry = shared().addImage(image, std::nullopt, metadata);
        postLibraryChanged();
        queueOCRIfNeeded(entry);
        return entry;
    });
}

void LibraryStore::update(const LibraryEntry &entry, std::function<void(LibraryEntry &)> change) {
    ioQueue().async([id = entry.id, change = std::move(change)] {
        if (isReserved(id)) return;
        try {
            shared().updateEntry(id, change);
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
    ioQueue().async([ids = idsOf(entries), value, completion = std::move(completion)] {
        try {
            shared().setFavorite(value, ids);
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
    ioQueue().async([ids = idsOf(entries), count = entries.size(), completion = std::move(completion)] {
        try {
            shared().moveToRecentlyDeleted(ids);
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
    ioQueue().async([ids = idsOf(entries), expected, completion = std::move(completion)] {
        try {
            shared().restoreDeleted(ids, expected);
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
    ioQueue().async([ids = idsOf(entries)] {
        try {
            shared().removePermanently(ids);
        } catch (const std::exception &error) {
            alert(ImageUIKey::library_deleteFailed, error);
        }
        postLibraryChanged();
    });
}

void LibraryStore::rename(const LibraryEntry &entry, const QString &text, std::function<void(bool)> completion) {
    ioQueue().async([id = entry.id, text, completion = std::move(completion)] {
        try {
            shared().renameEntry(id, text);
        } catch (const std::exception &) {
            complete(completion, false);
            return;
        }
        postLibraryChanged();
        complete(completion, true);
    });
}

void LibraryStore::enqueueOCR(const LibraryEntry &entry) {
    ioQueue().async([id = entry.id] { enrichment().enqueueOCR(id); });
}

void LibraryStore::requestTags(const LibraryEntry &entry) {
    ioQueue().async([id = entry.id] { enrichment().requestTags(id); });
}

void LibraryStore::cancelEnrichment(const LibraryEntry &entry) {
    ioQueue().async([id = entry.id] { enrichment().cancel(id); });
}

QFuture<void> LibraryStore::beginVaultTransfer(const QUuid &id) {
    return ioQueue().async([id] {
        if (isReserved(id)) throw LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged);
        if (!shared().visibleEntry(id)) throw LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged);
        {
            std::lock_guard guard(g_reservationLock);
            g_reservations.insert(id);
        }
        enrichment().forget(id);
        postLibraryChanged();
    });
}

QFuture<void> LibraryStore::endVaultTransfer(const std::optional<QUuid> &id) {
    return ioQueue().async([id] {
        if (id) {
            {
                std::lock_guard guard(g_reservationLock);
                g_reservations.remove(*id);
            }
            try {
                shared().updateEntry(*id, [](LibraryEntry &e) { e.pauseInterruptedWork(); });
            } catch (const std::exception &) {
            }
        }
        postLibraryChanged();
    });
}

LibraryEntries LibraryStore::visibleEntries(const LibraryStore &store) {
    LibraryEntries entries = store.visibleSnapshot();
    const QSet<QUuid> reserved = reservations();
    if (!reserved.isEmpty())
        for (LibraryEntry &e : entries)
            if (reserved.contains(e.id) && !e.vaultTransferID) e.vaultTransferID = e.id;
    return entries;
}

QSet<QUuid> LibraryStore::publicImageIDs(const LibraryStore &store) {
    const QSet<QUuid> reserved = reservations();
    QSet<QUuid> ids;
    for (const LibraryEntry &e : store.visibleSnapshot())
        if (!e.deletedAt && !e.vaultTransferID && !reserved.contains(e.id)) ids.insert(e.id);
    return ids;
}

LibraryEntries LibraryStore::visibleEntries() {
    return visibleEntries(shared());
}

LibraryEntries LibraryStore::loadedVisibleEntries() {
    shared().loadIndex();
    return visibleEntries(shared());
}

void LibraryStore::postLibraryChanged() {
    // Every change comes from an operation that loaded the library first.
    setLoadFailure(std::nullopt);
    const QSet<QUuid> ids = publicImageIDs(shared());
    core::runOnMainThread([ids] {
        core::NotificationCenter::defaultCenter().post(kLibraryChangedNotification,
                                                       {{kPublicImageIDsKey, QVariant::fromValue(ids)}});
    });
}

} // namespace tessaron
