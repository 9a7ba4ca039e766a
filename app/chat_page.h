#pragma once

#include "chat/attachments/chat_attachment_import.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "workspace/workspace_navigation.h"

namespace tessaron {

class ChatModel;

// The application's one chat over the default chat folder, answering with the
// application's AI source; made on first use, so launching does not load it.
ChatModel &chatModel();

// What an attached document goes through: the document converter, with
// recognition of the pages that need it.
ChatDocumentPreparer chatDocumentPreparer();

// Leaving a workspace page saves the chat and the studio first.
WorkspaceLeaveHooks workspaceLeaveHooks();
// The navigation's openers of a conversation and of a new one about knowledge items.
WorkspaceChatHooks workspaceChatHooks();

// Adds the chat page to the workspace window's pages.
void addChatPage(WorkspacePageSet &pages);
// The chat side of where knowledge items were reused: the conversations, and opening one.
// The table's notifier is told when the conversations change.
void addChatReferences(KnowledgeReferenceHooks &references);

} // namespace tessaron
