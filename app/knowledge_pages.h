#pragma once

#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"

namespace tessaron {

class KnowledgeWorkspaceModel;
class VaultConnection;
class WorkspacePageSet;

// The application's one knowledge folder connection, over the standard defaults.
VaultConnection &vaultConnection();

// The application's one knowledge workspace over "Corvane/workspace" and the
// connected knowledge folder, with the note editor's opening, creating and
// formatting. The workspace window fills in how it shows captures and notes.
KnowledgeWorkspaceModel &knowledgeWorkspace();

// Where knowledge items were reused, for the reading panes: the chat's
// conversations and the studio's works, with one notifier for all of them.
KnowledgeReferenceHooks knowledgeReferences();
// The knowledge pages' actions in later areas: the studio, the chat, cards,
// the AI text review, the share sheet and Obsidian.
KnowledgePageServices knowledgePageServices();
// The library page's later areas: the studio, the knowledge trash, the note
// editor, the note import and the web card sheet.
KnowledgeLibraryServices knowledgeLibraryServices();
// The editor of the workspace's open note, with the share sheet and cards.
std::function<QWidget *(QWidget *parent)> noteEditorView();

// Adds the knowledge library page to the workspace window's pages.
void addKnowledgePages(WorkspacePageSet &pages);

} // namespace tessaron
