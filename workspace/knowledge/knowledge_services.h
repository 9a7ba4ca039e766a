#pragma once

#include "ai/ai_client.h"

namespace tessaron {

class AnalyticsClient;
struct CaptureNoteViewHooks;
class KnowledgeDeletion;
struct KnowledgeLibraryServices;
struct KnowledgePresentationHooks;
class VaultConnection;
class WorkspaceWindowController;

// The knowledge trash of `deletion` behind the library page's deletion, undo
// and trash window. It saves the studio first through the `busy` and `flush`
// already in `services`.
void addKnowledgeTrash(KnowledgeLibraryServices &services, KnowledgeDeletion &deletion);
// How the knowledge model of `window` shows things in that window: the
// library page shown when the formatting queue opens a note, and the
// capture-note editor, which saves into `connection`, whose saves report to `analytics`, whose actions lead
// where `noteHooks` say, and whose reviews take the settings of `ai`.
KnowledgePresentationHooks knowledgePresentationHooks(WorkspaceWindowController &window, VaultConnection &connection,
                                                      AnalyticsClient &analytics, CaptureNoteViewHooks noteHooks,
                                                      AIClientSource ai);

} // namespace tessaron
