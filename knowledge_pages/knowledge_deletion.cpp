#include "knowledge_pages/knowledge_deletion.h"

#include "core/continuation.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace tessaron {

namespace {

QString cleanRoot(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString failureLine(const QString &title, const std::exception &error) {
    return L10n::knowledge(KnowledgeUIKey::deletion_failureLine, {title, L10n::describe(error)});
}

QString countText(int count, KnowledgeUIKey one, KnowledgeUIKey many) {
    return count == 1 ? L10n::knowledge(one) : L10n::knowledge(many, {QString::number(count)});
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

template <typename T> std::exception_ptr failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::optional<QString> connectedRoot(KnowledgeWorkspaceModel &workspace) {
    VaultConnection *connection = workspace.connection();
    return connection ? connection->location() : std::nullopt;
}

} // namespace

QString KnowledgeDeletion::defaultDirectory() {
    return platform::applicationSupportPath(QStringLiteral("Corvane/knowledge-trash"));
}

KnowledgeDeletion::KnowledgeDeletion(const QString &directory, KnowledgeWorkspaceModel &workspace, QObject *parent)
    : KnowledgeTrashModel(parent), workspace_(workspace), store_(directory),
      queue_(std::make_unique<core::SerialQueue>(QStringLiteral("knowledge.trash"))) {}

KnowledgeDeletion::~KnowledgeDeletion() {
    queue_.reset(); // finishes what it holds while the store is still here
}

QList<KnowledgeTrashModel::Entry> KnowledgeDeletion::entries() const {
    QList<Entry> list;
    for (const KnowledgeTrashEntry &entry : entries_)
        list.append({entry.id.toString(QUuid::WithoutBraces), entry.title, entry.date, entry.isDeletionStarted()});
    return list;
}

QList<std::pair<QString, QString>> KnowledgeDeletion::issues() const {
    QList<std::pair<QString, QString>> list;
    for (const KnowledgeStorageIssue &issue : issues_) list.append({QFileInfo(issue.url).fileName(), issue.reason});
    return list;
}

void KnowledgeDeletion::setStatus(const QString &status) {
    status_ = status;
    emit changed();
}

void KnowledgeDeletion::dismissUndo() {
    undoEntry_.reset();
    emit changed();
}

QFuture<void> KnowledgeDeletion::reloadEntries() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    KnowledgeTrashStore *store = &store_;
    queue_->async([store] {
        return store->scan();
    }) | core::then(this, [this, promise, store](QFuture<KnowledgeStorageListing<KnowledgeTrashEntry>> scanned) {
        if (std::exception_ptr error = failureOf(scanned)) {
            setStatus(describe(error));
            promise->finish();
            return;
        }
        const auto listing = scanned.result();
        entries_ = listing.values;
        issues_ = listing.issues;
        emit changed();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Unused images go at most once a day, and never while a file is unreadable.
        if (issues_.isEmpty() && (!lastImageMaintenance_.isValid() || lastImageMaintenance_.secsTo(now) >= 86'400)) {
            lastImageMaintenance_ = now;
            queue_->async([store, now] {
                try {
                    store->collectUnusedImages(now.addSecs(-86'400));
                } catch (const std::exception &) {
                }
            });
        }
        promise->finish();
    });
    return promise->future();
}

QFuture<void> KnowledgeDeletion::reconcileAndReload() {
    const std::optional<QString> root = connectedRoot(workspace_);
    if (busy_ || !root) return reloadEntries();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    KnowledgeTrashStore *store = &store_;
    KnowledgeWorkspaceStore *workspaceStore = &workspace_.store();
    core::SerialQueue *workspaceQueue = &workspace_.storeQueue();
    const QString folder = cleanRoot(*root);
    queue_->async([store, workspaceStore, workspaceQueue, folder] {
        const KnowledgeTrashReconciliation settled = store->reconcile(folder);
        bool changed = false;
        for (const KnowledgeTrashEntry &entry : settled.dropped) {
            if (!entry.source) continue;
            const KnowledgeDraft source = *entry.source;
            try {
                workspaceQueue->sync([workspaceStore, source] { workspaceStore->restoreArticle(source); });
                changed = true;
            } catch (const std::exception &) {
                // The item is in the workspace under another revision, or the workspace is not
                // loaded: its note is in place, so the next scan lists it either way.
            }
        }
        for (const KnowledgeTrashEntry &entry : settled.moved) {
            if (!entry.source) continue;
            const QUuid id = entry.source->id;
            try {
                workspaceQueue->sync([workspaceStore, id] {
                    const WorkspaceSnapshot snapshot = workspaceStore->snapshot();
                    for (const KnowledgeDraft &draft : snapshot.drafts)
                        if (draft.id == id) return workspaceStore->retireArticle(id);
                });
                changed = true;
            } catch (const std::exception &) {
                // Not loaded yet: the entry stays, and the scan no longer finds its note.
            }
        }
        return changed;
    }) | core::then(this, [this, promise](QFuture<bool> done) {
        const bool changed = !failureOf(done) && done.result();
        auto reload = [this, promise] {
            reloadEntries() | core::then(this, [promise](QFuture<void>) { promise->finish(); });
        };
        if (changed)
            workspace_.refresh(false) | core::then(this, [reload](QFuture<void>) { reload(); });
        else
            reload();
    });
    return promise->future();
}

bool KnowledgeDeletion::refuseWhileBusy() {
    if (busy_ || (studio_.busy && studio_.busy())) {
        setStatus(L10n::knowledge(KnowledgeUIKey::deletion_busy));
        return true;
    }
    return false;
}

void KnowledgeDeletion::begin(std::function<void()> work, std::shared_ptr<QPromise<void>> promise) {
    busy_ = true;
    emit changed();
    if (!studio_.flush) {
        work();
        return;
    }
    QPointer<KnowledgeDeletion> self(this);
    studio_.flush([self, work, promise](bool saved, QString status) {
        if (!self) return;
        if (!saved) {
            self->finish(status, promise);
            return;
        }
        work();
    });
}

void KnowledgeDeletion::finish(const QString &status, std::shared_ptr<QPromise<void>> promise) {
    busy_ = false;
    setStatus(status);
    promise->finish();
}

QFuture<void> KnowledgeDeletion::moveToTrash(const QList<KnowledgeLibraryItem> &items) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (refuseWhileBusy()) {
        promise->finish();
        return promise->future();
    }
    begin(
        [this, items, promise] {
            struct Moved {
                int count = 0;
                QStringList failures;
                std::optional<KnowledgeTrashEntry> single;
            };
            const std::optional<QString> root = connectedRoot(workspace_);
            KnowledgeTrashStore *store = &store_;
            KnowledgeWorkspaceStore *workspaceStore = &workspace_.store();
            core::SerialQueue *workspaceQueue = &workspace_.storeQueue();
            queue_->async([items, root, store, workspaceStore, workspaceQueue] {
                Moved moved;
                for (const KnowledgeLibraryItem &item : items) {
                    const QString title = item.title();
                    try {
                        // Works live in the content studio, which keeps its own versions.
                        if (!item.note) throw ContentDraftError(ContentDraftError::invalid);
                        const KnowledgeDraft &note = *item.note;
                        std::optional<NoteDocument> document;
                        if (note.notePath) {
                            if (!root) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
                            document = NoteFileStore(cleanRoot(*root)).read(*note.notePath);
                            if (note.noteFingerprint && *note.noteFingerprint != document->fingerprint)
                                throw NoteDocumentError(NoteDocumentError::conflict);
                        }
                        const WorkspaceSnapshot snapshot =
                            workspaceQueue->sync([workspaceStore] { return workspaceStore->snapshot(); });
                        KnowledgeDraft source = note;
                        for (const KnowledgeDraft &draft : snapshot.drafts)
                            if (draft.id == note.id) source = draft;
                        const KnowledgeTrashEntry entry =
                            store->prepare(title, document, document ? root : std::nullopt, source);
                        if (entry.note) NoteFileStore(cleanRoot(entry.note->root)).trash(*entry.note);
                        const QUuid id = note.id;
                        workspaceQueue->sync([workspaceStore, id] { workspaceStore->retireArticle(id); });
                        ++moved.count;
                        if (items.size() == 1) moved.single = entry;
                    } catch (const std::exception &error) {
                        moved.failures.append(failureLine(title, error));
                    }
                }
                return moved;
            }) | core::then(this, [this, promise](Moved moved) {
                if (moved.single) undoEntry_ = moved.single;
                if (studio_.reload) studio_.reload();
                workspace_.refresh(false) | core::then(this, [this, promise, moved](QFuture<void>) {
                    reloadEntries() | core::then(this, [this, promise, moved](QFuture<void>) {
                        QStringList lines;
                        if (moved.count > 0 || moved.failures.isEmpty())
                            lines << countText(moved.count, KnowledgeUIKey::deletion_countOne,
                                               KnowledgeUIKey::deletion_count);
                        if (!moved.failures.isEmpty())
                            lines << L10n::knowledge(KnowledgeUIKey::deletion_incompletePrefix) +
                                         moved.failures.join(QLatin1Char('\n'))
                                  << L10n::knowledge(KnowledgeUIKey::deletion_partialHint);
                        finish(lines.join(QLatin1Char('\n')), promise);
                    });
                });
            });
        },
        promise);
    return promise->future();
}

void KnowledgeDeletion::restore(const QString &id) {
    const QUuid wanted = QUuid::fromString(id);
    for (const KnowledgeTrashEntry &entry : entries_) {
        if (entry.id == wanted) {
            restoreEntry(entry);
            return;
        }
    }
    if (undoEntry_ && undoEntry_->id == wanted) restoreEntry(*undoEntry_);
}

QFuture<void> KnowledgeDeletion::restoreEntry(const KnowledgeTrashEntry &entry) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (refuseWhileBusy()) {
        promise->finish();
        return promise->future();
    }
    if (entry.isDeletionStarted()) {
        setStatus(L10n::knowledge(KnowledgeUIKey::deletion_cleanupPending));
        promise->finish();
        return promise->future();
    }
    begin(
        [this, entry, promise] {
            auto fail = [this, promise](const std::exception_ptr &error) {
                finish(L10n::knowledge(KnowledgeUIKey::deletion_restoreFailedBecause, {describe(error)}), promise);
            };
            const std::optional<QString> root = connectedRoot(workspace_);
            KnowledgeTrashStore *store = &store_;
            KnowledgeWorkspaceStore *workspaceStore = &workspace_.store();
            core::SerialQueue *workspaceQueue = &workspace_.storeQueue();
            struct Put {
                bool present = true;
            };
            queue_->async([entry, root, store, workspaceStore, workspaceQueue] {
                Put put;
                const QList<KnowledgeTrashEntry> listed = store->list();
                put.present = std::any_of(listed.begin(), listed.end(), [&](const KnowledgeTrashEntry &e) {
                    return e.id == entry.id && !e.isDeletionStarted();
                });
                if (!put.present) return put;
                if (entry.note) {
                    // A note goes back only into the folder it came from, while that folder is connected.
                    if (!root || cleanRoot(*root) != cleanRoot(entry.note->root))
                        throw NoteDocumentError(NoteDocumentError::outsideLibrary);
                    NoteFileStore(cleanRoot(entry.note->root)).restore(*entry.note);
                }
                if (entry.source) {
                    const KnowledgeDraft source = *entry.source;
                    workspaceQueue->sync([workspaceStore, source] { workspaceStore->restoreArticle(source); });
                }
                return put;
            }) | core::then(this, [this, entry, promise, fail, store](QFuture<Put> done) {
                if (std::exception_ptr error = failureOf(done)) {
                    fail(error);
                    return;
                }
                if (!done.result().present) {
                    if (undoEntry_ && undoEntry_->id == entry.id) undoEntry_.reset();
                    fail(std::make_exception_ptr(VaultError::fromErrno(ENOENT)));
                    return;
                }
                // The note and the item are back at this point: a refresh that fails
                // must not leave the entry in the trash, where a second restore would
                // put an old copy over the user's later edits.
                workspace_.refresh(false) | core::then(this, [this, entry, promise, fail, store](QFuture<void>) {
                    if (studio_.reload) studio_.reload();
                    const QUuid id = entry.id;
                    queue_->async([store, id] { store->finishRestore(id); }) |
                        core::then(this, [this, entry, promise, fail](QFuture<void> finished) {
                            if (std::exception_ptr error = failureOf(finished)) {
                                fail(error);
                                return;
                            }
                            if (undoEntry_ && undoEntry_->id == entry.id) undoEntry_.reset();
                            reloadEntries() | core::then(this, [this, entry, promise](QFuture<void>) {
                                finish(L10n::knowledge(KnowledgeUIKey::deletion_restored, {entry.title}), promise);
                            });
                        });
                });
            });
        },
        promise);
    return promise->future();
}

void KnowledgeDeletion::deletePermanently(const QStringList &ids) {
    QList<KnowledgeTrashEntry> chosen;
    for (const QString &id : ids) {
        const QUuid wanted = QUuid::fromString(id);
        for (const KnowledgeTrashEntry &entry : entries_)
            if (entry.id == wanted) chosen.append(entry);
    }
    deleteEntries(chosen);
}

QFuture<void> KnowledgeDeletion::deleteEntries(const QList<KnowledgeTrashEntry> &entries) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (refuseWhileBusy()) {
        promise->finish();
        return promise->future();
    }
    begin(
        [this, entries, promise] {
            // The open note must be at rest, its changes saved, before any note is purged.
            NoteEditorModel *editor = workspace_.noteEditor;
            if (editor && (editor->saving || editor->recoveryBlocked() || editor->external())) {
                finish(editor->status, promise);
                return;
            }
            if (editor && editor->hasUnsavedChanges()) {
                QPointer<NoteEditorModel> watched(editor);
                editor->save() | core::then(this, [this, entries, promise, watched](QFuture<bool> saved) {
                    if (!watched) return finish(L10n::knowledge(KnowledgeUIKey::deletion_busy), promise);
                    if (failureOf(saved) || !saved.result()) return finish(watched->status, promise);
                    if (watched->hasUnsavedChanges())
                        return finish(L10n::knowledge(KnowledgeUIKey::deletion_busy), promise);
                    purge(entries, promise);
                });
                return;
            }
            purge(entries, promise);
        },
        promise);
    return promise->future();
}

void KnowledgeDeletion::purge(const QList<KnowledgeTrashEntry> &entries, std::shared_ptr<QPromise<void>> promise) {
    struct Deleted {
        int count = 0;
        QStringList failures;
        QList<QUuid> ids;
    };
    const bool connected = workspace_.connection() != nullptr;
    const std::optional<QString> root = connectedRoot(workspace_);
    KnowledgeTrashStore *store = &store_;
    queue_->async([entries, connected, root, store] {
        Deleted deleted;
        for (const KnowledgeTrashEntry &entry : entries) {
            try {
                std::optional<QString> authorized;
                if (entry.note && connected) {
                    if (!root) throw VaultError(VaultError::unavailable);
                    VaultConnection::validateDirectory(*root);
                    authorized = root;
                }
                store->deletePermanently(entry.id, authorized);
                deleted.ids.append(entry.id);
                ++deleted.count;
            } catch (const std::exception &error) {
                deleted.failures.append(failureLine(entry.title, error));
            }
        }
        return deleted;
    }) | core::then(this, [this, promise](Deleted deleted) {
        if (undoEntry_ && deleted.ids.contains(undoEntry_->id)) undoEntry_.reset();
        reloadEntries() | core::then(this, [this, promise, deleted](QFuture<void>) {
            // A purge that failed throughout reports the failure only, never a count of nothing.
            QStringList lines;
            if (deleted.count > 0)
                lines << countText(deleted.count, KnowledgeUIKey::deletion_permanentCountOne,
                                   KnowledgeUIKey::deletion_permanentCount);
            if (!deleted.failures.isEmpty())
                lines << L10n::knowledge(KnowledgeUIKey::deletion_cleanupFailed) << deleted.failures;
            const QString text = lines.join(QLatin1Char('\n'));
            finish(text, promise);
        });
    });
}

} // namespace tessaron
