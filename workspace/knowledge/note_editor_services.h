#pragma once

#include "knowledge_pages/note_editor/note_editor_view.h"

namespace tessaron {

class NoteFormattingQueue;

// Connects the note editor to the knowledge workspace at launch: opening and
// creating notes, the one formatting queue, and the editor the knowledge
// library shows for the open note, and the AI text review sheet of the
// knowledge pages and the home page. The editor's share and card commands
// open `shareSheet` and `cardMaker`.
void installNoteEditorServices(NoteEditorView::ShareSheet shareSheet, NoteEditorView::CardMaker cardMaker);
NoteFormattingQueue &sharedFormattingQueue();

} // namespace tessaron
