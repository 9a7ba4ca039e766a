#pragma once

#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QWindow;

namespace tessaron::core {
class SerialQueue;
}

namespace tessaron::vault {

class VaultDirectoryImportModel;
class VaultMediaPlayback;
class VaultSystemMonitor;

// The one model between the vault store and every vault view. It lives on
// the GUI thread; store work runs on its queue, results come back only
// within the generation in which they began (every lock starts a new one).
// It holds no key material, only the store's session token.
class PrivateVaultSession : public QObject {
    Q_OBJECT

  public:
    static constexpr int kIdleSeconds = 60;

    PrivateVaultSession(std::shared_ptr<VaultStore> store, bool observesSystem, QObject *parent = nullptr);
    ~PrivateVaultSession() override;

    // The application's session over the default vault folder.

    VaultStore &store() const { return *store_; }
    std::shared_ptr<VaultStore> sharedStore() const { return store_; }
    bool initialized() const { return initialized_; }
    bool checking() const { return checking_; }
    bool unlocked() const { return unlocked_; }
    bool busy() const { return busy_; }
    const QList<VaultRecord> &records() const { return records_; }
    const QList<VaultFolder> &folders() const { return folders_; }
    std::optional<QUuid> currentFolder() const { return currentFolder_; }
    std::optional<QUuid> selected() const { return selected_; }
    const QImage &preview() const { return preview_; }
    // The playback of the selected video or sound, if any; stopped and
    // dropped when the selection changes and when the vault locks.
    VaultMediaPlayback *media() const { return media_.get(); }
    const QHash<QUuid, QImage> &thumbnails() const { return thumbnails_; }
    std::optional<double> fileProgress() const { return fileProgress_; }
    const QUuid &generation() const { return generation_; }
    bool passwordNeedsUpgrade() const { return passwordNeedsUpgrade_; }
    std::optional<QDateTime> retryAfter() const { return retryAfter_; }
    std::optional<QString> preservedRestoreDirectory() const { return preserved_; }
    // What the unlock set aside instead of deleting (see VaultStore::quarantined).
    const QList<VaultFiles::QuarantinedEntry> &quarantined() const { return quarantined_; }
    void clearQuarantine();
    const QString &message() const { return message_; }
    // What the locked page tells before any password: the sealed items of an
    // earlier vault in the folder, and the folders of decrypted left-overs
    // not removed yet, each named.
    QStringList lockedNotices() const;
    // What the locked page says after an export was stopped.
    static QString exportStoppedMessage(const QString &destination);
    // Whether a failure is a stop the user asked for.
    static bool stopped(std::exception_ptr error);
    // One sentence per folder holding a decrypted left-over.
    static QString leftoverSentences(const QList<VaultStore::ExportLeftover> &leftovers);
    QList<VaultRecord> recordsInCurrentFolder() const;
    QList<VaultFolder> foldersInCurrentFolder() const;

    void refreshStatus();
    // Restores when `restoreFrom` is given, else creates or unlocks.
    void authenticate(const QString &password, bool create, const std::optional<QString> &restoreFrom = {});
    void lock();
    void noteActivity();
    void checkIdle(const QDateTime &now);
    void attach(QWindow *window);
    void setPageVisible(bool visible);
    // A password form outside the vault page came on screen (+1) or left (-1).
    void changeAuthenticationForms(int delta);
    int authenticationForms() const { return authenticationForms_; }

    // Browsing.
    void setCurrentFolder(std::optional<QUuid> folder);
    void select(std::optional<QUuid> record);

    // One operation at a time: refused (false) while another runs or when
    // locked. Failures reach the user through `message`.
    using Operation = std::function<void(VaultStore &, const QUuid &session, std::stop_token, const VaultProgress &)>;
    bool runOperation(Operation operation, QString successMessage = {}, std::function<void()> onSuccess = {});
    void cancelOperation();

    bool importFiles(const QStringList &paths);
    bool importImages(const QStringList &paths);
    // Shows the folder import sheet and scans the folder; the user reviews
    // the plan and confirms with startDirectoryImport(), which imports it
    // below the current folder, mirroring its subfolders.
    bool importDirectory(const QString &folder);
    void startDirectoryImport();
    // Closes the sheet (not while it scans or runs) and reloads the listing.
    void closeDirectoryImport();
    VaultDirectoryImportModel &directoryImport() const { return *directoryImport_; }
    // The name of the current folder, or the vault's at the top level.
    QString currentFolderName() const;
    void createFolder(const QString &name, std::optional<QUuid> parent);
    void updateFolder(const QUuid &folder, const QString &name, std::optional<QUuid> parent);
    void deleteFolder(const QUuid &folder);
    void moveRecord(const QUuid &record, std::optional<QUuid> folder);
    void renameRecord(const QUuid &record, const QString &name);
    void deleteRecord(const QUuid &record);
    void backup(const QString &destination);
    void changePassword(const QString &current, const QString &newPassword);
    // Checks the password again and runs `work` on the store's queue with a
    // fresh session token, then reloads the listing. The listing is emptied
    // first, and any failure leaves the session locked (with the cool-down
    // set when the store reports one). `done` gets the failure, null on
    // success; cancelOperation() stops the work, and the locked page then
    // shows `stoppedMessage`.
    using PasswordOperation = std::function<void(VaultStore &, const QUuid &session, std::stop_token)>;
    void withPassword(const QString &password, PasswordOperation work, QString successMessage,
                      std::function<void(std::exception_ptr)> done, QString stoppedMessage = {});
    // Checks the password again, runs the export with a fresh session token
    // and reloads; `done` gets the failure text, empty on success.
    void exportRecord(const QUuid &record, const QString &destination, bool move, const QString &password,
                      std::function<void(QString)> done);

    // A private capture waits in memory (at most 60 s) until the vault is
    // unlocked; it is never written anywhere unencrypted.
    void holdPendingCapture(const QImage &image);
    void savePendingCapture();
    void discardPendingCapture();
    bool hasPendingCapture() const { return !pendingCapture_.isNull(); }

    // The user text of a failure.
    static QString messageFor(std::exception_ptr error);
    // Whether select() loads a picture for the record: an image, or an image
    // file of at most 32 MiB.
    static bool showsPicture(const VaultRecord &record);

  signals:
    void changed();

  private:
    void applyAuthenticationError(std::exception_ptr error);
    void refreshThumbnails();
    void reloadListing();
    void loadPreview();
    void clearUnlocked();
    void setMessage(const QString &text);
    template <typename R>
    void onQueue(std::function<R()> work, std::function<void(R)> done, std::function<void(std::exception_ptr)> failed);

    std::shared_ptr<VaultStore> store_;
    std::unique_ptr<core::SerialQueue> queue_;
    QList<VaultFolder> folders_;
    std::optional<QUuid> currentFolder_;
    bool initialized_ = false;
    bool checking_ = true;
    bool unlocked_ = false;
    bool busy_ = false;
    QList<VaultRecord> records_;
    std::optional<QUuid> selected_;
    QImage preview_;
    std::unique_ptr<VaultMediaPlayback> media_;
    std::optional<double> fileProgress_;
    QHash<QUuid, QImage> thumbnails_;
    QUuid generation_ = QUuid::createUuid();
    bool passwordNeedsUpgrade_ = false;
    std::optional<QDateTime> retryAfter_;
    std::optional<QString> preserved_;
    QList<VaultFiles::QuarantinedEntry> quarantined_;
    QList<VaultStore::ExportLeftover> exportLeftovers_;
    bool earlierItems_ = false;
    std::unique_ptr<VaultDirectoryImportModel> directoryImport_;
    QString message_;
    QUuid capability_;
    std::stop_source operation_;
    QTimer idleTimer_;
    QImage pendingCapture_;
    QTimer pendingTimer_;
    QDateTime lastActivity_ = QDateTime::currentDateTimeUtc();
    QPointer<QWindow> hostWindow_;
    bool pageVisible_ = false;
    int authenticationForms_ = 0;
    qsizetype importLanded_ = 0;
    bool listingInFlight_ = false;
    bool listingAgain_ = false;
    std::unique_ptr<VaultSystemMonitor> monitor_;
};

} // namespace tessaron::vault
