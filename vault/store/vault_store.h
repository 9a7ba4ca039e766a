#pragma once

#include "localization/localized_failure.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_record.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tessaron::vault {

class SecretBytes;
struct VaultHeader;

// A stop request seen at one of the store's cancellation points.
class VaultCancelled : public Error, public LocalizedError {
  public:
    VaultCancelled() : Error(QStringLiteral("vault"), 100, QStringLiteral("cancelled")) {}
    std::optional<QString> errorDescription() const override;
};

// Create refused in a folder that still holds the sealed items of a vault
// whose "vault.state" is gone: a new vault could never open them, and its
// first unlock would set them aside.
class VaultHeldItemsError : public Error, public LocalizedError {
  public:
    explicit VaultHeldItemsError(QString directory)
        : Error(QStringLiteral("vault"), 101, QStringLiteral("the folder holds sealed items")),
          directory_(std::move(directory)) {}
    const QString &directory() const noexcept { return directory_; }
    std::optional<QString> errorDescription() const override;

  private:
    QString directory_;
};

// Bytes done and total; may throw to stop the operation.
using VaultProgress = std::function<void(qint64, qint64)>;

// How a store moves files; the defaults are the fastest ways the file system
// allows, and turning one off takes its fall-back everywhere.
struct VaultStoreOptions {
    // Exports write into a file without a name (O_TMPFILE) until it is complete.
    bool unnamedFiles = true;
    // Large files are read and written around the page cache (O_DIRECT).
    bool directIO = true;
};

// The single owner of one vault directory. Every operation is serialised on
// the store's lock; file additions and exports release it between 1 MiB
// pieces, so other calls interleave and the long operation re-checks its
// session at every piece. Operations are blocking: call them off the GUI thread.
class VaultStore {
  public:
    static constexpr qint64 maximumImageBytes = vault_index::kMaximumImageBytes;
    static constexpr qint64 maximumFileBytes = vault_index::kMaximumFileBytes;
    static constexpr qint64 fileChunkBytes = 1048576;
    static constexpr qint64 maximumTotalBytes = vault_index::kMaximumTotalBytes;

    explicit VaultStore(QString directory, VaultStoreOptions options = {});
    ~VaultStore();
    VaultStore(const VaultStore &) = delete;
    VaultStore &operator=(const VaultStore &) = delete;

    // The application's vault directory in the user's data folder.
    static QString defaultDirectory();
    // Moves a vault that earlier versions kept at "Tessaron/PrivateVault" in
    // the data folder to the default directory, once, when nothing is there
    // yet; true when it moved.
    static bool adoptEarlierDefaultDirectory();

    const QString &directory() const noexcept { return directory_; }
    std::optional<QString> preservedRestoreDirectory() const;
    // The clock of the unlock throttle (tests move it).
    void setClock(std::function<QDateTime()> now);

    QUuid create(const QString &password, std::stop_token stop = {});
    QUuid unlock(const QString &password, std::stop_token stop = {});
    void lock();
    bool exists();
    bool isUnlocked() const;
    QList<VaultRecord> list(const QUuid &session) const;
    QList<VaultFolder> listFolders(const QUuid &session) const;
    // The latest pending wait of the vault and the restore throttle, if any.
    std::optional<QDateTime> authenticationRetryAfter();

    // Images.
    VaultRecord add(const QByteArray &png, const QString &name, qint64 width, qint64 height, const QUuid &session,
                    std::optional<QUuid> sourceID = {}, std::optional<QUuid> folderID = {}, std::stop_token stop = {});
    QByteArray image(const QUuid &record, const QUuid &session);

    // Files.
    VaultRecord addFile(const VaultFileSource &source, const QString &name, const QString &fileExtension,
                        const QUuid &session, std::optional<QUuid> sourceID = {}, std::optional<QUuid> folderID = {},
                        const VaultProgress &progress = {}, std::stop_token stop = {});
    QByteArray fileBytes(const QUuid &record, qint64 offset, qint64 count, const QUuid &session);
    void exportFile(const QUuid &record, const QString &destination, bool removeAfterExport, const QUuid &session,
                    const VaultProgress &progress = {}, std::stop_token stop = {});

    // Folders and records.
    VaultFolder createFolder(const QString &name, std::optional<QUuid> parentID, const QUuid &session);
    void updateFolder(const QUuid &folder, const QString &name, std::optional<QUuid> parentID, const QUuid &session);
    void deleteFolder(const QUuid &folder, const QUuid &session);
    void moveImage(const QUuid &record, std::optional<QUuid> folder, const QUuid &session);
    void rename(const QUuid &record, const QString &name, const QUuid &session);
    void remove(const QUuid &record, const QUuid &session);

    // Whole vault.
    void backup(const QString &destination, const QUuid &session, std::stop_token stop = {});
    QUuid restore(const QString &source, const QString &password, std::stop_token stop = {});
    void changePassword(const QString &current, const QString &newPassword, const QUuid &session,
                        std::stop_token stop = {});

    // Entries set aside at unlock instead of being deleted: items no record
    // names, a damaged throttle state. The user may delete them.
    QList<VaultFiles::QuarantinedEntry> quarantined(const QUuid &session) const;
    void clearQuarantine(const QUuid &session);

    // The hidden sibling that counts wrong backup passwords.
    QString restoreThrottleDirectory() const;

    // Removed at launch while the vault is locked: the sealed temporaries
    // that additions and imports killed half-way left in the vault folder,
    // and the plaintext temporaries that exports killed half-way left in
    // folders without unnamed files. An export folder that cannot be reached
    // then (a stick not plugged in) stays noted and is tried again at the
    // next launch and unlock. Never waits for the vault: when another holder
    // has its folder, nothing is done.
    static void sweepLeftoversAtLaunch(const QString &directory);
    // One folder that may still hold such a left-over, and why it could not
    // be removed: the folder is not there or shows another disk (`away`:
    // unplugged, renamed or moved elsewhere), or it is there but refuses the
    // removal (`readOnly`). `file` is the left-over's name where known.
    struct ExportLeftover {
        enum class Reason { away, readOnly };
        QString folder;
        QString file;
        Reason reason = Reason::away;
        bool operator==(const ExportLeftover &) const = default;
    };
    // The noted folders that may still hold such left-overs (known after an
    // unlock or a launch sweep).
    QList<ExportLeftover> exportLeftovers(const QUuid &session) const;

    // What the locked vault page tells before any password: the folders of
    // left-overs not removed yet, and whether the folder holds sealed items
    // of an earlier vault whose "vault.state" is gone. Empty while unlocked
    // or when another holder has the folder.
    struct LockedState {
        QList<ExportLeftover> exportLeftovers;
        bool earlierItems = false;
    };
    LockedState lockedState();

  private:
    struct Open;
    void lockLocked();
    void requireSession(const QUuid &session, const std::stop_token &stop) const;
    void persist(const QList<VaultRecord> &records, const std::optional<QList<VaultFolder>> &folders,
                 const std::stop_token &stop);
    void settleUnnamedItems();
    QStringList exportFolders() const;
    void noteExport(const QString &folder, int fd, const QString &temporary);
    void exportEnded(const QString &folder, int fd, const QString &temporary);
    void sweepExportLeftovers();
    const VaultRecord *find(const QUuid &record) const;
    QByteArray fileBytesLocked(const VaultRecord &record, qint64 offset, qint64 count);

    QString directory_;
    VaultStoreOptions options_;
    std::optional<QString> preserved_;
    std::unique_ptr<Open> open_;
    QUuid capability_;
    QList<VaultRecord> records_;
    QList<VaultFolder> folders_;
    std::function<QDateTime()> now_;
    // The temporaries of this process's running exports.
    QSet<QString> runningExports_;
    mutable std::mutex mutex_;
};

} // namespace tessaron::vault
