#pragma once

#include "capture/capture_hand_over.h"

class QWidget;

namespace tessaron {

class CaptureCardController;

struct KnowledgeDraft;
struct NoteCardRequest;
struct WorkspaceHomeServices;

// The note editor's card command: a capture card window for the note or its selection.
void openNoteEditorCard(const NoteCardRequest &request, QWidget *parent);

// The knowledge pages' card action: a card window for the item.
void openKnowledgeItemCard(const KnowledgeDraft &draft);
// A capture note's card command: a card window of its text.
void openCaptureNoteCard(const QString &text, const QString &title);
// The home page's card actions: a blank card, a stored card, a card from a
// picture or from a note.
void addHomeCardActions(WorkspaceHomeServices &home);
// The application's card windows, with the web sheet and the practice their
// editors offer. The delegate makes it at its start.
CaptureCardController &cardWindows();
// The overlay's card action: a capture card window for the selection.
CaptureReceiver captureCardReceiver();

} // namespace tessaron
