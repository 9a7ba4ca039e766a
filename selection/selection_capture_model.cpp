#include "selection/selection_capture_model.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "analytics/analytics_runtime_configuration.h"
#include "core/continuation.h"
#include "core/text.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/workspace_error.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/vault_connection.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent>

namespace tessaron {

SelectionCaptureError::SelectionCaptureError()
    : Error(QStringLiteral("selectionCapture"), editing, QStringLiteral("editing")) {}

std::optional<QString> SelectionCaptureError::errorDescription() const {
    return L10n::ai(AIUIKey::selection_finishEditing);
}

SelectionCaptureModel::SelectionCaptureModel(SelectedPassage passage, KnowledgeWorkspaceModel &workspace,
                                             SelectionStudioHooks studio, AIClientSource ai, QObject *parent)
    : QObject(parent), passage_(std::move(passage)), workspace_(workspace), ai_(std::move(ai)),
      studio_(std::move(studio)) {}

std::pair<QString, QString> SelectionCaptureModel::workDraft(const SelectedPassage &passage) {
    return {passage.draftTitle(), passage.markdownQuote()};
}

void SelectionCaptureModel::setQuery(const QString &query) {
    if (query == query_) return;
    query_ = query;
    emit changed();
}

QList<KnowledgeLibraryItem> SelectionCaptureModel::visibleItems() const {
    const QString wanted = query_.trimmed();
    if (wanted.isEmpty()) return items_;
    QList<KnowledgeLibraryItem> matching;
    for (const KnowledgeLibraryItem &item : items_)
        if (item.title().contains(wanted, Qt::CaseInsensitive)) matching.append(item);
    return matching;
}

void SelectionCaptureModel::begin() {
    busy_ = true;
    error_.clear();
    emit changed();
}

void SelectionCaptureModel::fail(const std::exception_ptr &error) {
    if (operation_) {
        const auto [result, code] = classifyAnalyticsFailure(error);
        operation_->finish(result, code);
        operation_.reset();
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        error_ = L10n::describe(e);
    }
    busy_ = false;
    emit changed();
}

namespace {
template <typename T> QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}
} // namespace

void SelectionCaptureModel::load() {
    if (busy_) return;
    begin();
    QPointer<SelectionCaptureModel> self(this);
    workspace_.refresh(false) | core::then(this, [self](QFuture<void> refreshed) {
        if (!self) return;
        try {
            refreshed.waitForFinished();
        } catch (...) {
            self->fail(std::current_exception());
            return;
        }
        const SelectionStudioHooks &studio = self->studio_;
        QFuture<QList<LibraryDraftVersion>> listed =
            studio.listDrafts ? studio.listDrafts() : QtFuture::makeReadyFuture(QList<LibraryDraftVersion>());
        core::then(listed, self.data(), [self](QFuture<QList<LibraryDraftVersion>> drafts) {
            if (!self) return;
            try {
                self->items_ = KnowledgeLibraryCatalog::makeArticles(groupedWorks(drafts.result()),
                                                                     self->workspace_.snapshot().drafts);
            } catch (...) {
                self->fail(std::current_exception());
                return;
            }
            self->busy_ = false;
            emit self->changed();
        });
    });
}

void SelectionCaptureModel::collect() {
    if (busy_ || saved_) return;
    begin();
    operation_ = appAnalytics().begin(AnalyticsAction::selectionCollect, AnalyticsEntryPoint::unspecified);
    QFuture<LibraryDraftVersion> saving;
    try {
        const auto [title, body] = workDraft(passage_);
        if (!studio_.saveNewWork) throw WorkspaceError(WorkspaceError::missing);
        saving = studio_.saveNewWork(title, body);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    QPointer<SelectionCaptureModel> self(this);
    core::then(saving, this, [self](QFuture<LibraryDraftVersion> stored) {
        if (!self) return;
        try {
            const LibraryDraftVersion version = stored.result();
            self->saved_ = Destination{version, std::nullopt};
            self->savedTitle_ = version.title;
        } catch (...) {
            self->fail(std::current_exception());
            return;
        }
        if (self->operation_) self->operation_->finish(AnalyticsResult::success, AnalyticsError::none);
        self->operation_.reset();
        if (self->studio_.reload) self->studio_.reload();
        self->busy_ = false;
        emit self->changed();
    });
}

void SelectionCaptureModel::append(const KnowledgeLibraryItem &item) {
    if (busy_ || saved_) return;
    begin();
    operation_ = appAnalytics().begin(AnalyticsAction::selectionAppend, AnalyticsEntryPoint::unspecified);
    QString block;
    try {
        block = passage_.markdownQuote();
        if (item.work) {
            if (!studio_.append) throw WorkspaceError(WorkspaceError::missing);
            QPointer<SelectionCaptureModel> self(this);
            core::then(studio_.append(block, item.work->latest()), this, [self](QFuture<LibraryDraftVersion> stored) {
                if (!self) return;
                try {
                    const LibraryDraftVersion version = stored.result();
                    self->saved_ = Destination{version, std::nullopt};
                    self->savedTitle_ = version.title;
                } catch (...) {
                    self->fail(std::current_exception());
                    return;
                }
                if (self->operation_) self->operation_->finish(AnalyticsResult::success, AnalyticsError::none);
                self->operation_.reset();
                self->busy_ = false;
                emit self->changed();
            });
            return;
        }
        if (!item.note || !item.note->notePath || !workspace_.connection())
            throw WorkspaceError(WorkspaceError::missing);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    appendToNote(*item.note, block);
}

void SelectionCaptureModel::appendToNote(const KnowledgeDraft &note, const QString &block) {
    const QString url = QDir::cleanPath(*note.notePath);
    QString root, recovery;
    try {
        // The note open in the workspace's editor is extended there, not behind its back.
        if (workspace_.noteEditor && QDir::cleanPath(workspace_.noteEditor->document().url) == url)
            throw SelectionCaptureError();
        root = QDir::cleanPath(workspace_.connection()->accessibleRoot());
        recovery = workspace_.noteEditsDirectory();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    QPointer<SelectionCaptureModel> self(this);
    QFuture<std::shared_ptr<NoteEditorModel>> opening;
    try {
        opening = NoteEditorModel::open(url, root, recovery, ai_);
    } catch (...) {
        opening = failed<std::shared_ptr<NoteEditorModel>>(std::current_exception());
    }
    core::then(opening, this, [self, note, block, root](QFuture<std::shared_ptr<NoteEditorModel>> opened) {
        if (!self) return;
        QFuture<NoteDocument> saving;
        try {
            const std::shared_ptr<NoteEditorModel> editor = opened.result();
            // Unsaved edits in a recovery copy, or a change on disk not taken in yet.
            if (editor->hasUnsavedChanges() || editor->external()) throw SelectionCaptureError();
            const NoteDocument document = editor->document();
            if (!note.noteFingerprint || *note.noteFingerprint != document.fingerprint)
                throw NoteDocumentError(NoteDocumentError::conflict);
            const QString markdown = document.markdown + QStringLiteral("\n\n---\n\n") + block + QLatin1Char('\n');
            const QString editorRoot = QDir::cleanPath(editor->root);
            saving = QtConcurrent::run(
                [editorRoot, markdown, document] { return NoteFileStore(editorRoot).save(markdown, document); });
        } catch (...) {
            self->fail(std::current_exception());
            return;
        }
        core::then(saving, self.data(), [self, note](QFuture<NoteDocument> saved) {
            if (!self) return;
            try {
                saved.waitForFinished();
            } catch (...) {
                self->fail(std::current_exception());
                return;
            }
            self->saved_ = Destination{std::nullopt, note};
            self->savedTitle_ = note.title;
            emit self->changed();
            // A failed refresh leaves the note saved.
            core::then(self->workspace_.refresh(false), self.data(), [self](QFuture<void> refreshed) {
                try {
                    refreshed.waitForFinished();
                } catch (...) {
                    // the note is written; a list not refreshed now is refreshed by the next change
                }
                if (!self) return;
                if (self->operation_) self->operation_->finish(AnalyticsResult::success, AnalyticsError::none);
                self->operation_.reset();
                self->busy_ = false;
                emit self->changed();
            });
        });
    });
}

} // namespace tessaron
