#pragma once

#include "library/store/library_entry.h"
#include "core/notification_names.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaron {

namespace core {
class SerialQueue;
}
class LibraryEnrichmentQueue;

// PNG bytes of an image (one image, no properties of its own); throws
// LibraryFileError(writeUnknown) when it cannot be encoded.
QByteArray encodeLibraryPNG(const QImage &image);

// The 64-bit difference hash of an image as upper-case hexadecimal without
// leading zeros ("0" when it cannot be computed).
QString differenceHash(const QImage &image);

// The thumbnail size of an image: the longer side at most 240 pixels.
QSize libraryThumbnailSize(const QSize &size);

// The screenshot library on disk: "index.json", its backup, images and
// thumbnails in one private folder. Every operation is synchronous, takes the
// store's recursive lock for its whole run, and commits through saveIndex().
class LibraryStore {
  public:
    explicit LibraryStore(QString directory);
    LibraryStore(const LibraryStore &) = delete;
    LibraryStore &operator=(const LibraryStore &) = delete;

    const QString &directory() const { return directory_; }
    QString path(const QString &name) const;

    // True when the index was rebuilt from the backup during this call.
    bool loadIndex();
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

    // --- The library service (one shared store, its I/O queue, messages) ---
    static QString libraryDirectory();
    static LibraryStore &shared();
    static core::SerialQueue &ioQueue();
    static LibraryEnrichmentQueue &enrichment();

    static void loadInBackground();
    // Why the last launch load failed, while the store is still unloaded
    // because of it; none once any operation has loaded the library.
    static std::optional<QString> loadFailure();
    static void archive(const QImage &image, bool automatic);
    static void performArchive(const QImage &image, bool automatic); // on ioQueue()
    static QFuture<LibraryEntry> saveToGallery(const QImage &image,
                                               const std::optional<LibraryArchiveMetadata> &metadata);
    static void update(const LibraryEntry &entry, std::function<void(LibraryEntry &)> change);
    static void favorite(const LibraryEntries &entries, bool value, std::function<void(bool)> completion = {});
    static void remove(const LibraryEntries &entries, std::function<void(bool)> completion = {}); // "delete"
    static void restore(const LibraryEntries &entries, std::function<void(bool)> completion = {});
    static void removePermanently(const LibraryEntries &entries);
    static void rename(const LibraryEntry &entry, const QString &text, std::function<void(bool)> completion);
    static void enqueueOCR(const LibraryEntry &entry);
    static void requestTags(const LibraryEntry &entry);
    static void cancelEnrichment(const LibraryEntry &entry);
    static QFuture<void> beginVaultTransfer(const QUuid &id);
    static QFuture<void> endVaultTransfer(const std::optional<QUuid> &id);
    static bool isReserved(const QUuid &id);

    static LibraryEntries visibleEntries();
    static LibraryEntries loadedVisibleEntries();
    static void postLibraryChanged();

    // The service's view of one store (the shared one in the application;
    // tests pass their own).
    static LibraryEntries visibleEntries(const LibraryStore &store);
    static QSet<QUuid> publicImageIDs(const LibraryStore &store);

  private:
    LibraryEntry addImageLocked(const QImage &image, const std::optional<QUuid> &vaultOriginID,
                                const std::optional<LibraryArchiveMetadata> &metadata);
    void singleEntry(const QUuid &id, const std::function<void(LibraryEntry &)> &change);
    void refreshBackupFromIndex();
    void retryPendingRemovals();
    void recordPendingRemovals(const QStringList &names);
    void writeIndexFiles(const QByteArray &bytes);

    QString directory_;
    mutable std::recursive_mutex lock_;
    mutable std::mutex snapshotLock_;
    LibraryEntries visible_;
    LibraryEntries deleted_;
    LibraryEntries items_;
    bool loaded_ = false;
};

// "Tessaron.libraryChanged" with "publicImageIDs" (a QSet<QUuid> in a QVariant).
inline const QString kLibraryChangedNotification = core::Notifications::libraryChanged();
inline const QString kPublicImageIDsKey = QStringLiteral("publicImageIDs");
// Posted on the main thread when the launch load failed (no user info).
inline const QString kLibraryLoadFailedNotification = QStringLiteral("Tessaron.libraryLoadFailed");

} // namespace tessaron
