#include "knowledge_pages/knowledge_workspace_model.h"

#include "imaging/image_encoding.h"
#include "core/continuation.h"
#include "core/files.h"
#include "platform/settings_schema.h"
#include "knowledge/notes/folder_mount.h"
#include "knowledge/notes/note_library_scan.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge/store/workspace_error.h"
#include "localization/count_text.h"
#include "localization/failure_sentence.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/text/library_ocr_cleaning.h"
#include "platform/app_paths.h"
#include "platform/directory_watcher.h"
#include "platform/user_defaults.h"
#include "controls/feedback_hud.h"
#include "knowledge_pages/library_merge.h"
#include "knowledge_pages/saved_library_listing.h"
#include "knowledge_pages/vault_connection.h"
#include "core/text.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {

// The failure a finished future carries, if any.
template <typename T> std::exception_ptr failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown failure"));
    }
}

QString describe(const std::exception &error) {
    return L10n::describe(error);
}

QFuture<void> failedFuture(std::exception_ptr error) {
    QPromise<void> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// A promise shared by the steps of one operation.
template <typename T> std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

bool defaultAutomaticWorkAllowed() {
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return application && application->applicationState() == Qt::ApplicationActive;
}

QImage decodeFirstImage(const QByteArray &data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) throw VaultError(VaultError::invalidImage);
    return image;
}

} // namespace

// Creation and start.

KnowledgeWorkspaceModel::KnowledgeWorkspaceModel(const QString &directory, ScheduledOcrProvider &ocr,
                                                 VaultConnection *connection,
                                                 std::function<bool()> automaticWorkAllowed,
                                                 std::function<QByteArray()> mountTable, QObject *parent)
    : QObject(parent), directory_(directory), ocr_(ocr), store_(std::make_unique<KnowledgeWorkspaceStore>(directory)),
      storeQueue_(std::make_unique<core::SerialQueue>(QStringLiteral("knowledge.workspace.store"))),
      scanner_(std::make_unique<NoteLibraryScanner>(directory + QStringLiteral("/note-scan-cache"))),
      noteItems_(std::make_unique<NoteItemCache>()),
      scanQueue_(std::make_unique<core::SerialQueue>(QStringLiteral("knowledge.workspace.scan"))),
      listing_(std::make_unique<ListingState>()), connection_(connection),
      automaticWorkAllowed_(std::move(automaticWorkAllowed)),
      mountTable_(mountTable ? std::move(mountTable) : std::function<QByteArray()>(&currentMountTable)),
      knownMount_(std::make_unique<KnownFolderMount>(directory + QStringLiteral("/knowledge-mount"))) {
    snapshot_.startedAt = 0;
}

KnowledgeWorkspaceModel::~KnowledgeWorkspaceModel() {
    watcher_.reset();
    // The queues finish what they hold before the store and scanner go.
    scanQueue_.reset();
    storeQueue_.reset();
}

bool KnowledgeWorkspaceModel::automaticWorkAllowed() const {
    return automaticWorkAllowed_ ? automaticWorkAllowed_() : defaultAutomaticWorkAllowed();
}

void KnowledgeWorkspaceModel::start() {
    if (started_) return;
    started_ = true;
    if (connection_) {
        connect(connection_, &VaultConnection::locationChanged, this, [this] {
            restartDirectoryMonitor();
            refresh(false);
        });
    }
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationBecameActive();
            else
                adjustFolderPolling();
        });
    }
    // Watching walks the whole folder tree on this thread: it starts once the
    // first refresh has shown the notes. A change it could have missed
    // meanwhile leaves the library marked, and the automatic rescan picks it up.
    monitorPending_ = true;
    refresh(false) | core::then(this, [this](QFuture<void> done) {
        if (monitorPending_) {
            restartDirectoryMonitor();
            scheduleAutomaticRefresh();
        }
        if (std::exception_ptr error = failureOf(done)) {
            setStatus(describe(error));
            return;
        }
        for (const KnowledgeDraft &item : snapshot_.drafts) {
            if (item.recognition == KnowledgeDraft::Recognition::pending &&
                item.state == KnowledgeDraft::State::inbox && !recognizing_.contains(item.id))
                recognize(item.id, 0, true);
        }
    });
}

void KnowledgeWorkspaceModel::applicationBecameActive() {
    if (!watcher_) needsLibraryRefresh_ = true;
    adjustFolderPolling();
    // A polled folder is looked at on coming to the front, not only at the next tick.
    if (watcher_ && watcher_->polling()) watcher_->pollSoon();
    scheduleAutomaticRefresh();
}

void KnowledgeWorkspaceModel::adjustFolderPolling() {
    if (!watcher_ || !watcher_->polling()) return;
    watcher_->setPollInterval(automaticWorkAllowed() ? platform::DirectoryWatcher::frontPollInterval
                                                     : platform::DirectoryWatcher::backPollInterval);
}

void KnowledgeWorkspaceModel::restartDirectoryMonitor() {
    monitorPending_ = false;
    watcher_.reset();
    ++libraryChange_;
    needsLibraryRefresh_ = true;
    if (!connection_) return;
    QString root;
    try {
        root = connection_->accessibleRoot();
    } catch (const std::exception &) {
        return;
    }
    const std::function<void()> changed = folderChangeHandler(root);
    watcher_ = platform::DirectoryWatcher::start(root, changed);
    if (!watcher_) return;
    adjustFolderPolling();
    connect(watcher_.get(), &platform::DirectoryWatcher::watchesExhausted, this, [this, root, changed] {
        // Out of watches: the folder is polled instead.
        QTimer::singleShot(0, this, [this, root, changed] {
            if (!watcher_ || watcher_->root() != root || watcher_->polling()) return;
            watcher_ = platform::DirectoryWatcher::startPolling(root, changed);
            adjustFolderPolling();
            markLibraryChanged();
        });
    });
}

std::function<void()> KnowledgeWorkspaceModel::folderChangeHandler(const QString &root) {
    return [this, root] {
        // Events of a folder that is no longer the connected one are ignored.
        if (!connection_ || connection_->location() != std::optional<QString>(root)) return;
        markLibraryChanged();
        // The open note is read again at once, also while another program
        // beside this window has the focus: it may be the one writing it.
        if (noteEditor) noteEditor->checkOutsideChange();
    };
}

void KnowledgeWorkspaceModel::awaitFolderReturn() {
    if (!watcher_) return;
    // A drive or share that comes back leaves the inotify watches it took
    // with it gone, and may look to a walk just as it did before it went (a
    // remount that gets the same device number back between two walks):
    // only a scan tells, so one follows every walk while the folder is failed.
    if (!watcher_->polling()) {
        const QString root = watcher_->root();
        watcher_ = platform::DirectoryWatcher::startPolling(root, folderChangeHandler(root));
        adjustFolderPolling();
    }
    watcher_->reportNextPoll();
}

QSet<QString> KnowledgeWorkspaceModel::indexedNotePaths() const {
    QSet<QString> paths;
    for (const KnowledgeDraft &draft : snapshot_.drafts)
        if (draft.notePath && !draft.noteReadError) paths.insert(*draft.notePath);
    return paths;
}

QString KnowledgeWorkspaceModel::noteEditsDirectory() const {
    return directory_ + QStringLiteral("/note-edits");
}

void KnowledgeWorkspaceModel::setStatus(const QString &text) {
    status = text;
    emit statusChanged();
}

void KnowledgeWorkspaceModel::setNoteEditor(std::shared_ptr<NoteEditorModel> editor) {
    ownedEditor_ = std::move(editor);
    noteEditor = ownedEditor_.get();
    emit noteEditorChanged();
}

void KnowledgeWorkspaceModel::setManagingCaptures(bool value) {
    managingCaptures = value;
    emit busyChanged();
}

// Refresh.

QFuture<void> KnowledgeWorkspaceModel::refresh(bool activityOnly) {
    const qint64 generation = ++refreshGeneration_;
    QPointer<KnowledgeWorkspaceModel> self(this);
    auto run = [self, generation, activityOnly] {
        if (!self) return;
        const qint64 change = self->libraryChange_;
        self->reload(activityOnly, [self, generation, change](std::exception_ptr error) {
            if (!self) return;
            if (!error && self->libraryChange_ == change) self->needsLibraryRefresh_ = false;
            self->finishRefresh(generation, error);
        });
    };
    QFuture<void> result = awaitRefresh(generation);
    if (!activityOnly) fullRefresh_ = FullRefresh{generation, libraryChange_};
    if (refreshUnderway_) {
        queuedRefreshes_.push_back(std::move(run));
    } else {
        refreshUnderway_ = true;
        run();
    }
    return result;
}

QFuture<void> KnowledgeWorkspaceModel::awaitRefresh(qint64 generation) {
    auto promise = startedPromise<void>();
    if (generation <= finishedRefreshGeneration_) {
        promise->finish();
    } else {
        refreshWaiters_[generation].push_back(promise);
    }
    return promise->future();
}

void KnowledgeWorkspaceModel::finishRefresh(qint64 generation, std::exception_ptr error) {
    finishedRefreshGeneration_ = std::max(finishedRefreshGeneration_, generation);
    std::vector<std::shared_ptr<QPromise<void>>> waiters;
    if (auto it = refreshWaiters_.find(generation); it != refreshWaiters_.end()) {
        waiters = std::move(it->second);
        refreshWaiters_.erase(it);
    }
    // The next refresh starts before the waiters hear: one that asks for
    // another from its continuation is queued behind it.
    if (queuedRefreshes_.empty()) {
        refreshUnderway_ = false;
    } else {
        std::function<void()> next = std::move(queuedRefreshes_.front());
        queuedRefreshes_.pop_front();
        next();
    }
    for (const std::shared_ptr<QPromise<void>> &waiter : waiters) {
        if (error) waiter->setException(error);
        waiter->finish();
    }
}

QFuture<void> KnowledgeWorkspaceModel::refreshUnlessUnderway() {
    if (fullRefresh_ && fullRefresh_->change == libraryChange_ && fullRefresh_->generation > finishedRefreshGeneration_)
        return awaitRefresh(fullRefresh_->generation);
    return refresh(false);
}

namespace {
struct Loaded {
    WorkspaceSnapshot snapshot;
    bool legacyExists = false;
    QString legacyPath;
};
} // namespace

void KnowledgeWorkspaceModel::reload(bool activityOnly, Done done) {
    withStore([](KnowledgeWorkspaceStore &store) {
        Loaded loaded;
        loaded.snapshot = store.snapshot();
        loaded.legacyPath = store.legacySnapshotPath();
        loaded.legacyExists = QFile::exists(loaded.legacyPath);
        return loaded;
    }) | core::then(this, [this, activityOnly, done](QFuture<Loaded> future) {
        if (std::exception_ptr error = failureOf(future)) {
            withStore([](KnowledgeWorkspaceStore &store) { return store.hasRecoveryBackup(); }) |
                core::then(this, [this, error, done](QFuture<bool> backup) {
                    canRestoreIndex_ = !failureOf(backup) && backup.result();
                    emit libraryStateChanged();
                    setStatus(describe(error));
                    done(error);
                });
            return;
        }
        Loaded loaded = future.result();
        canRestoreIndex_ = false;
        if (activityOnly && !needsLibraryRefresh_) {
            snapshot_.events = loaded.snapshot.events;
            snapshot_.revision = std::max(snapshot_.revision, loaded.snapshot.revision);
            emit libraryStateChanged();
            emit snapshotChanged();
            done(nullptr);
            return;
        }
        legacySnapshotPath_ = loaded.legacyExists ? std::optional<QString>(loaded.legacyPath) : std::nullopt;
        emit libraryStateChanged();
        auto finish = [done] { done(nullptr); };
        if (!connection_) {
            commit(std::move(loaded.snapshot), finish);
            return;
        }
        // A folder that could not be connected (missing, read-only, on a
        // disconnected share) is tried again: once mended, a refresh finds it.
        if (!connection_->location()) connection_->restoreBookmark();
        QString root;
        try {
            root = connection_->accessibleRoot();
        } catch (const std::exception &error) {
            applyLibraryFailure(describe(error), loaded.snapshot);
            commit(std::move(loaded.snapshot), finish);
            return;
        }
        NoteLibraryScanner *scanner = scanner_.get();
        NoteItemCache *noteItems = noteItems_.get();
        KnowledgeWorkspaceStore *store = store_.get();
        core::SerialQueue *storeQueue = storeQueue_.get();
        // The scan, the second load and the merge run off the main thread.
        struct Scanned {
            bool scanFailed = false;
            QString failure;
            WorkspaceSnapshot fresh;
            LibraryMergeNotice notice;
        };
        auto first = std::make_shared<WorkspaceSnapshot>(std::move(loaded.snapshot));
        const std::optional<QFuture<void>> shown = showSavedListing(root, *first);
        ListingState *listing = listing_.get();
        const QString listingFile = directory_ + QStringLiteral("/note-listing");
        KnownFolderMount *knownMount = knownMount_.get();
        scanQueue_->async([scanner, noteItems, store, storeQueue, root, listing, listingFile, knownMount,
                           mountTable = mountTable_] {
            Scanned result;
            NoteLibraryScan scan;
            try {
                scan = scanner->scan(root);
                result.fresh = storeQueue->sync([store] { return store->snapshot(); });
            } catch (const std::exception &error) {
                result.scanFailed = true;
                result.failure = L10n::describe(error);
                return result;
            }
            // An empty mount folder left by a drive or share that is gone
            // reads as an empty knowledge base: it is a failure of the folder.
            const bool foundNotes = !scan.documents.isEmpty() || !scan.unreadablePaths.isEmpty();
            if (const std::optional<QString> gone = knownMount->afterScan(root, foundNotes, mountTable())) {
                result.scanFailed = true;
                result.failure = L10n::shell(ShellUIKey::library_folderNotMounted, {*gone});
                return result;
            }
            // Used only on the scan queue, one refresh at a time.
            result.notice = mergeNoteLibrary(scan, result.fresh, noteItems);
            const quint64 digest = libraryListingDigest(scan);
            if (listing->root != root || listing->digest != digest) {
                try {
                    saveLibraryListing(listingFile, root, scan, *noteItems);
                    listing->root = root;
                    listing->digest = digest;
                } catch (const core::FileError &) {
                    // Only the next launch's first frame depends on it: it waits for the scan.
                }
            }
            return result;
        }) | core::then(this, [this, root, first, finish, shown](QFuture<Scanned> scanned) {
            const auto publish = [this, root, first, finish](QFuture<Scanned> scanned) {
                if (std::exception_ptr error = failureOf(scanned)) {
                    applyLibraryFailure(describe(error), *first);
                    commit(std::move(*first), finish);
                    return;
                }
                Scanned result = scanned.result();
                // The user switched folders during the scan: publish nothing.
                if (!connection_ || connection_->location() != std::optional<QString>(root)) {
                    finish();
                    return;
                }
                if (result.scanFailed) {
                    applyLibraryFailure(result.failure, *first);
                    commit(std::move(*first), finish);
                    return;
                }
                // A folder back after a failure (a drive mounted again, a share
                // reconnected) lost its watch with it: it is watched anew.
                const bool recovered = libraryFolderFailed_;
                publishLibraryState(result.notice.hasIssues, result.notice.notice, result.notice.limited, false,
                                    result.notice.leftOut, result.notice.leftOutAtLeast);
                commit(std::move(result.fresh), finish);
                // The open note may have been changed by another program.
                if (noteEditor) noteEditor->checkOutsideChange();
                if (recovered) {
                    restartDirectoryMonitor();
                    scheduleAutomaticRefresh();
                }
            };
            // A saved listing still on its way to the pages is published first, never over the scan's result.
            if (shown && !shown->isFinished()) {
                QFuture<void>(*shown) | core::then(this, [publish, scanned](QFuture<void>) { publish(scanned); });
                return;
            }
            publish(scanned);
        });
    });
}

std::optional<QFuture<void>> KnowledgeWorkspaceModel::showSavedListing(const QString &root,
                                                                       const WorkspaceSnapshot &loaded) {
    // Once per folder: after that the pages show what a scan of it found.
    if (listedRoot_ == root) return std::nullopt;
    listedRoot_ = root;
    NoteItemCache *noteItems = noteItems_.get();
    ListingState *listing = listing_.get();
    const QString file = directory_ + QStringLiteral("/note-listing");
    auto promise = startedPromise<void>();
    // On the scan queue, ahead of the scan, which then reuses the fields of every unchanged note.
    scanQueue_->async([noteItems, listing, file, root, loaded]() -> std::optional<WorkspaceSnapshot> {
        std::optional<SavedLibraryListing> saved = loadLibraryListing(file, root);
        if (!saved) return std::nullopt;
        listing->root = root;
        listing->digest = libraryListingDigest(saved->scan);
        for (auto it = saved->items.cbegin(); it != saved->items.cend(); ++it)
            if (!noteItems->contains(it.key())) noteItems->insert(it.key(), it.value());
        WorkspaceSnapshot shown = loaded;
        mergeNoteLibrary(saved->scan, shown, &saved->items);
        return shown;
    }) | core::then(this, [this, promise, root](QFuture<std::optional<WorkspaceSnapshot>> listed) {
        std::optional<WorkspaceSnapshot> shown;
        if (!failureOf(listed)) shown = listed.result();
        if (!shown || !connection_ || connection_->location() != std::optional<QString>(root)) {
            promise->finish();
            return;
        }
        commit(std::move(*shown), [promise] { promise->finish(); });
    });
    return promise->future();
}

void KnowledgeWorkspaceModel::applyLibraryFailure(const QString &description, WorkspaceSnapshot &snapshot) {
    markLibraryFailure(description, snapshot);
    publishLibraryState(true, description, false, true);
    awaitFolderReturn();
}

void KnowledgeWorkspaceModel::publishLibraryState(bool hasIssues, const QString &notice, bool limited,
                                                  bool folderFailed, qsizetype leftOut, bool leftOutAtLeast) {
    libraryFolderFailed_ = folderFailed;
    libraryLeftOut_ = limited ? leftOut : 0;
    libraryLeftOutAtLeast_ = limited && leftOutAtLeast;
    hasLibraryReadIssues_ = hasIssues;
    libraryNotice_ = notice;
    libraryLimited_ = limited;
    emit libraryStateChanged();
}

void KnowledgeWorkspaceModel::commit(WorkspaceSnapshot snapshot, std::function<void()> done) {
    const bool same = snapshot.drafts == snapshot_.drafts;
    snapshot.revision = std::max(snapshot.revision, snapshot_.revision + (same ? 0 : 1));
    if (same) {
        snapshot_ = std::move(snapshot);
        hasSnapshot_ = true;
        emit snapshotChanged();
        done();
        return;
    }
    const QList<KnowledgeDraft> drafts = snapshot.drafts;
    auto pending = std::make_shared<WorkspaceSnapshot>(std::move(snapshot));
    // Only the items that changed are indexed again; the rest keep their entries.
    QtConcurrent::run([drafts, previous = searchIndex_] { return KnowledgeSearchIndex(drafts, true, previous); }) |
        core::then(this, [this, pending, done](KnowledgeSearchIndex index) {
            searchIndex_ = std::move(index);
            ++noteListRevision_;
            snapshot_ = std::move(*pending);
            hasSnapshot_ = true;
            emit snapshotChanged();
            done();
        });
}

void KnowledgeWorkspaceModel::markLibraryChanged() {
    ++libraryChange_;
    needsLibraryRefresh_ = true;
    scheduleAutomaticRefresh();
}

void KnowledgeWorkspaceModel::scheduleAutomaticRefresh() {
    adjustFolderPolling();
    if (!needsLibraryRefresh_ || automaticRefreshScheduled_ || !automaticWorkAllowed()) return;
    automaticRefreshScheduled_ = true;
    QTimer::singleShot(automaticDelay_, this, [this] { runAutomaticRefresh(); });
}

void KnowledgeWorkspaceModel::runAutomaticRefresh() {
    if (!automaticWorkAllowed()) {
        finishAutomaticRefresh(false);
        return;
    }
    auto go = [this] {
        if (!needsLibraryRefresh_) {
            finishAutomaticRefresh(false);
            return;
        }
        refresh(false) | core::then(this, [this](QFuture<void> done) { finishAutomaticRefresh(!failureOf(done)); });
    };
    if (refreshUnderway_) {
        awaitRefresh(refreshGeneration_) | core::then(this, [go](QFuture<void>) { go(); });
    } else {
        go();
    }
}

void KnowledgeWorkspaceModel::finishAutomaticRefresh(bool refreshed) {
    automaticRefreshScheduled_ = false;
    if (refreshed && needsLibraryRefresh_ && automaticWorkAllowed()) scheduleAutomaticRefresh();
}

// Notes, answers and the index.

void KnowledgeWorkspaceModel::openNote(const QString &path, bool format) {
    if (!connection_) return;
    const qint64 generation = ++noteOpenGeneration;
    if (noteHooks_.formattingEntry) {
        if (std::shared_ptr<NoteEditorModel> queued = noteHooks_.formattingEntry(path)) {
            setNoteEditor(queued);
            if (format && noteHooks_.enqueueFormatting) noteHooks_.enqueueFormatting(queued);
            return;
        }
    }
    if (!noteHooks_.open) {
        setStatus(describe(VaultError(VaultError::unavailable)));
        return;
    }
    noteHooks_.open(path, noteEditsDirectory()) |
        core::then(this, [this, generation, format](QFuture<std::shared_ptr<NoteEditorModel>> opened) {
            if (noteOpenGeneration != generation) return; // overtaken by a newer opening
            if (std::exception_ptr error = failureOf(opened)) {
                setStatus(describe(error));
                return;
            }
            std::shared_ptr<NoteEditorModel> editor = opened.result();
            setNoteEditor(editor);
            if (format && noteHooks_.enqueueFormatting) noteHooks_.enqueueFormatting(editor);
        });
}

QFuture<void> KnowledgeWorkspaceModel::newNote() {
    if (!connection_ || !noteHooks_.create)
        return failedFuture(std::make_exception_ptr(VaultError(VaultError::unavailable)));
    ++noteOpenGeneration;
    try {
        setNoteEditor(noteHooks_.create(noteEditsDirectory()));
    } catch (...) {
        return failedFuture(std::current_exception());
    }
    return QtFuture::makeReadyFuture();
}

void KnowledgeWorkspaceModel::formattingCompleted() {
    refresh(false);
}

QFuture<void> KnowledgeWorkspaceModel::restoreIndexBackup() {
    if (!canRestoreIndex_) return QtFuture::makeReadyFuture();
    auto promise = startedPromise<void>();
    withStore([](KnowledgeWorkspaceStore &store) { store.restoreBackup(); }) |
        core::then(this, [this, promise](QFuture<void> restored) {
            if (std::exception_ptr error = failureOf(restored)) {
                setStatus(describe(error));
                promise->finish();
                return;
            }
            refresh(false) | core::then(this, [this, promise](QFuture<void> refreshed) {
                std::exception_ptr error = failureOf(refreshed);
                setStatus(error ? describe(error) : QString());
                promise->finish();
            });
        });
    return promise->future();
}

QFuture<void> KnowledgeWorkspaceModel::restoreHiddenNotes() {
    auto promise = startedPromise<void>();
    withStore([](KnowledgeWorkspaceStore &store) { store.restoreHiddenNotes(); }) |
        core::then(this, [this, promise](QFuture<void> restored) {
            if (std::exception_ptr error = failureOf(restored)) {
                setStatus(describe(error));
                promise->finish();
                return;
            }
            refresh(false) | core::then(this, [this, promise](QFuture<void> refreshed) {
                std::exception_ptr error = failureOf(refreshed);
                setStatus(error ? describe(error) : L10n::knowledge(KnowledgeUIKey::settings_shown));
                promise->finish();
            });
        });
    return promise->future();
}

// Actions on one captured item.

void KnowledgeWorkspaceModel::openCapture(const KnowledgeDraft &draft) {
    if (draft.state == KnowledgeDraft::State::archived && draft.notePath) {
        openNote(*draft.notePath, false);
        return;
    }
    const QUuid id = draft.id;
    struct Opened {
        std::optional<KnowledgeDraft> item;
        QByteArray png;
    };
    withStore([id](KnowledgeWorkspaceStore &store) {
        Opened opened;
        const WorkspaceSnapshot snapshot = store.snapshot();
        for (const KnowledgeDraft &item : snapshot.drafts) {
            if (item.id != id) continue;
            opened.item = item;
            if (item.state != KnowledgeDraft::State::archived && !item.isTextOnly()) opened.png = store.image(id, 0);
            break;
        }
        return opened;
    }) | core::then(this, [this](QFuture<Opened> future) {
        if (std::exception_ptr error = failureOf(future)) {
            setStatus(describe(error));
            return;
        }
        const Opened opened = future.result();
        if (!opened.item) {
            setStatus(describe(WorkspaceError(WorkspaceError::missing)));
            return;
        }
        const KnowledgeDraft &item = *opened.item;
        if (item.state == KnowledgeDraft::State::archived) {
            if (item.notePath) openNote(*item.notePath, false);
            return;
        }
        QImage image;
        if (!item.isTextOnly()) {
            try {
                image = decodeFirstImage(opened.png);
            } catch (const std::exception &error) {
                setStatus(describe(error));
                return;
            }
        }
        if (presentation_.editCapture) presentation_.editCapture(item, opened.png, image);
    });
}

QFuture<void> KnowledgeWorkspaceModel::setCaptureState(const KnowledgeDraft &draft, KnowledgeDraft::State state) {
    KnowledgeDraft copy = draft;
    copy.state = state;
    const ActivityEvent::Kind kind =
        state == KnowledgeDraft::State::skipped ? ActivityEvent::Kind::skipped : ActivityEvent::Kind::restored;
    auto promise = startedPromise<void>();
    withStore([copy, kind](KnowledgeWorkspaceStore &store) { return store.update(copy, kind); }) |
        core::then(this, [this, promise, copy, state](QFuture<KnowledgeDraft> stored) {
            if (std::exception_ptr error = failureOf(stored)) {
                setStatus(describe(error));
                promise->finish();
                return;
            }
            refresh(false) | core::then(this, [this, promise, copy, state](QFuture<void> refreshed) {
                if (std::exception_ptr error = failureOf(refreshed)) {
                    setStatus(describe(error));
                } else if (state == KnowledgeDraft::State::inbox &&
                           copy.recognition == KnowledgeDraft::Recognition::pending) {
                    recognize(copy.id, 0, true);
                }
                promise->finish();
            });
        });
    return promise->future();
}

void KnowledgeWorkspaceModel::remove(const KnowledgeDraft &draft) {
    if (draft.state != KnowledgeDraft::State::archived) {
        updateCaptures({draft.id}, CaptureManagement::trash);
        return;
    }
    // Hiding: the note leaves the note list, the item leaves the workspace.
    const std::optional<QString> path = draft.notePath;
    const QUuid id = draft.id;
    withStore([path, id](KnowledgeWorkspaceStore &store) {
        if (path) store.hideNote(*path);
        store.remove(id);
    }) | core::then(this, [this](QFuture<void> done) {
        if (std::exception_ptr error = failureOf(done)) {
            setStatus(describe(error));
            refresh(false);
            return;
        }
        refresh(false) | core::then(this, [this](QFuture<void> refreshed) {
            if (std::exception_ptr error = failureOf(refreshed)) {
                setStatus(describe(error));
                refresh(false);
                return;
            }
            setStatus(L10n::shell(ShellUIKey::workspace_hidden));
        });
    });
}

void KnowledgeWorkspaceModel::record(ActivityEvent::Kind kind, const QString &title) {
    const ActivityEvent event(kind, std::nullopt, title, referenceNow());
    withStore([event](KnowledgeWorkspaceStore &store) { store.record(event); }) |
        core::then(this, [this](QFuture<void> done) {
            auto fail = [this](const std::exception_ptr &error) {
                setStatus(LocalizedFailure::joined(L10n::shell(ShellUIKey::workspace_activityFailed), describe(error)));
            };
            if (std::exception_ptr error = failureOf(done)) {
                fail(error);
                return;
            }
            refresh(true) | core::then(this, [fail](QFuture<void> refreshed) {
                if (std::exception_ptr error = failureOf(refreshed)) fail(error);
            });
        });
}

// The capture inbox and its trash.

QFuture<bool> KnowledgeWorkspaceModel::updateCaptures(const QSet<QUuid> &ids, CaptureManagement action) {
    if (managingCaptures) return QtFuture::makeReadyFuture(false);
    setManagingCaptures(true);
    auto promise = startedPromise<bool>();
    auto end = [this, promise](bool ok) {
        setManagingCaptures(false);
        promise->addResult(ok);
        promise->finish();
    };
    withStore([ids, action](KnowledgeWorkspaceStore &store) {
        switch (action) {
        case CaptureManagement::trash:
            store.trashCaptures(ids, referenceNow());
            break;
        case CaptureManagement::skip:
            store.changeCaptureState(ids, KnowledgeDraft::State::skipped);
            break;
        case CaptureManagement::returnToInbox:
            store.changeCaptureState(ids, KnowledgeDraft::State::inbox);
            break;
        }
    }) | core::then(this, [this, end, ids, action](QFuture<void> stored) {
        if (std::exception_ptr error = failureOf(stored)) {
            setStatus(describe(error));
            refresh(false) | core::then(this, [end](QFuture<void>) { end(false); });
            return;
        }
        refresh(false) | core::then(this, [this, end, ids, action](QFuture<void> refreshed) {
            if (std::exception_ptr error = failureOf(refreshed)) {
                setStatus(describe(error));
                refresh(false) | core::then(this, [end](QFuture<void>) { end(false); });
                return;
            }
            setStatus(action == CaptureManagement::trash ? L10n::count(ShellUIKey::inbox_trashedCount, ids.size())
                                                         : L10n::count(ShellUIKey::inbox_updatedCount, ids.size()));
            end(true);
        });
    });
    return promise->future();
}

QFuture<void> KnowledgeWorkspaceModel::restoreCapture(const QUuid &id, std::optional<ReferenceDate> expectedDeletedAt) {
    if (managingCaptures) return QtFuture::makeReadyFuture();
    setManagingCaptures(true);
    auto promise = startedPromise<void>();
    auto end = [this, promise] {
        setManagingCaptures(false);
        promise->finish();
    };
    withStore([id, expectedDeletedAt](KnowledgeWorkspaceStore &store) {
        return store.restoreCapture(id, expectedDeletedAt);
    }) | core::then(this, [this, end](QFuture<KnowledgeDraft> restored) {
        if (std::exception_ptr error = failureOf(restored)) {
            setStatus(describe(error));
            end();
            return;
        }
        const KnowledgeDraft item = restored.result();
        refresh(false) | core::then(this, [this, end, item](QFuture<void> refreshed) {
            if (std::exception_ptr error = failureOf(refreshed)) {
                setStatus(describe(error));
                end();
                return;
            }
            setStatus(L10n::shell(ShellUIKey::inbox_restored));
            if (item.recognition == KnowledgeDraft::Recognition::pending && item.state == KnowledgeDraft::State::inbox)
                recognize(item.id, 0, true);
            end();
        });
    });
    return promise->future();
}

QFuture<void> KnowledgeWorkspaceModel::deleteCapturesPermanently(const QSet<QUuid> &ids) {
    if (managingCaptures) return QtFuture::makeReadyFuture();
    setManagingCaptures(true);
    auto promise = startedPromise<void>();
    struct Purged {
        int count = 0;
        QStringList failures;
    };
    withStore([ids](KnowledgeWorkspaceStore &store) {
        Purged purged;
        for (const QUuid &id : ids) {
            try {
                store.deleteCapturePermanently(id);
                ++purged.count;
            } catch (const std::exception &error) {
                purged.failures.append(L10n::describe(error));
            }
        }
        return purged;
    }) | core::then(this, [this, promise](QFuture<Purged> done) {
        Purged purged;
        if (std::exception_ptr error = failureOf(done)) {
            purged.failures.append(describe(error));
        } else {
            purged = done.result();
        }
        refresh(false) | core::then(this, [this, promise, purged](QFuture<void> refreshed) mutable {
            if (std::exception_ptr error = failureOf(refreshed)) purged.failures.append(describe(error));
            QString text = L10n::count(ShellUIKey::inbox_purgedCount, purged.count);
            if (!purged.failures.isEmpty()) text += QLatin1Char('\n') + purged.failures.join(QLatin1Char('\n'));
            setStatus(text);
            setManagingCaptures(false);
            promise->finish();
        });
    });
    return promise->future();
}

// Collecting.

QFuture<void> KnowledgeWorkspaceModel::beginCollecting(const QImage &image, ReferenceDate date, const QString &source,
                                                       const std::optional<QString> &recognizedText,
                                                       const std::optional<QString> &rawText, const QString &intent,
                                                       const std::optional<ImageReference> &reference,
                                                       const CollectOptions &options) {
    ++collecting;
    emit busyChanged();
    return collectCapture(image, date, source, recognizedText, rawText, intent, reference, options);
}

void KnowledgeWorkspaceModel::finishCollecting() {
    collecting = std::max(0, collecting - 1);
    emit busyChanged();
}

void KnowledgeWorkspaceModel::reportCollectFailure(std::exception_ptr error, const QString &alertTitle) {
    const QString description = describe(error);
    setStatus(L10n::shell(ShellUIKey::shared_ai_chat_collectFailedPrefix) + description);
    const QString title = alertTitle.isEmpty() ? L10n::shell(ShellUIKey::workspace_saveFailed) : alertTitle;
    if (presentation_.alert) {
        presentation_.alert(title, description);
    } else {
        presentErrorAlert(title, description);
    }
}

QFuture<void> KnowledgeWorkspaceModel::collectCapture(const QImage &image, ReferenceDate date, const QString &source,
                                                      const std::optional<QString> &recognizedText,
                                                      const std::optional<QString> &rawText, const QString &intent,
                                                      const std::optional<ImageReference> &reference,
                                                      const CollectOptions &options) {
    auto promise = startedPromise<void>();
    // Every ending lowers the counter exactly once, whatever path it takes.
    auto fail = [this, promise, failureTitle = options.failureTitle](std::exception_ptr error) {
        reportCollectFailure(error, failureTitle);
        finishCollecting();
        promise->finish();
    };
    const QDateTime captured = QDateTime::fromMSecsSinceEpoch(qint64((date + 978'307'200.0) * 1000.0));
    const QString title = !options.title.isEmpty()
                              ? options.title
                              : L10n::shell(ShellUIKey::shared_ai_chat_screenshotPrefix) +
                                    L10n::interfaceFormatted(captured, DateStyle::shortStyle, DateStyle::shortStyle);
    const auto whenCollected = options.collected;
    const QString notice = options.notice;
    const QString storedIntent = core::leadingGraphemes(intent, 2000);
    QtConcurrent::run([image] {
        QByteArray png = encodePNG(image);
        if (png.isEmpty()) throw VaultError(VaultError::invalidImage);
        return png;
    }) | core::then(this, [=, this](QFuture<QByteArray> encoded) {
        if (std::exception_ptr error = failureOf(encoded)) {
            fail(error);
            return;
        }
        const QByteArray png = encoded.result();
        withStore([=](KnowledgeWorkspaceStore &store) {
            KnowledgeDraft item = store.collect(png, title, source, date, recognizedText, rawText, {}, std::nullopt);
            if (storedIntent.isEmpty() && !reference) return item;
            item.intent = storedIntent;
            item.imageProjectID = reference ? std::optional<QUuid>(reference->projectID) : std::nullopt;
            item.imagePieceID = reference ? std::optional<QUuid>(reference->pieceID) : std::nullopt;
            item.imageRegionID = reference ? std::optional<QUuid>(reference->regionID) : std::nullopt;
            return store.update(item);
        }) | core::then(this, [=, this](QFuture<KnowledgeDraft> stored) {
            if (std::exception_ptr error = failureOf(stored)) {
                fail(error);
                return;
            }
            const KnowledgeDraft item = stored.result();
            refresh(false) | core::then(this, [=, this](QFuture<void> refreshed) {
                if (std::exception_ptr error = failureOf(refreshed)) {
                    fail(error);
                    return;
                }
                setStatus(L10n::shell(recognizedText ? ShellUIKey::workspace_collectedOCR
                                                     : ShellUIKey::workspace_collectedImage));
                const QString collected = notice.isEmpty() ? L10n::shell(ShellUIKey::workspace_collected) : notice;
                QTimer::singleShot(0, this, [this, collected] {
                    if (presentation_.notice) {
                        presentation_.notice(collected);
                    } else {
                        FeedbackHUD::show(collected);
                    }
                });
                if (!recognizedText) recognize(item.id, 0, true);
                if (whenCollected) whenCollected(item);
                finishCollecting();
                promise->finish();
            });
        });
    });
    return promise->future();
}

// Recognition.

void KnowledgeWorkspaceModel::recognize(const QUuid &id, int page, bool allPages) {
    if (recognizing_.contains(id)) return;
    recognizing_.insert(id);
    emit busyChanged();
    QTimer::singleShot(0, this, [this, id, page, allPages] { runRecognition(id, page, allPages); });
}

void KnowledgeWorkspaceModel::endRecognition(const QUuid &id) {
    recognizing_.remove(id);
    emit busyChanged();
}

void KnowledgeWorkspaceModel::runRecognition(const QUuid &id, int page, bool allPages) {
    auto select = [this, id, page, allPages] {
        withStore([id](KnowledgeWorkspaceStore &store) {
            const WorkspaceSnapshot snapshot = store.snapshot();
            for (const KnowledgeDraft &item : snapshot.drafts)
                if (item.id == id) return std::optional<KnowledgeDraft>(item);
            return std::optional<KnowledgeDraft>();
        }) | core::then(this, [this, id, page, allPages](QFuture<std::optional<KnowledgeDraft>> found) {
            if (std::exception_ptr error = failureOf(found)) {
                setStatus(describe(error));
                endRecognition(id);
                return;
            }
            const std::optional<KnowledgeDraft> item = found.result();
            if (!item || item->recognition != KnowledgeDraft::Recognition::pending) {
                setStatus(describe(WorkspaceError(WorkspaceError::missing)));
                endRecognition(id);
                return;
            }
            const QList<KnowledgeImageRecognition> records =
                item->imageRecognition.value_or(QList<KnowledgeImageRecognition>());
            QList<int> pages;
            if (!allPages) {
                pages = {page};
            } else {
                const int count = item->isTextOnly() ? 0 : int(std::clamp<qint64>(item->imageCount.value_or(1), 1, 16));
                for (int candidate = 0; candidate < count; ++candidate) {
                    const auto record = std::find_if(records.begin(), records.end(),
                                                     [candidate](const auto &r) { return r.index == candidate; });
                    if (record == records.end() || record->status != KnowledgeImageRecognition::Status::ready)
                        pages.append(candidate);
                }
            }
            recognizePages(id, pages, std::make_shared<KnowledgeDraft>(*item), records);
        });
    };
    if (allPages) {
        select();
        return;
    }
    withStore([id, page](KnowledgeWorkspaceStore &store) { store.beginRecognitionRetry(id, page); }) |
        core::then(this, [this, id, select](QFuture<void> begun) {
            if (std::exception_ptr error = failureOf(begun)) {
                setStatus(describe(error));
                endRecognition(id);
                return;
            }
            refresh(false) | core::then(this, [this, select](QFuture<void> refreshed) {
                if (std::exception_ptr error = failureOf(refreshed)) setStatus(describe(error));
                select();
            });
        });
}

void KnowledgeWorkspaceModel::recognizePages(const QUuid &id, QList<int> pages, std::shared_ptr<KnowledgeDraft> item,
                                             QList<KnowledgeImageRecognition> records) {
    if (pages.isEmpty()) {
        finishRecognitionRun(id, std::move(records));
        return;
    }
    const int page = pages.takeFirst();
    KnowledgeWorkspaceStore *store = store_.get();
    core::SerialQueue *queue = storeQueue_.get();
    // Read on the store queue, decoded on the OCR pool thread that runs the job.
    auto loader = [store, queue, id, page] {
        const QByteArray png = queue->sync([store, id, page] { return store->image(id, page); });
        return decodeFirstImage(png);
    };
    OCRWork::Context context = OCRWork::current();
    context.isBackground = true;
    const platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const QString watermark = platform::Settings::watermarkText.read(defaults);
    const bool filter = platform::Settings::filterWatermarks.read(defaults);
    ocr_.runTrackedOCRAsync(loader, context) | core::then(this, [=, this](QFuture<TrackedOcrResult> done) mutable {
        KnowledgeImageRecognition record;
        record.index = page;
        std::exception_ptr error = failureOf(done);
        TrackedOcrResult result;
        if (!error) {
            result = done.result();
            if (result.lines.empty()) error = std::make_exception_ptr(OcrError(OcrError::noText));
        }
        if (!error) {
            const LibraryOCRResult cleaned = cleanLibraryOCR(result.lines, result.image, watermark);
            const bool headed = !item->isTextOnly() && item->imageCount && *item->imageCount > 1;
            const QString heading =
                headed ? L10n::shell(ShellUIKey::workspace_imageHeading, {QString::number(page + 1)}) : QString();
            record.status = KnowledgeImageRecognition::Status::ready;
            record.text = heading + (filter ? cleaned.cleaned : cleaned.original);
            record.rawText = heading + cleaned.original;
        } else {
            bool noText = false;
            try {
                std::rethrow_exception(error);
            } catch (const OcrError &) {
                noText = true;
            } catch (...) {
                // Any other failure: the page counts as failed.
            }
            record.status =
                noText ? KnowledgeImageRecognition::Status::noText : KnowledgeImageRecognition::Status::failed;
        }
        records.erase(std::remove_if(records.begin(), records.end(), [page](const auto &r) { return r.index == page; }),
                      records.end());
        records.append(record);
        recognizePages(id, pages, item, records);
    });
}

void KnowledgeWorkspaceModel::finishRecognitionRun(const QUuid &id, QList<KnowledgeImageRecognition> records) {
    std::stable_sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    QStringList texts, rawTexts;
    bool failed = false;
    for (const KnowledgeImageRecognition &record : records) {
        if (!record.text.isEmpty()) texts.append(record.text);
        if (!record.rawText.isEmpty()) rawTexts.append(record.rawText);
        failed = failed || record.status != KnowledgeImageRecognition::Status::ready;
    }
    const QString text = texts.join(QStringLiteral("\n\n"));
    const QString rawText = rawTexts.join(QStringLiteral("\n\n"));
    withStore([id, text, rawText, failed, records](KnowledgeWorkspaceStore &store) {
        store.finishRecognition(id, text, rawText, failed, records);
    }) | core::then(this, [this, id](QFuture<void> finished) {
        if (std::exception_ptr error = failureOf(finished)) {
            setStatus(describe(error));
            endRecognition(id);
            return;
        }
        refresh(false) | core::then(this, [this, id](QFuture<void> refreshed) {
            if (std::exception_ptr error = failureOf(refreshed)) setStatus(describe(error));
            endRecognition(id);
        });
    });
}

} // namespace tessaron
