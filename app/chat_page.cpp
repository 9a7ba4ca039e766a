#include "app/chat_page.h"

#include "chat/chat_model.h"
#include "chat/window/chat_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_registry.h"

namespace tessaron {

void installChatPage() {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * { return new ChatView(ChatModel::shared()); };
    WorkspacePageRegistry::install(WorkspacePage::chat, std::move(provider));

    WorkspaceLeaveHooks hooks;
    hooks.chatSavePendingChanges = [](QString &status) {
        ChatModel &model = ChatModel::shared();
        const bool ok = model.savePendingChanges();
        if (!ok) status = model.status();
        return ok;
    };
    WorkspaceNavigation::setDefaultLeaveHooks(std::move(hooks));
}

} // namespace tessaron
