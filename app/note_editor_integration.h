#pragma once

class QWidget;

namespace tessaron {

struct NoteShareRequest;

// The note editor's share command: the share sheet for the text being edited.
void openNoteEditorShareSheet(const NoteShareRequest &request, QWidget *parent);

// At launch: the capture note's share command opens the share sheet for the
// text being edited, and formatting a note imported from a
// document first converts its kept source again.
void installNoteEditorIntegration();

} // namespace tessaron
