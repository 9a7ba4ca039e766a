#pragma once

#include "ai/ai_client.h"

namespace tessaron {

class AnalyticsClient;
struct CaptureNoteViewHooks;
struct KnowledgeLibraryServices;
class WorkspaceWindowController;

// The knowledge trash behind the library page's deletion, undo and trash
// window. It saves the studio first through the `busy` and `flush` already in
// `services`.
void addKnowledgeTrash(KnowledgeLibraryServices &services);
// Connects the knowledge model to the workspace window at launch: the library
// page shown when the formatting queue opens a note, and the capture-note
// editor, whose saves report to `analytics` and whose actions lead where
// `noteHooks` say, and whose reviews take the settings of `ai`; both are
// hosted by `window`.
void installKnowledgeServices(WorkspaceWindowController &window, AnalyticsClient &analytics,
                              CaptureNoteViewHooks noteHooks, AIClientSource ai);

} // namespace tessaron
