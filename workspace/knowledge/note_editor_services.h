#pragma once

#include "ai/ai_client.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/note_editor/note_editor_view.h"

namespace tessaron {

class KnowledgeWorkspaceModel;
class NoteFormattingQueue;
struct NoteEditorHooks;

// How `model` opens and creates notes (their reflows and diagrams take the
// settings of `ai`) and formats them in `queue`; the queue's endings and the
// notes it shows go back to `model`.
NoteEditorHooks noteEditorHooks(KnowledgeWorkspaceModel &model, NoteFormattingQueue &queue, AIClientSource ai);
// The editor of the open note of `model`, as the knowledge library and the
// workspace window's note sheet show it. Its share and card commands open
// `shareSheet` and `cardMaker`; `renderers` draw its diagrams and formulas.
std::function<QWidget *(QWidget *parent)>
noteEditorViewMaker(KnowledgeWorkspaceModel &model, NoteFormattingQueue &queue, NoteEditorView::ShareSheet shareSheet,
                    NoteEditorView::CardMaker cardMaker, MaterialImagePreviewOpener imagePreview,
                    const RichRenderers &renderers);
// The AI text review of an item or note of `model`, as a sheet over `parent`.
void openTextReview(KnowledgeWorkspaceModel &model, const KnowledgeDraft &draft, KnowledgeTextAction action,
                    QWidget *parent, const NoteAssetLoader &assets, const AIClientSource &ai);

} // namespace tessaron
