#pragma once

#include "knowledge_pages/review/capture_note_view.h"

class QWidget;

namespace tessaron {

struct NoteShareRequest;

// The note editor's share command: the share sheet for the text being edited.
void openNoteEditorShareSheet(const NoteShareRequest &request, QWidget *parent);

// What a capture note's commands reach: cards, the studio, the share sheet,
// the image editor and the file manager.
CaptureNoteViewHooks captureNoteHooks();
// At launch: formatting a note imported from a document first converts its
// kept source again.
void installNoteEditorIntegration();

} // namespace tessaron
