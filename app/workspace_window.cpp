#include "app/workspace_window.h"

#include "app/chat_page.h"
#include "app/home_page.h"
#include "app/knowledge_pages.h"
#include "app/main_menu.h"
#include "app/page_content.h"
#include "app/recording_integration.h"
#include "app/share_page.h"
#include "app/vault_page.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

namespace {
// The pages of every built area; each makes its view only when first shown.
WorkspacePageSet workspacePages() {
    WorkspacePageSet pages;
    addPageContent(pages);
    addVaultPage(pages);
    addSharePage(pages);
    addHomePages(pages);
    addChatPage(pages);
    addKnowledgePages(pages);
    addRecordingsPage(pages);
    return pages;
}
} // namespace

WorkspaceWindowController &workspaceWindow() {
    // Kept to the end: windows and menus of every area reach it.
    static WorkspaceWindowController *controller =
        new WorkspaceWindowController(knowledgeWorkspace(), installMainMenu, workspaceWindowServices(),
                                      workspacePages(), workspaceLeaveHooks(), workspaceChatHooks());
    return *controller;
}

} // namespace tessaron
