// The quick search's defaults in the application: its sources (the knowledge
// workspace and the library) and what its actions reach (the workspace
// window, the clipboard, the feedback panel, the panel itself).

#include "cards/capture_card_controller.h"
#include "quicksearch/quick_search_model.h"

#include "core/continuation.h"
#include "core/serial_queue.h"
#include "knowledge/store/workspace_snapshot.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/library_merge.h"
#include "knowledge_pages/vault_connection.h"
#include "library/store/library_store.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QClipboard>
#include <QMainWindow>
#include <QPointer>

namespace tessaron {

namespace {
QuickSearchModel::NotesLoad currentNotes(const KnowledgeWorkspaceModel &model) {
    QuickSearchModel::NotesLoad loaded{model.searchIndex(), QString()};
    QStringList notices;
    for (const KnowledgeDraft &draft : model.snapshot().drafts)
        if (draft.noteReadError) {
            notices << L10n::settings(SettingsUIKey::content_searchPartial);
            break;
        }
    // The scan stops at its bound: the notes beyond it cannot be found, and the panel says so.
    if (model.isLibraryLimited()) {
        notices << indexLimitNotice(model.libraryLeftOut(), model.libraryLeftOutAtLeast());
        // The rest of the folder can be read for the words.
        if (VaultConnection *connection = model.connection()) {
            try {
                loaded.folderRoot = connection->accessibleRoot();
                loaded.indexedPaths = model.indexedNotePaths();
            } catch (const std::exception &) {
                // The folder is gone meanwhile: the index is all there is.
            }
        }
    }
    loaded.message = notices.join(QLatin1Char(' '));
    return loaded;
}
} // namespace

QFuture<QuickSearchModel::NotesLoad> loadKnowledgeIndex(KnowledgeWorkspaceModel &model) {
    model.start();
    // The workspace keeps its index current (it was loaded at launch and
    // follows the folder): searched as it is, at once. Newer notes arrive
    // through the index's change. Only a workspace that has nothing yet, or
    // does not watch its folder, is brought up to date first.
    if (model.searchIndex().size() > 0) {
        if (!model.watchingFolder()) (void)model.refreshUnlessUnderway();
        return QtFuture::makeReadyFuture(currentNotes(model));
    }
    return model.refresh(false) | core::then(&model, [&model] { return currentNotes(model); });
}

LibraryEntries loadLibraryEntries(LibraryStore &library) {
    // Loads the library first when it is not loaded; its failure is the loader's.
    return library.ioQueue().sync([&library] { return library.loadedVisibleEntries(); });
}

void addQuickSearchLibraryActions(QuickSearchModel::Actions &actions, LibraryStore &library) {
    actions.currentImage = [&library](const QUuid &id) -> std::optional<LibraryEntry> {
        for (const LibraryEntry &entry : library.visibleEntries())
            if (entry.id == id && !entry.vaultTransferID && !entry.deletedAt) return entry;
        return std::nullopt;
    };
}

QuickSearchModel::Actions defaultQuickSearchActions() {
    QuickSearchModel::Actions actions;
    actions.copy = [](const QString &text) {
        QApplication::clipboard()->setText(text);
        FeedbackHUD::showSuccess(L10n::capture(CaptureUIKey::ocr_copied));
    };
    return actions;
}

void addQuickSearchWorkspaceActions(QuickSearchModel::Actions &actions, WorkspaceWindowController &workspace) {
    KnowledgeWorkspaceModel &knowledge = workspace.knowledge();
    actions.currentNote = [&knowledge](const QUuid &id) -> std::optional<KnowledgeDraft> {
        for (const KnowledgeDraft &draft : knowledge.snapshot().drafts)
            if (draft.id == id && !draft.noteReadError && draft.state != KnowledgeDraft::State::skipped) return draft;
        return std::nullopt;
    };
    // The window comes forward with the knowledge workspace started, then
    // its navigation opens the hit.
    auto front = [&workspace, &knowledge]() -> WorkspaceNavigation & {
        knowledge.start();
        workspace.show();
        if (QMainWindow *window = workspace.window()) {
            window->raise();
            window->activateWindow();
        }
        return workspace.navigation();
    };
    actions.openPicture = [front](const LibraryEntry &entry) { front().openPicture(entry.id); };
    actions.openNote = [front, &knowledge](const KnowledgeDraft &note) { front().openNote(note.id, knowledge); };
    actions.discuss = [front](const KnowledgeDraft &note) { front().discuss(note); };
    // A note beyond the index opens in the editor of the knowledge library.
    actions.openNoteFile = [front, &knowledge](const QString &path) {
        front().navigate(WorkspacePage::archived);
        knowledge.openNote(path, false);
    };
}

void addQuickSearchCardActions(QuickSearchModel::Actions &actions, CaptureCardController &cards,
                               LibraryStore &library) {
    QPointer<CaptureCardController> windows(&cards);
    // A picture is read off the main thread, then its text is recognised into a new card.
    actions.pictureCard = [windows, &library](const LibraryEntry &entry) {
        QtConcurrent::run([&library, entry] { return library.loadImage(entry); }) |
            core::then(qApp, [windows](const QImage &image) {
                if (windows && !image.isNull()) windows->open(image);
            });
    };
    actions.noteCard = [windows](const KnowledgeDraft &note) {
        if (!windows) return;
        CaptureCardTextInput input;
        input.text = note.text;
        input.title = note.title;
        input.source = note.title;
        input.kind = CaptureCardInputKind::note;
        input.markdown = true;
        windows->presentCard(input);
    };
}

} // namespace tessaron
