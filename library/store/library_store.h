#pragma once

#include "library/store/library_entry.h"
#include "core/notification_names.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaron {

namespace core {
class SerialQueue;
}
class AIKeyStore;
class LibraryEnrichmentQueue;
class ScheduledOcrProvider;

// PNG bytes of an image (one image, no properties of its own); throws
// LibraryFileError(writeUnknown) when it cannot be encoded.
QByteArray encodeLibraryPNG(const QImage &image);

// The files an image becomes in the library, made before its entry is written.
struct LibraryImageFiles {
    QByteArray png;
    QByteArray thumbnail;
    QString hash;   // differenceHash
    QString digest; // of `png`
};
// `alone`: every step on the calling thread (none on the pools), so the work
// runs at that thread's priority. Throws LibraryFileError(writeUnknown).
LibraryImageFiles makeLibraryImageFiles(const QImage &image, bool alone = false);

// The 64-bit difference hash of an image as upper-case hexadecimal without
// leading zeros ("0" when it cannot be computed).
QString differenceHash(const QImage &image);

// The thumbnail size of an image: the longer side at most 240 pixels.
QSize libraryThumbnailSize(const QSize &size);

// How a library encodes its automatic copies: by `run` (none: on one thread
// of the lowest scheduling class, LibraryStore::idleCopyRunner()), off its
// I/O queue, so a copy archived as a reading starts leaves the processors to
// that reading. The queue waits for it at most `patience`, and not once the
// store closes or the application ends; then it encodes the copy itself, so
// a copy is neither lost nor held back for long by a busy machine.
struct LibraryCopyEncoding {
    using Runner = std::function<void(std::function<void()>)>;
    Runner run;
    std::chrono::milliseconds patience{3000};
};

// The screenshot library on disk: "index.json", its backup, images and
// thumbnails in one private folder. Every operation is synchronous, takes the
// store's recursive lock for its whole run, and commits through saveIndex().
class LibraryStore {
  public:
    using CopyRunner = LibraryCopyEncoding::Runner;
    using CopyEncoding = LibraryCopyEncoding;
    // On one thread of the lowest scheduling class: a copy archived as a
    // reading starts waits for the processors that reading leaves free.
    static CopyRunner idleCopyRunner();

    // `ocr`: what reads the screenshots' text in the background; `tagKeys`:
    // where automatic and requested tagging reads its AI key; none: no tags are
    // asked for.
    LibraryStore(QString directory, ScheduledOcrProvider &ocr, std::shared_ptr<AIKeyStore> tagKeys = {},
                 CopyEncoding copyEncoding = {});
    ~LibraryStore();
    LibraryStore(const LibraryStore &) = delete;
    LibraryStore &operator=(const LibraryStore &) = delete;

    const QString &directory() const { return directory_; }
    QString path(const QString &name) const;

    // True when the index was rebuilt from the backup during this call.
    bool loadIndex();
    // A new index made from the pictures in the folder, for a library whose
    // index and backup are both unreadable: each decodable "<UUID>.png"
    // becomes an entry (its thumbnail made again when missing), dated by the
    // file. Titles, text, tags and marks of the old index are not recovered;
    // the unreadable files are kept under "index-corrupt-" names.
    LibraryEntries rebuildIndexFromImages();
    // Caller holds the lock (every operation does).
    void saveIndex(const LibraryEntries &entries);
    void setItems(LibraryEntries entries);
    LibraryEntries items() const;
    bool isLoaded() const;

    // Snapshot copies; never wait for disk work.
    LibraryEntries visibleSnapshot() const;
    LibraryEntries deletedSnapshot() const;
    // The visible entry with this id, looked up in the snapshot.
    std::optional<LibraryEntry> visibleEntry(const QUuid &id) const;

    LibraryEntry addImage(const QImage &image, const std::optional<QUuid> &vaultOriginID = std::nullopt,
                          const std::optional<LibraryArchiveMetadata> &metadata = std::nullopt);

    // Entry operations.
    void markRecognizing(const QUuid &id);
    void updateEntry(const QUuid &id, const std::function<void(LibraryEntry &)> &change);
    void applyUserTitle(const QUuid &id, const QString &title);
    void setFavorite(bool favorite, const QSet<QUuid> &ids);
    void moveToRecentlyDeleted(const QSet<QUuid> &ids);
    void restoreDeleted(const QSet<QUuid> &ids, const std::map<QUuid, QDateTime> &expectedDeletionDates);
    void renameEntry(const QUuid &id, const QString &title);
    void removePermanently(const QSet<QUuid> &ids);
    std::vector<QUuid> resumeInterruptedWork(bool autoRecognize);

    // The library side of a move into the vault.
    static void vaultTransferSource(const LibraryEntry &entry, const LibraryEntries &all, const QString &directory);
    static QString sha256Hex(const QString &filePath);
    void moveToVault(const LibraryEntry &entry, const QUuid &transferID, const std::optional<QString> &expectedHash);
    static std::vector<std::pair<QString, QByteArray>> scrubbedRecoveryCopies(const QUuid &id,
                                                                              const QString &directory);
    static void synchronize(const QStringList &files, const QString &directory);

    // The image of an entry, decoded at full size (fileReadCorruptFile when it
    // cannot be read or decoded).
    QImage loadImage(const LibraryEntry &entry) const;

    static constexpr qint64 kMaximumIndexBytes = 512LL * 1024 * 1024;
    static constexpr qint64 kMaximumImageBytes = 300LL * 1000 * 1000;
    static QString indexName() { return QStringLiteral("index.json"); }
    static QString backupName() { return QStringLiteral("index.backup.json"); }
    // File names whose removal failed, retried at the next load.
    static QString pendingRemovalsName() { return QStringLiteral("pending-removals.json"); }

    // --- The library service over this store: its I/O queue, enrichment, reservations, messages ---
    static QString libraryDirectory();
    core::SerialQueue &ioQueue();
    LibraryEnrichmentQueue &enrichment();

    void loadInBackground();
    // Why the last launch load failed, while the store is still unloaded
    // because of it; none once any operation has loaded the library.
    std::optional<QString> loadFailure() const;
    // The rebuild above on the I/O queue; the page hears of it as of a load.
    void rebuildIndexInBackground();
    void archive(const QImage &image, bool automatic);
    void performArchive(const QImage &image, bool automatic); // on ioQueue()
    QFuture<LibraryEntry> saveToGallery(const QImage &image, const std::optional<LibraryArchiveMetadata> &metadata);
    void update(const LibraryEntry &entry, std::function<void(LibraryEntry &)> change);
    void favorite(const LibraryEntries &entries, bool value, std::function<void(bool)> completion = {});
    void remove(const LibraryEntries &entries, std::function<void(bool)> completion = {}); // "delete"
    void restore(const LibraryEntries &entries, std::function<void(bool)> completion = {});
    void removePermanently(const LibraryEntries &entries);
    void rename(const LibraryEntry &entry, const QString &text, std::function<void(bool)> completion);
    void enqueueOCR(const LibraryEntry &entry);
    void requestTags(const LibraryEntry &entry);
    void cancelEnrichment(const LibraryEntry &entry);
    QFuture<void> beginVaultTransfer(const QUuid &id);
    QFuture<void> endVaultTransfer(const std::optional<QUuid> &id);
    bool isReserved(const QUuid &id) const;

    // The visible entries, those held by a vault transfer marked as such.
    LibraryEntries visibleEntries() const;
    LibraryEntries loadedVisibleEntries();
    QSet<QUuid> publicImageIDs() const;
    void postLibraryChanged();

  private:
    struct PendingCopy;
    LibraryEntry addImageLocked(const QImage &image, const std::optional<QUuid> &vaultOriginID,
                                const std::optional<LibraryArchiveMetadata> &metadata,
                                std::optional<LibraryImageFiles> files = std::nullopt);
    void archivePending(const std::shared_ptr<PendingCopy> &copy); // on ioQueue()
    void singleEntry(const QUuid &id, const std::function<void(LibraryEntry &)> &change);
    void refreshBackupFromIndex();
    void retryPendingRemovals();
    void recordPendingRemovals(const QStringList &names);
    void writeIndexFiles(const QByteArray &bytes);
    void setLoadFailure(std::optional<QString> failure);
    QSet<QUuid> reservations() const;
    void queueOCRIfNeeded(const LibraryEntry &entry);

    QString directory_;
    ScheduledOcrProvider &ocr_;
    mutable std::recursive_mutex lock_;
    mutable std::mutex snapshotLock_;
    LibraryEntries visible_;
    LibraryEntries deleted_;
    LibraryEntries items_;
    bool loaded_ = false;

    std::shared_ptr<AIKeyStore> tagKeys_;
    CopyEncoding copyEncoding_;
    std::atomic<bool> closing_{false};
    std::once_flag ioQueueMade_;
    std::unique_ptr<core::SerialQueue> ioQueue_;
    std::once_flag enrichmentMade_;
    std::shared_ptr<LibraryEnrichmentQueue> enrichment_;
    mutable std::mutex reservationLock_;
    QSet<QUuid> reservations_;
    mutable std::mutex loadFailureLock_;
    std::optional<QString> loadFailure_;
};

// "Tessaron.libraryChanged" with "publicImageIDs" (a QSet<QUuid> in a QVariant).
inline const QString kLibraryChangedNotification = core::Notifications::libraryChanged();
inline const QString kPublicImageIDsKey = QStringLiteral("publicImageIDs");
// Posted on the main thread when the launch load failed (no user info).
inline const QString kLibraryLoadFailedNotification = QStringLiteral("Tessaron.libraryLoadFailed");

} // namespace tessaron
