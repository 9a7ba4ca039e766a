#include "app/chat_page.h"
#include "chat/runs/chat_preparation_runs.h"
#include "tasks/task_log.h"
#include "app/knowledge_pages.h"
#include "app/workspace_window.h"

#include "app/image_editor_integration.h"
#include "app/ocr_integration.h"
#include "app/page_content.h"
#include "app/rich_renderers.h"
#include "app/studio_integration.h"

#include "chat/answer/chat_image_source.h"
#include "chat/attachments/chat_attachment_import.h"
#include "chat/attachments/chat_attachment_views.h"
#include "chat/chat_model.h"
#include "chat/skills/skill_library_model.h"
#include "chat/window/chat_view.h"
#include "import/document_conversion.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/knowledge_reference.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace tessaron {

ChatModel &chatModel() {
    static ChatModel *model = [] {
        auto *chat = new ChatModel(ChatStore(ChatStore::defaultDirectory()), aiClientSource(), ocrProvider());
        // Its long work is listed in the application's task log; the runs are a child of the chat.
        new ChatPreparationRuns(*chat, std::shared_ptr<ExperienceTasks>(&experienceTasks(), [](ExperienceTasks *) {}));
        return chat;
    }();
    return *model;
}

ChatDocumentPreparer chatDocumentPreparer() {
    // PDFs attached to a question are converted with recognition of the pages that need it.
    return [](const QByteArray &data, const QString &extension, const std::function<void(int, int)> &progress,
              const std::atomic_bool *cancelled) {
        DocumentConversionControl control;
        control.isCancelled = [cancelled] { return cancelled && cancelled->load(); };
        control.progress = progress;
        control.ocr = &ocrProvider();
        const LocalDocumentConverter::Output output = convertDocumentWithOCR(data, extension, control);
        ChatDocumentOutput out;
        out.markdown = output.markdown;
        out.usedOCR = output.usedOCR;
        for (const auto &page : output.pages) out.pages.append({int(page.index), page.markdown, page.needsOCR});
        return out;
    };
}

WorkspaceLeaveHooks workspaceLeaveHooks() {
    WorkspaceLeaveHooks hooks;
    hooks.chatSavePendingChanges = [](QString &status) {
        ChatModel &model = chatModel();
        const bool ok = model.savePendingChanges();
        if (!ok) status = model.status();
        return ok;
    };
    addStudioLeaveHooks(hooks);
    return hooks;
}

WorkspaceChatHooks workspaceChatHooks() {
    // The openers of the navigation reach the chat: a conversation to show, and a new one
    // about one to three knowledge items (the references bar's chat button).
    WorkspaceChatHooks chat;
    chat.selectConversation = [](const QUuid &id) {
        ChatModel &model = chatModel();
        const QList<ChatConversation> &all = model.conversations();
        if (std::none_of(all.begin(), all.end(), [&](const ChatConversation &c) { return c.id == id; })) return false;
        model.select(id);
        return true;
    };
    chat.discuss = [](const QList<KnowledgeDraft> &items, const QString &prompt, QString &status) {
        QList<ChatContext> sources;
        try {
            for (const KnowledgeReferenceContext &reference : KnowledgeReferencePlan::make(items).references)
                sources << chatContext(reference);
        } catch (const std::exception &error) {
            status = L10n::describe(error);
            return false;
        }
        ChatModel &model = chatModel();
        if (model.discuss(sources, prompt)) return true;
        status = model.status();
        return false;
    };
    return chat;
}

namespace {

// The application's one skill library: every chat page offers the same skills.
SkillLibraryModel &skillLibrary() {
    static SkillLibraryModel *library =
        new SkillLibraryModel(platform::applicationSupportPath(QStringLiteral("Corvane/skills")));
    return *library;
}

// The loader of the answers' images: every chat page loads them alike.
const ChatImageLoader &answerImages() {
    static const ChatImageLoader loader;
    return loader;
}

} // namespace

void addChatPage(WorkspacePageSet &pages) {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &navigation) -> QWidget * {
        auto *view = new ChatView(chatModel(), skillLibrary(), answerImages(), richRenderers(), materialPreview());
        // Answers are collected into the workspace's knowledge inbox.
        view->workspace = &knowledgeWorkspace();
        // A chip's knowledge item and the service button lead to their workspace pages.
        QPointer<WorkspaceNavigation> workspace(&navigation);
        view->openKnowledge = [workspace](const QUuid &id) {
            if (workspace) workspace->openNote(id, knowledgeWorkspace());
        };
        view->configure = [workspace] {
            if (workspace) workspace->requestNavigation(WorkspacePage::ai);
        };
        view->openLibrary = [] { workspaceWindow().show(WorkspacePage::library); };
        view->bringForward = [] { workspaceWindow().show(WorkspacePage::chat); };
        // The add menu, pickers, and images pasted or dropped go through the chat's intake and runs.
        installChatIntake(*view, chatModel(), knowledgeWorkspace(), chatDocumentPreparer(), &chatKnowledgeStudio());
        return view;
    };
    pages.add(WorkspacePage::chat, std::move(provider));
}

void addChatReferences(KnowledgeReferenceHooks &references) {
    // The chat model is reached only when a reuse section asks, so launching does not load the chat.
    auto *notifier = static_cast<KnowledgeReferenceNotifier *>(references.notifier);
    references.conversations = [notifier] {
        static const bool connected =
            bool(QObject::connect(&chatModel(), &ChatModel::changed, notifier, &KnowledgeReferenceNotifier::changed));
        Q_UNUSED(connected);
        QList<KnowledgeReferenceHooks::Conversation> list;
        for (const ChatConversation &conversation : chatModel().conversations()) {
            KnowledgeReferenceHooks::Conversation entry{
                conversation.id, conversation.title, conversation.updatedAt, {}};
            for (const ChatTurn &turn : conversation.turns)
                for (const ChatContext &context : turn.context)
                    if (context.knowledgeID) entry.turnKnowledgeIDs.insert(*context.knowledgeID);
            list << entry;
        }
        return list;
    };
    // A reusing conversation opens through the navigation, which lets the current page finish first.
    references.openConversation = [](const QUuid &id) {
        WorkspaceWindowController &window = workspaceWindow();
        window.show();
        window.navigation().openConversation(id);
    };
}

} // namespace tessaron
