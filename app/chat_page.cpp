#include "app/chat_page.h"

#include "chat/chat_model.h"
#include "chat/window/chat_view.h"
#include "workspace/knowledge_workspace_model.h"
#include "workspace/review/knowledge_reuse_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_registry.h"
#include "workspace/workspace_window_controller.h"

#include <QCoreApplication>

namespace tessaron {

void installChatPage() {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * {
        auto *view = new ChatView(ChatModel::shared());
        // Answers are collected into the workspace's knowledge inbox.
        view->workspace = &KnowledgeWorkspaceModel::shared();
        return view;
    };
    WorkspacePageRegistry::install(WorkspacePage::chat, std::move(provider));

    WorkspaceLeaveHooks hooks;
    hooks.chatSavePendingChanges = [](QString &status) {
        ChatModel &model = ChatModel::shared();
        const bool ok = model.savePendingChanges();
        if (!ok) status = model.status();
        return ok;
    };
    WorkspaceNavigation::setDefaultLeaveHooks(std::move(hooks));

    // The chat side of where knowledge items were reused; the studio side stays empty in this build.
    KnowledgeReferenceHooks &references = KnowledgeReferenceHooks::shared();
    // The chat model is reached only when a reuse section asks, so launching does not load the chat.
    auto *notifier = new KnowledgeReferenceNotifier(QCoreApplication::instance());
    references.notifier = notifier;
    references.conversations = [notifier] {
        static const bool connected = bool(QObject::connect(&ChatModel::shared(), &ChatModel::changed, notifier,
                                                            &KnowledgeReferenceNotifier::changed));
        Q_UNUSED(connected);
        QList<KnowledgeReferenceHooks::Conversation> list;
        for (const ChatConversation &conversation : ChatModel::shared().conversations()) {
            KnowledgeReferenceHooks::Conversation entry{
                conversation.id, conversation.title, conversation.updatedAt, {}};
            for (const ChatTurn &turn : conversation.turns)
                for (const ChatContext &context : turn.context)
                    if (context.knowledgeID) entry.turnKnowledgeIDs.insert(*context.knowledgeID);
            list << entry;
        }
        return list;
    };
    references.openConversation = [](const QUuid &id) {
        WorkspaceWindowController::shared().show(WorkspacePage::chat);
        ChatModel::shared().select(id);
    };
}

} // namespace tessaron
