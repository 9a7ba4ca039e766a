#pragma once

namespace tessaron {

class NoteFormattingQueue;

// Connects the note editor to the knowledge workspace at launch: opening and
// creating notes, the one formatting queue, and the editor the knowledge
// library shows for the open note, and the AI text review sheet of the
// knowledge pages and the home page.
void installNoteEditorServices();
NoteFormattingQueue &sharedFormattingQueue();

} // namespace tessaron
