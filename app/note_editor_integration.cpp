#include "app/note_editor_integration.h"
#include "app/knowledge_pages.h"
#include "app/ocr_integration.h"
#include "app/workspace_window.h"

#include "app/card_windows.h"
#include "app/image_editor_integration.h"
#include "app/studio_integration.h"
#include "app/note_import_integration.h"
#include "import/note_reparse.h"
#include "import/note_share_loader.h"
#include "import/note_share_sheet.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_model.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "library/page/library_original_image.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

namespace {

// The share sheet for a note's text as it is being edited, with the pictures
// it references read beside its file.
void openEditedNoteShareSheet(const QString &title, const QString &markdown, const QString &noteURL,
                              std::optional<QString> root, std::optional<ArticleShareStyle> style, QWidget *parent) {
    auto load = [title, markdown, noteURL, root](const std::atomic_bool &) {
        if (!root) throw NoteDocumentError(NoteDocumentError::outsideLibrary);
        return NoteShareLoader::contentDraft(title, markdown, noteURL, *root);
    };
    auto *sheet = new NoteShareSheet(std::move(load), noteSharePreview(), {}, style, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
}

std::optional<QString> knowledgeRoot() {
    try {
        if (knowledgeWorkspace().connection()) return knowledgeWorkspace().connection()->accessibleRoot();
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

} // namespace

void openNoteEditorShareSheet(const NoteShareRequest &request, QWidget *parent) {
    openEditedNoteShareSheet(request.title, request.markdown, request.noteURL, request.root,
                             request.style ? std::optional(ArticleShareStyle(*request.style)) : std::nullopt, parent);
}

CaptureNoteViewHooks captureNoteHooks() {
    CaptureNoteViewHooks hooks;
    hooks.makeCard = &openCaptureNoteCard;
    hooks.composeFromKnowledge = [](const KnowledgeDraft &item) { composeFromItems({item}); };
    hooks.showPreview = [](CaptureNoteModel &model) {
        const KnowledgeDraft edited = model.currentDraft();
        if (!edited.notePath) return openNoteShareSheet(edited);
        openEditedNoteShareSheet(edited.title, edited.text, *edited.notePath, knowledgeRoot(), std::nullopt,
                                 workspaceWindow().window());
    };
    // The image project a capture note came from, in its editor window.
    hooks.openImageProject = [](const ImageReference &reference) {
        ImageEditorController::loadAndShowProject(imageEditorServices(), reference.projectID);
    };
    // "Show file" of a saved capture note: its note file in the file manager.
    hooks.revealFile = [](const QString &path) { revealInFileManager(path); };
    return hooks;
}

void installNoteEditorIntegration() {
    NoteEditorModel::importReparse() = [](const QString &markdown, const QString &notePath, const QString &root,
                                          std::function<void(int, int)> progress, std::function<bool()> isCancelled) {
        NoteReparseControl control;
        control.progress = std::move(progress);
        control.isCancelled = std::move(isCancelled);
        control.ocr = &ocrProvider();
        return reparseImportedNote(markdown, notePath, root, control);
    };
}

} // namespace tessaron
