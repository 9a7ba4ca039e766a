#include "app/knowledge_pages.h"
#include "app/workspace_window.h"

#include "app/card_windows.h"
#include "app/desktop_services.h"
#include "app/ocr_integration.h"
#include "app/page_content.h"
#include "app/rich_renderers.h"
#include "app/chat_page.h"
#include "app/image_editor_integration.h"
#include "app/note_editor_integration.h"
#include "app/note_import_integration.h"
#include "app/studio_integration.h"

#include "cards/web/capture_card_web_entry.h"

#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/knowledge_deletion.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/note_editor/note_formatting_queue.h"
#include "knowledge_pages/vault_connection.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "workspace/knowledge/knowledge_services.h"
#include "workspace/knowledge/note_editor_services.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include <QCoreApplication>
#include <QTimer>
#include <QGuiApplication>

namespace tessaron {

namespace {
// The one formatting queue: the open note's editor and the workspace share it.
NoteFormattingQueue &formattingQueue() {
    static auto *queue = new NoteFormattingQueue(QCoreApplication::instance());
    return *queue;
}

KnowledgeDeletion &knowledgeDeletion() {
    // Kept to the end, as the workspace it moves notes out of.
    static auto *deletion = new KnowledgeDeletion(KnowledgeDeletion::defaultDirectory(), knowledgeWorkspace());
    return *deletion;
}
} // namespace

VaultConnection &vaultConnection() {
    // Kept to the end, as the workspace and the settings that follow it.
    static auto *connection = new VaultConnection(platform::UserDefaults::standard());
    return *connection;
}

KnowledgeWorkspaceModel &knowledgeWorkspace() {
    // Kept to the end: captures, pages, menus and the quit gate reach it.
    static KnowledgeWorkspaceModel *model = [] {
        // Automatic work waits while the application is in the background
        // and while the machine sleeps or is constrained; a change of the
        // machine's state may let it go. The machine's state is asked when
        // work is weighed, not here: it reads the power profile over the
        // system bus, which the workspace window, made with this model,
        // would otherwise wait for at launch.
        auto *made = new KnowledgeWorkspaceModel(
            platform::applicationSupportPath(QStringLiteral("Corvane/workspace")), ocrProvider(), &vaultConnection(),
            [] {
                RuntimePreferences &runtime = runtimePreferences();
                if (runtime.sleeping() || runtime.constrained()) return false;
                auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
                return application && application->applicationState() == Qt::ApplicationActive;
            });
        auto follow = [made] {
            QObject::connect(&runtimePreferences(), &RuntimePreferences::changed, made, [made] {
                if (made->started()) made->scheduleAutomaticRefresh();
            });
        };
        if (QCoreApplication::instance())
            QTimer::singleShot(0, made, follow);
        else
            follow();
        made->setNoteEditorHooks(noteEditorHooks(*made, formattingQueue(), aiClientSource()));
        return made;
    }();
    return *model;
}

KnowledgeReferenceHooks knowledgeReferences() {
    // Never deleted: the chat and studio models it follows live as long as the process.
    static auto *const notifier = new KnowledgeReferenceNotifier;
    KnowledgeReferenceHooks references;
    references.notifier = notifier;
    addChatReferences(references);
    addStudioReferences(references);
    return references;
}

KnowledgePageServices knowledgePageServices() {
    KnowledgePageServices pages;
    pages.keys = aiKeyStore();
    pages.composeFromKnowledge = [](const KnowledgeDraft &item) { composeFromItems({item}); };
    pages.writeFromReferences = [](const QList<KnowledgeDraft> &items) {
        composeFromItems(std::vector<KnowledgeDraft>(items.begin(), items.end()));
    };
    pages.discussReferences = [](const QList<KnowledgeDraft> &items, const QString &question) {
        workspaceWindow().navigation().discuss(items, question, knowledgeWorkspace());
    };
    pages.textReview = [](const KnowledgeDraft &draft, KnowledgeTextAction action, QWidget *parent) {
        openTextReview(knowledgeWorkspace(), draft, action, parent, studioAssets(), aiClientSource());
    };
    pages.makeCard = openKnowledgeItemCard;
    pages.sharePreview = openNoteShareSheet;
    pages.openInObsidian = openNoteInObsidian;
    return pages;
}

std::function<QWidget *(QWidget *parent)> noteEditorView() {
    return noteEditorViewMaker(knowledgeWorkspace(), formattingQueue(), &openNoteEditorShareSheet, &openNoteEditorCard,
                               materialPreview(), richRenderers());
}

KnowledgeLibraryServices knowledgeLibraryServices() {
    KnowledgeLibraryServices services;
    addStudioLibraryServices(services);
    // The trash saves the studio first, so the studio's part comes before it.
    addKnowledgeTrash(services, knowledgeDeletion());
    services.makeNoteEditorView = noteEditorView();
    services.importNotes = [](QWidget *parent) { openNoteImportSheet(parent); };
    services.importFiles = [](QWidget *parent, const QStringList &paths) { openNoteImportSheet(parent, paths); };
    services.webCard = [](QWidget *parent) { presentCaptureCardWebSheet(cardWindows(), parent); };
    return services;
}

void addKnowledgePages(WorkspacePageSet &pages) {
    WorkspacePageProvider library;
    library.make = [](WorkspaceNavigation &navigation) -> QWidget * {
        KnowledgeWorkspaceModel *model = navigation.knowledgeWorkspace();
        return new KnowledgeLibraryView(model ? *model : knowledgeWorkspace(), navigation, studioAssets(),
                                        richRenderers(), materialPreview(), knowledgeLibraryServices(),
                                        knowledgePageServices(), knowledgeReferences());
    };
    pages.add(WorkspacePage::archived, std::move(library));
}

} // namespace tessaron
