#include "vault/session/private_vault_session.h"

#include "vault/store/secret_bytes.h"
#include "core/serial_queue.h"
#include "localization/count_text.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/import/vault_directory_import_model.h"
#include "vault/import/vault_directory_importer.h"
#include "vault/import/vault_directory_source.h"
#include "vault/media/vault_media_playback.h"
#include "vault/session/private_vault_image_worker.h"
#include "vault/session/vault_system_monitor.h"
#include "vault/store/vault_authentication.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_password_policy.h"

#include <QBuffer>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>
#include <QWindow>

#include <cstring>

namespace tessaron::vault {

namespace {

void zero(QByteArray &bytes) {
    if (!bytes.isEmpty()) vault::wipe(bytes.data(), std::size_t(bytes.size()));
}

QImage decodeImage(const QByteArray &bytes, int side = 0) {
    return PrivateVaultImageWorker::decode(bytes, side);
}

// The largest image file whose bytes are read whole for its pictures.
constexpr qint64 kLargestPictureFile = 33554432;

// Image items always have pictures; files only when they are images of a
// previewable kind small enough to read whole.
bool hasPicture(const VaultRecord &r) {
    return r.isImage() ||
           (r.byteCount <= kLargestPictureFile && VaultDirectorySource::isPreviewImageExtension(r.file->fileExtension));
}

// The plaintext an item's pictures are made from: an image item's PNG, an
// image file's own bytes (read chunk by chunk into one buffer sized up front,
// so no stale copy is left behind by growing it). The caller zeroes it.
QByteArray pictureBytes(VaultStore &store, const VaultRecord &r, const QUuid &capability) {
    if (r.isImage()) return store.image(r.id, capability);
    QByteArray bytes(r.byteCount, Qt::Uninitialized);
    try {
        for (qint64 offset = 0; offset < r.byteCount; offset += VaultStore::fileChunkBytes) {
            QByteArray chunk =
                store.fileBytes(r.id, offset, std::min(VaultStore::fileChunkBytes, r.byteCount - offset), capability);
            std::memcpy(bytes.data() + offset, chunk.constData(), std::size_t(chunk.size()));
            zero(chunk);
        }
    } catch (...) {
        zero(bytes);
        throw;
    }
    return bytes;
}

// Watches the host window for closing and minimising.
class HostWindowWatcher : public QObject {
  public:
    HostWindowWatcher(QWindow *window, std::function<void()> lock) : QObject(window), lock_(std::move(lock)) {
        window->installEventFilter(this);
        connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMinimized) lock_();
        });
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Close) lock_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> lock_;
};

} // namespace

PrivateVaultSession::PrivateVaultSession(std::shared_ptr<VaultStore> store, bool observesSystem, QObject *parent)
    : QObject(parent), store_(std::move(store)), queue_(std::make_unique<core::SerialQueue>(QStringLiteral("vault"))),
      directoryImport_(std::make_unique<VaultDirectoryImportModel>()) {
    pendingTimer_.setSingleShot(true);
    pendingTimer_.setInterval(60000);
    connect(&pendingTimer_, &QTimer::timeout, this, &PrivateVaultSession::discardPendingCapture);
    // A folder import shows each item in the grid as it lands.
    connect(directoryImport_.get(), &VaultDirectoryImportModel::changed, this, [this] {
        const qsizetype landed = directoryImport_->progress().completed.size();
        if (!directoryImport_->visible() || landed == importLanded_) return;
        importLanded_ = landed;
        if (directoryImport_->phase() == VaultDirectoryImportModel::Phase::running ||
            directoryImport_->phase() == VaultDirectoryImportModel::Phase::finished)
            reloadListing();
    });
    if (!observesSystem) return;
    monitor_ = std::make_unique<VaultSystemMonitor>();
    connect(monitor_.get(), &VaultSystemMonitor::lockRequested, this, &PrivateVaultSession::lock);
    connect(monitor_.get(), &VaultSystemMonitor::activity, this, &PrivateVaultSession::noteActivity);
    idleTimer_.setInterval(1000);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { checkIdle(QDateTime::currentDateTimeUtc()); });
    idleTimer_.start();
}

PrivateVaultSession::~PrivateVaultSession() {
    operation_.request_stop();
    monitor_.reset();
    const std::shared_ptr<VaultStore> store = store_;
    queue_->async([store] { store->lock(); });
    queue_.reset(); // runs what is queued, then stops
}

template <typename R>
void PrivateVaultSession::onQueue(std::function<R()> work, std::function<void(R)> done,
                                  std::function<void(std::exception_ptr)> failed) {
    QPointer<PrivateVaultSession> self(this);
    queue_->async([self, work = std::move(work), done = std::move(done), failed = std::move(failed)] {
        try {
            auto result = std::make_shared<R>(work());
            core::runOnMainThread([self, result, done] {
                if (self) done(*result);
            });
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            core::runOnMainThread([self, error, failed] {
                if (self) failed(error);
            });
        }
    });
}

QList<VaultRecord> PrivateVaultSession::recordsInCurrentFolder() const {
    QList<VaultRecord> out;
    for (const VaultRecord &r : records_)
        if (r.folderID == currentFolder_) out.append(r);
    return out;
}

QList<VaultFolder> PrivateVaultSession::foldersInCurrentFolder() const {
    QList<VaultFolder> out;
    for (const VaultFolder &f : folders_)
        if (f.parentID == currentFolder_) out.append(f);
    return out;
}

void PrivateVaultSession::setMessage(const QString &text) {
    message_ = text;
    emit changed();
}

// Reads the listing again without taking the session's one operation; one
// read at a time, and one more when asked again meanwhile.
void PrivateVaultSession::reloadListing() {
    if (!unlocked_) return;
    if (listingInFlight_) {
        listingAgain_ = true;
        return;
    }
    listingInFlight_ = true;
    listingAgain_ = false;
    using Listing = std::pair<QList<VaultRecord>, QList<VaultFolder>>;
    const QUuid generation = generation_, capability = capability_;
    const std::shared_ptr<VaultStore> store = store_;
    auto settle = [this] {
        listingInFlight_ = false;
        if (listingAgain_) reloadListing();
    };
    onQueue<Listing>(
        [store, capability] {
            return Listing{store->list(capability), store->listFolders(capability)};
        },
        [this, generation, capability, settle](Listing listing) {
            if (generation == generation_ && capability == capability_ && unlocked_ && !busy_) {
                records_ = listing.first;
                folders_ = listing.second;
                emit changed();
                refreshThumbnails();
            }
            settle();
        },
        [settle](std::exception_ptr) {
            // The listing shown stays; the import reports its own failures.
            settle();
        });
}

bool PrivateVaultSession::showsPicture(const VaultRecord &record) {
    return hasPicture(record);
}

QString PrivateVaultSession::exportStoppedMessage(const QString &destination) {
    return L10n::vault(VaultUIKey::export_stopped, {QFileInfo(destination).absolutePath()});
}

bool PrivateVaultSession::stopped(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaultCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString PrivateVaultSession::leftoverSentences(const QList<VaultStore::ExportLeftover> &leftovers) {
    QStringList sentences;
    for (const VaultStore::ExportLeftover &leftover : leftovers) {
        if (leftover.file.isEmpty())
            sentences.append(L10n::vault(VaultUIKey::export_leftoverPending, {leftover.folder}));
        else if (leftover.reason == VaultStore::ExportLeftover::Reason::readOnly)
            sentences.append(L10n::vault(VaultUIKey::export_leftoverReadOnly, {leftover.folder, leftover.file}));
        else
            sentences.append(L10n::vault(VaultUIKey::export_leftoverAway, {leftover.folder, leftover.file}));
    }
    return sentences.join(u'\n');
}

QStringList PrivateVaultSession::lockedNotices() const {
    QStringList notices;
    if (unlocked_ || checking_) return notices;
    if (earlierItems_ && !initialized_)
        notices.append(VaultHeldItemsError(store_->directory()).errorDescription().value_or(QString()));
    if (!exportLeftovers_.isEmpty()) notices.append(leftoverSentences(exportLeftovers_));
    return notices;
}

QString PrivateVaultSession::messageFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError &e) {
        // The vault's own failures describe themselves.
        if (const std::optional<QString> description = e.errorDescription()) return *description;
    } catch (...) {
        // Any other failure: the generic text below.
    }
    return L10n::vault(VaultUIKey::error_incomplete);
}

void PrivateVaultSession::applyAuthenticationError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaultAuthenticationError &e) {
        retryAfter_ = e.retryAfter();
    } catch (...) {
        // Any other failure sets no waiting time.
    }
}

void PrivateVaultSession::refreshStatus() {
    const QUuid generation = generation_;
    const std::shared_ptr<VaultStore> store = store_;
    struct Status {
        bool exists = false;
        std::optional<QDateTime> retryAfter;
        VaultStore::LockedState locked;
    };
    onQueue<Status>(
        [store] {
            Status status{store->exists(), store->authenticationRetryAfter(), {}};
            status.locked = store->lockedState();
            return status;
        },
        [this, generation](Status status) {
            if (generation != generation_) return;
            initialized_ = status.exists;
            retryAfter_ = status.retryAfter;
            if (!unlocked_) {
                exportLeftovers_ = status.locked.exportLeftovers;
                earlierItems_ = status.locked.earlierItems;
            }
            checking_ = false;
            emit changed();
        },
        [this, generation](std::exception_ptr error) {
            if (generation != generation_) return;
            checking_ = false;
            setMessage(messageFor(error));
        });
}

void PrivateVaultSession::authenticate(const QString &password, bool create,
                                       const std::optional<QString> &restoreFrom) {
    if (busy_ || unlocked_ || (retryAfter_ && *retryAfter_ > QDateTime::currentDateTimeUtc())) return;
    busy_ = true;
    message_.clear();
    lastActivity_ = QDateTime::currentDateTimeUtc();
    const QUuid generation = generation_;
    operation_ = std::stop_source();
    const std::stop_token stop = operation_.get_token();
    const std::shared_ptr<VaultStore> store = store_;
    struct Result {
        QUuid capability;
        QList<VaultRecord> records;
        QList<VaultFolder> folders;
        std::optional<QString> preserved;
        QList<VaultFiles::QuarantinedEntry> quarantined;
        QList<VaultStore::ExportLeftover> exportLeftovers;
    };
    const bool needsUpgrade = !VaultPasswordPolicy::assess(password).accepted();
    emit changed();
    onQueue<Result>(
        [store, password, create, restoreFrom, stop] {
            Result r;
            if (stop.stop_requested()) throw VaultCancelled();
            if (restoreFrom)
                r.capability = store->restore(*restoreFrom, password, stop);
            else if (create)
                r.capability = store->create(password, stop);
            else
                r.capability = store->unlock(password, stop);
            r.records = store->list(r.capability);
            r.folders = store->listFolders(r.capability);
            if (restoreFrom) r.preserved = store->preservedRestoreDirectory();
            try {
                r.quarantined = store->quarantined(r.capability);
                r.exportLeftovers = store->exportLeftovers(r.capability);
            } catch (const VaultError &) {
            }
            return r;
        },
        [this, generation, needsUpgrade, restoreFrom](Result r) {
            if (generation != generation_) return;
            retryAfter_.reset();
            capability_ = r.capability;
            unlocked_ = initialized_ = true;
            checking_ = false;
            records_ = r.records;
            folders_ = r.folders;
            quarantined_ = r.quarantined;
            busy_ = false;
            passwordNeedsUpgrade_ = needsUpgrade;
            if (restoreFrom) {
                preserved_ = r.preserved;
                message_ = preserved_ ? L10n::vault(VaultUIKey::backup_restoredPreserving, {*preserved_})
                                      : L10n::vault(VaultUIKey::backup_restored);
            } else if (!r.exportLeftovers.isEmpty()) {
                message_ = leftoverSentences(r.exportLeftovers);
            }
            exportLeftovers_ = r.exportLeftovers;
            earlierItems_ = false;
            emit changed();
            refreshThumbnails();
            if (hasPendingCapture()) savePendingCapture();
        },
        [this, generation](std::exception_ptr error) {
            if (generation != generation_) return;
            busy_ = false;
            applyAuthenticationError(error);
            setMessage(messageFor(error));
            refreshStatus();
        });
}

void PrivateVaultSession::clearUnlocked() {
    fileProgress_.reset();
    capability_ = QUuid();
    unlocked_ = false;
    records_.clear();
    selected_.reset();
    preview_ = QImage();
    media_.reset();
    thumbnails_.clear();
    folders_.clear();
    quarantined_.clear();
    currentFolder_.reset();
    directoryImport_->reset();
}

void PrivateVaultSession::clearQuarantine() {
    runOperation([](VaultStore &store, const QUuid &session, std::stop_token,
                    const VaultProgress &) { store.clearQuarantine(session); },
                 L10n::vault(VaultUIKey::security_quarantineDeleted),
                 [this] {
                     quarantined_.clear();
                     emit changed();
                 });
}

void PrivateVaultSession::lock() {
    lastActivity_ = QDateTime::currentDateTimeUtc();
    generation_ = QUuid::createUuid();
    operation_.request_stop();
    clearUnlocked();
    busy_ = false;
    passwordNeedsUpgrade_ = false;
    pendingTimer_.stop();
    pendingCapture_ = QImage();
    message_.clear();
    const std::shared_ptr<VaultStore> store = store_;
    queue_->async([store] { store->lock(); });
    emit changed();
}

void PrivateVaultSession::noteActivity() {
    if (pageVisible_ || authenticationForms_ > 0 || busy_) lastActivity_ = QDateTime::currentDateTimeUtc();
}

void PrivateVaultSession::checkIdle(const QDateTime &now) {
    if (retryAfter_ && *retryAfter_ <= now) {
        retryAfter_.reset();
        emit changed();
    }
    if (!pageVisible_ && authenticationForms_ <= 0 && !unlocked_ && !busy_ && !hasPendingCapture()) return;
    if (lastActivity_.secsTo(now) >= kIdleSeconds) lock();
}

void PrivateVaultSession::attach(QWindow *window) {
    if (!window || window == hostWindow_) return;
    hostWindow_ = window;
    QPointer<PrivateVaultSession> self(this);
    new HostWindowWatcher(window, [self, window] {
        if (self && self->hostWindow_ == window) self->lock();
    });
}

void PrivateVaultSession::setPageVisible(bool visible) {
    pageVisible_ = visible;
    if (visible) {
        lastActivity_ = QDateTime::currentDateTimeUtc();
        refreshStatus();
    } else {
        lock();
        hostWindow_.clear();
    }
}

void PrivateVaultSession::changeAuthenticationForms(int delta) {
    authenticationForms_ = std::max(0, authenticationForms_ + delta);
    if (delta > 0) lastActivity_ = QDateTime::currentDateTimeUtc();
}

void PrivateVaultSession::setCurrentFolder(std::optional<QUuid> folder) {
    if (!unlocked_) return;
    lastActivity_ = QDateTime::currentDateTimeUtc();
    currentFolder_ = folder;
    selected_.reset();
    preview_ = QImage();
    media_.reset();
    emit changed();
    refreshThumbnails();
}

void PrivateVaultSession::select(std::optional<QUuid> record) {
    if (!unlocked_) return;
    lastActivity_ = QDateTime::currentDateTimeUtc();
    if (record == selected_) return;
    selected_ = record;
    preview_ = QImage();
    media_.reset();
    if (record) {
        const auto found =
            std::find_if(records_.cbegin(), records_.cend(), [&](const VaultRecord &r) { return r.id == *record; });
        if (found != records_.cend() && VaultMediaPlayback::isMedia(*found))
            media_ = std::make_unique<VaultMediaPlayback>(*found, store_, capability_);
    }
    emit changed();
    loadPreview();
}

void PrivateVaultSession::loadPreview() {
    if (!selected_) return;
    const auto found =
        std::find_if(records_.cbegin(), records_.cend(), [&](const VaultRecord &r) { return r.id == *selected_; });
    if (found == records_.cend() || !hasPicture(*found)) return;
    const QUuid generation = generation_, capability = capability_;
    const VaultRecord record = *found;
    const std::shared_ptr<VaultStore> store = store_;
    QPointer<PrivateVaultSession> self(this);
    QThreadPool::globalInstance()->start([self, store, generation, capability, record] {
        QImage image;
        std::exception_ptr error;
        try {
            QByteArray bytes = pictureBytes(*store, record, capability);
            try {
                image = decodeImage(bytes);
            } catch (...) {
                zero(bytes);
                throw;
            }
            zero(bytes);
        } catch (...) {
            error = std::current_exception();
        }
        core::runOnMainThread([self, generation, id = record.id, image, error] {
            if (!self || self->generation_ != generation) return;
            if (error) {
                self->setMessage(messageFor(error));
                return;
            }
            if (image.isNull()) {
                self->setMessage(L10n::vault(VaultUIKey::preview_imageFailed));
                return;
            }
            if (self->selected_ != id) return;
            self->preview_ = image;
            emit self->changed();
        });
    });
}

void PrivateVaultSession::refreshThumbnails() {
    if (!unlocked_) return;
    QList<VaultRecord> wanted;
    for (const VaultRecord &r : recordsInCurrentFolder())
        if (hasPicture(r) && !thumbnails_.contains(r.id)) wanted.append(r);
    if (wanted.isEmpty()) return;
    const QUuid generation = generation_, capability = capability_;
    const std::shared_ptr<VaultStore> store = store_;
    QPointer<PrivateVaultSession> self(this);
    QThreadPool::globalInstance()->start([self, store, generation, capability, wanted] {
        for (const VaultRecord &record : wanted) {
            QImage thumbnail;
            try {
                QByteArray bytes = pictureBytes(*store, record, capability);
                try {
                    thumbnail = PrivateVaultImageWorker::makeBlurredThumbnail(bytes);
                } catch (...) {
                    zero(bytes);
                    throw;
                }
                zero(bytes);
            } catch (...) {
                // The item still lists, with its kind's icon.
            }
            // Each thumbnail shows as soon as it is made; after a lock the
            // store refuses the reads and nothing more reaches the session.
            core::runOnMainThread([self, generation, id = record.id, thumbnail] {
                if (!self || self->generation_ != generation) return;
                if (thumbnail.isNull()) {
                    self->setMessage(L10n::vault(VaultUIKey::preview_someFailed));
                    return;
                }
                self->thumbnails_.insert(id, thumbnail);
                emit self->changed();
            });
        }
    });
}

bool PrivateVaultSession::runOperation(Operation operation, QString successMessage, std::function<void()> onSuccess) {
    if (busy_ || !unlocked_) return false;
    busy_ = true;
    message_.clear();
    lastActivity_ = QDateTime::currentDateTimeUtc();
    const QUuid generation = generation_, capability = capability_;
    operation_ = std::stop_source();
    const std::stop_token stop = operation_.get_token();
    const std::shared_ptr<VaultStore> store = store_;
    QPointer<PrivateVaultSession> self(this);
    const VaultProgress progress = [self, generation](qint64 done, qint64 total) {
        core::runOnMainThread([self, generation, done, total] {
            if (!self || self->generation_ != generation) return;
            self->fileProgress_ = total > 0 ? double(done) / double(total) : 1.0;
            self->lastActivity_ = QDateTime::currentDateTimeUtc();
            emit self->changed();
        });
    };
    using Listing = std::pair<QList<VaultRecord>, QList<VaultFolder>>;
    auto finish = [this, generation](const std::optional<Listing> &listing) {
        if (listing) {
            records_ = listing->first;
            folders_ = listing->second;
            thumbnails_.removeIf([&](const auto &entry) {
                return std::none_of(records_.cbegin(), records_.cend(),
                                    [&](const VaultRecord &r) { return r.id == entry.key(); });
            });
            if (selected_ && std::none_of(records_.cbegin(), records_.cend(),
                                          [&](const VaultRecord &r) { return r.id == *selected_; })) {
                selected_.reset();
                preview_ = QImage();
            }
            if (currentFolder_ && std::none_of(folders_.cbegin(), folders_.cend(),
                                               [&](const VaultFolder &f) { return f.id == *currentFolder_; }))
                currentFolder_.reset();
        }
        busy_ = false;
        fileProgress_.reset();
        (void)generation;
    };
    onQueue<Listing>(
        [store, operation = std::move(operation), capability, stop, progress] {
            operation(*store, capability, stop, progress);
            return Listing{store->list(capability), store->listFolders(capability)};
        },
        [this, generation, capability, finish, successMessage, onSuccess](Listing listing) {
            if (generation != generation_ || capability != capability_) return;
            finish(listing);
            message_ = successMessage;
            emit changed();
            refreshThumbnails();
            if (onSuccess) onSuccess();
        },
        [this, generation, capability, store, finish](std::exception_ptr error) {
            if (generation != generation_) return;
            applyAuthenticationError(error);
            message_ = messageFor(error);
            try {
                std::rethrow_exception(error);
            } catch (const VaultAuthenticationError &) {
                lock(); // the store locked itself
                message_ = messageFor(error);
                emit changed();
                return;
            } catch (...) {
                // Any other failure: its message is set above and the listing is read again.
            }
            // Resynchronise: the operation may have changed part of the vault.
            std::optional<Listing> listing;
            try {
                listing = Listing{store->list(capability), store->listFolders(capability)};
            } catch (...) {
                // The listing cannot be read: the one shown stays, with the message above.
            }
            finish(listing);
            emit changed();
        });
    return true;
}

void PrivateVaultSession::cancelOperation() {
    operation_.request_stop();
}

bool PrivateVaultSession::importFiles(const QStringList &paths) {
    const std::optional<QUuid> folder = currentFolder_;
    return runOperation(
        [paths, folder](VaultStore &store, const QUuid &s, std::stop_token stop, const VaultProgress &progress) {
            for (const QString &path : paths) {
                if (stop.stop_requested()) throw VaultCancelled();
                const QFileInfo info(path);
                const VaultFileSource source(info.absoluteFilePath());
                store.addFile(source, info.completeBaseName(), info.suffix(), s, {}, folder, progress, stop);
            }
        },
        L10n::count(VaultUIKey::import_completedPrefix, paths.size()));
}

bool PrivateVaultSession::importImages(const QStringList &paths) {
    const std::optional<QUuid> folder = currentFolder_;
    return runOperation(
        [paths, folder](VaultStore &store, const QUuid &s, std::stop_token stop, const VaultProgress &) {
            for (const QString &path : paths) {
                if (stop.stop_requested()) throw VaultCancelled();
                const QFileInfo info(path);
                const VaultFileSource source(info.absoluteFilePath());
                if (source.byteCount() > VaultStore::maximumImageBytes * 4) throw VaultError(VaultError::limit);
                QByteArray bytes;
                for (qint64 o = 0; o < source.byteCount(); o += VaultFileSource::kMaximumRead)
                    bytes += source.read(o, std::min(VaultFileSource::kMaximumRead, source.byteCount() - o));
                try {
                    PrivateVaultImageWorker::requireReader(bytes);
                } catch (...) {
                    zero(bytes);
                    throw;
                }
                QImage image = decodeImage(bytes);
                zero(bytes);
                if (image.isNull()) throw VaultUnreadablePictureError(info.fileName());
                QByteArray png = PrivateVaultImageWorker::encodePNG(image);
                try {
                    store.add(png, info.completeBaseName(), image.width(), image.height(), s, {}, folder, stop);
                } catch (...) {
                    zero(png);
                    throw;
                }
                zero(png);
            }
        },
        L10n::vault(VaultUIKey::import_savedOriginalRemains));
}

bool PrivateVaultSession::importDirectory(const QString &path) {
    if (!unlocked_ || busy_ || (directoryImport_->visible() && directoryImport_->isBusy())) return false;
    int depth = 0;
    for (std::optional<QUuid> id = currentFolder_; id; ++depth) {
        const auto it =
            std::find_if(folders_.cbegin(), folders_.cend(), [&](const VaultFolder &f) { return f.id == *id; });
        if (it == folders_.cend()) break;
        id = it->parentID;
    }
    lastActivity_ = QDateTime::currentDateTimeUtc();
    directoryImport_->begin(path, VaultDirectoryImporter::kMaximumFolderDepth - depth);
    return true;
}

void PrivateVaultSession::startDirectoryImport() {
    if (!unlocked_) return;
    lastActivity_ = QDateTime::currentDateTimeUtc();
    directoryImport_->start(store_, capability_, currentFolder_);
}

void PrivateVaultSession::closeDirectoryImport() {
    VaultDirectoryImportModel &import = *directoryImport_;
    if (import.isBusy() || !import.visible()) return;
    const qsizetype completed = import.progress().completed.size(), reused = import.progress().reused.size();
    import.reset();
    importLanded_ = 0;
    if (!unlocked_) return;
    const qsizetype imported = completed - reused;
    const QString summary = completed > 0 ? L10n::vault(imported == 1 ? VaultUIKey::import_savedSummary_one
                                                                      : VaultUIKey::import_savedSummary,
                                                        {QString::number(imported), QString::number(reused)})
                                          : QString();
    runOperation([](VaultStore &, const QUuid &, std::stop_token, const VaultProgress &) {}, summary);
}

QString PrivateVaultSession::currentFolderName() const {
    for (const VaultFolder &f : folders_)
        if (currentFolder_ && f.id == *currentFolder_) return f.name;
    return L10n::vault(VaultUIKey::folder_root);
}

void PrivateVaultSession::holdPendingCapture(const QImage &image) {
    pendingTimer_.stop();
    pendingCapture_ = image;
    lastActivity_ = QDateTime::currentDateTimeUtc();
    pendingTimer_.start();
    emit changed();
}

void PrivateVaultSession::discardPendingCapture() {
    pendingTimer_.stop();
    pendingCapture_ = QImage();
    emit changed();
}

void PrivateVaultSession::savePendingCapture() {
    if (pendingCapture_.isNull() || capability_.isNull() || busy_) return;
    const QImage image = pendingCapture_;
    const std::optional<QUuid> folder = currentFolder_;
    const QString title = L10n::vault(VaultUIKey::capture_title);
    QPointer<PrivateVaultSession> self(this);
    runOperation(
        [image, folder, title](VaultStore &store, const QUuid &s, std::stop_token stop, const VaultProgress &) {
            if (stop.stop_requested()) throw VaultCancelled();
            QByteArray png = PrivateVaultImageWorker::encodePNG(image);
            try {
                store.add(png, title, image.width(), image.height(), s, {}, folder, stop);
            } catch (...) {
                zero(png);
                throw;
            }
            zero(png);
        },
        {},
        [self] {
            if (!self) return;
            self->discardPendingCapture();
            self->message_ = L10n::vault(VaultUIKey::capture_saved);
            emit self->changed();
        });
}

void PrivateVaultSession::createFolder(const QString &name, std::optional<QUuid> parent) {
    runOperation([name, parent](VaultStore &store, const QUuid &s, std::stop_token, const VaultProgress &) {
        store.createFolder(name, parent, s);
    });
}

void PrivateVaultSession::updateFolder(const QUuid &folder, const QString &name, std::optional<QUuid> parent) {
    runOperation([folder, name, parent](VaultStore &store, const QUuid &s, std::stop_token, const VaultProgress &) {
        store.updateFolder(folder, name, parent, s);
    });
}

void PrivateVaultSession::deleteFolder(const QUuid &folder) {
    runOperation([folder](VaultStore &store, const QUuid &s, std::stop_token, const VaultProgress &) {
        store.deleteFolder(folder, s);
    });
}

void PrivateVaultSession::moveRecord(const QUuid &record, std::optional<QUuid> folder) {
    // A moved item leaves the folder shown, so its preview closes.
    runOperation([record, folder](VaultStore &store, const QUuid &s, std::stop_token,
                                  const VaultProgress &) { store.moveImage(record, folder, s); },
                 {},
                 [this, record] {
                     if (selected_ == record) select(std::nullopt);
                 });
}

void PrivateVaultSession::renameRecord(const QUuid &record, const QString &name) {
    runOperation([record, name](VaultStore &store, const QUuid &s, std::stop_token, const VaultProgress &) {
        store.rename(record, name, s);
    });
}

void PrivateVaultSession::deleteRecord(const QUuid &record) {
    runOperation([record](VaultStore &store, const QUuid &s, std::stop_token, const VaultProgress &) {
        store.remove(record, s);
    });
}

void PrivateVaultSession::backup(const QString &destination) {
    runOperation([destination](VaultStore &store, const QUuid &s, std::stop_token stop,
                               const VaultProgress &) { store.backup(destination, s, stop); },
                 L10n::vault(VaultUIKey::backup_saved));
}

void PrivateVaultSession::changePassword(const QString &current, const QString &newPassword) {
    runOperation([current, newPassword](VaultStore &store, const QUuid &s, std::stop_token stop,
                                        const VaultProgress &) { store.changePassword(current, newPassword, s, stop); },
                 L10n::vault(VaultUIKey::password_changed), [this] { passwordNeedsUpgrade_ = false; });
}

void PrivateVaultSession::withPassword(const QString &password, PasswordOperation work, QString successMessage,
                                       std::function<void(std::exception_ptr)> done, QString stoppedMessage) {
    if (busy_) {
        done(std::make_exception_ptr(VaultError(VaultError::locked)));
        return;
    }
    if (retryAfter_ && *retryAfter_ > QDateTime::currentDateTimeUtc()) {
        done(std::make_exception_ptr(VaultAuthenticationError(*retryAfter_)));
        return;
    }
    busy_ = true;
    message_.clear();
    lastActivity_ = QDateTime::currentDateTimeUtc();
    clearUnlocked();
    emit changed();
    const QUuid generation = generation_;
    operation_ = std::stop_source();
    const std::stop_token stop = operation_.get_token();
    const std::shared_ptr<VaultStore> store = store_;
    const bool needsUpgrade = !VaultPasswordPolicy::assess(password).accepted();
    struct Result {
        QUuid capability;
        QList<VaultRecord> records;
        QList<VaultFolder> folders;
    };
    onQueue<Result>(
        [store, password, work, stop] {
            Result r;
            try {
                r.capability = store->unlock(password, stop);
                work(*store, r.capability, stop);
                r.records = store->list(r.capability);
                r.folders = store->listFolders(r.capability);
            } catch (...) {
                store->lock();
                throw;
            }
            return r;
        },
        [this, generation, needsUpgrade, successMessage, done](Result r) {
            if (generation != generation_) {
                done(std::make_exception_ptr(VaultError(VaultError::locked)));
                return;
            }
            records_ = r.records;
            folders_ = r.folders;
            capability_ = r.capability;
            retryAfter_.reset();
            unlocked_ = initialized_ = true;
            busy_ = checking_ = false;
            passwordNeedsUpgrade_ = needsUpgrade;
            message_ = successMessage;
            emit changed();
            refreshThumbnails();
            done(nullptr);
        },
        [this, generation, done, stoppedMessage](std::exception_ptr error) {
            if (generation == generation_) {
                capability_ = QUuid();
                unlocked_ = busy_ = false;
                applyAuthenticationError(error);
                if (!stoppedMessage.isEmpty() && stopped(error)) message_ = stoppedMessage;
                emit changed();
            }
            done(error);
        });
}

void PrivateVaultSession::exportRecord(const QUuid &record, const QString &destination, bool move,
                                       const QString &password, std::function<void(QString)> done) {
    withPassword(
        password,
        [record, destination, move](VaultStore &store, const QUuid &session, std::stop_token stop) {
            store.exportFile(record, destination, move, session, {}, stop);
        },
        L10n::vault(move ? VaultUIKey::export_moved : VaultUIKey::export_copied),
        [done](std::exception_ptr error) { done(error ? messageFor(error) : QString()); },
        exportStoppedMessage(destination));
}

} // namespace tessaron::vault
