#include "app/workspace_window.h"

#include "app/chat_page.h"
#include "app/main_menu.h"
#include "app/page_content.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

WorkspaceWindowController &workspaceWindow() {
    // Kept to the end: windows and menus of every area reach it.
    static WorkspaceWindowController *controller = new WorkspaceWindowController(
        installMainMenu, workspaceWindowServices(), workspaceLeaveHooks(), workspaceChatHooks());
    return *controller;
}

} // namespace tessaron
