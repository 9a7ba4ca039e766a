#pragma once

#include "ai/ai_client.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/note_editor/note_editor_view.h"

namespace tessaron {

class NoteFormattingQueue;

// Connects the note editor to the knowledge workspace at launch: opening and
// creating notes (their reflows and diagrams take the settings of `ai`), and
// the one formatting queue.
void installNoteEditorServices(AIClientSource ai);
// The editor of the workspace's open note, as the knowledge library and the
// workspace window's note sheet show it. Its share and card commands open
// `shareSheet` and `cardMaker`.
std::function<QWidget *(QWidget *parent)> noteEditorViewMaker(NoteEditorView::ShareSheet shareSheet,
                                                              NoteEditorView::CardMaker cardMaker,
                                                              MaterialImagePreviewOpener imagePreview);
NoteFormattingQueue &sharedFormattingQueue();
// The AI text review of an item or note, as a sheet over `parent`.
void openTextReview(const KnowledgeDraft &draft, KnowledgeTextAction action, QWidget *parent,
                    const NoteAssetLoader &assets, const AIClientSource &ai);

} // namespace tessaron
