#include "app/studio_integration.h"

#include "core/continuation.h"
#include "core/json_coding.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge/ui/browser/knowledge_browser_view.h"
#include "knowledge/ui/browser/knowledge_library_view.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "knowledge/ui/review/capture_note_view.h"
#include "knowledge/ui/vault_connection.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_publishing.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/content_studio_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace tessaron {

namespace {

QString knowledgeRoot() {
    const VaultConnection *connection = KnowledgeWorkspaceModel::shared().connection();
    if (!connection) connection = &VaultConnection::shared();
    return connection->location().value_or(QString());
}

LibraryDraftVersion libraryVersion(const ContentDraft &draft) {
    LibraryDraftVersion v;
    v.id = draft.id;
    v.workID = draft.workID;
    v.updatedAt = draft.updatedAt;
    v.title = draft.title;
    v.body = draft.body;
    if (draft.publication)
        v.publication = LibraryDraftPublication{draft.publication->rootPath, draft.publication->notePath,
                                                draft.publication->fingerprint};
    v.publishedMarkdown = ContentPublishing::markdown(draft);
    return v;
}

// A new draft of the knowledge-card template from the items, shown in the studio page.
void composeFrom(const QList<KnowledgeDraft> &items) {
    QList<ContentSource> sources;
    for (const KnowledgeDraft &item : items) sources.append(ContentDrafts::source(item));
    WorkspaceWindowController &window = WorkspaceWindowController::shared();
    QPointer<WorkspaceNavigation> navigation(&window.navigation());
    navigation->prepareToLeave([navigation, sources](bool ok) {
        if (!navigation || !ok) return;
        ContentStudioModel &model = ContentStudioModel::shared();
        model.insertDraft(NoteTemplate::knowledgeCard, sources, {}) |
            core::then(navigation.data(), [navigation](bool created) {
                ContentStudioModel &model = ContentStudioModel::shared();
                if (!created || !model.current()) {
                    navigation->setMessage(model.status());
                    return;
                }
                navigation->navigate(WorkspacePage::studio);
                navigation->knowledge().selectedID =
                    QStringLiteral("work:") + core::uuidString(model.current()->resolvedWorkID());
                navigation->knowledge().writing = true;
                emit navigation->pageChanged();
            });
    });
    window.show();
}

} // namespace

void addStudioLeaveHooks(WorkspaceLeaveHooks &hooks) {
    hooks.studioFlush = [](std::function<void(bool, QString)> done) {
        ContentStudioModel::shared().flush() | core::then(QCoreApplication::instance(), [done](bool ok) {
            done(ok, ContentStudioModel::shared().status());
        });
    };
    hooks.studioNeedsSaving = [] {
        const ContentStudioModel &model = ContentStudioModel::shared();
        return model.busy() || model.hasUnsavedChanges();
    };
}

void installStudio() {
    KnowledgeLibraryServices &services = KnowledgeLibraryServices::shared();
    services.drafts = [] {
        QList<LibraryDraftVersion> list;
        for (const ContentDraft &draft : ContentStudioModel::shared().drafts()) list.append(libraryVersion(draft));
        return list;
    };
    services.draftsRevision = [] { return ContentStudioModel::shared().draftsRevision(); };
    services.busy = [] { return ContentStudioModel::shared().busy(); };
    services.flush = [](std::function<void(bool, QString)> done) {
        ContentStudioModel::shared().flush() | core::then(QCoreApplication::instance(), [done](bool ok) {
            done(ok, ContentStudioModel::shared().status());
        });
    };
    services.open = [](const LibraryDraftVersion &version, std::function<void(bool, QString)> done) {
        ContentStudioModel &model = ContentStudioModel::shared();
        for (const ContentDraft &draft : model.drafts()) {
            if (draft.id != version.id) continue;
            model.open(draft) | core::then(QCoreApplication::instance(), [done, id = version.id] {
                ContentStudioModel &m = ContentStudioModel::shared();
                done(m.current() && m.current()->id == id, m.status());
            });
            return;
        }
        done(false, model.status());
    };
    services.makeStudioView = [](QWidget *parent) -> QWidget * {
        ContentStudioView::Services studio;
        studio.knowledgeRoot = knowledgeRoot;
        studio.published = [] { KnowledgeWorkspaceModel::shared().refresh(false); };
        studio.chooseExportPath = [](QWidget *owner, const QString &proposed, bool html) {
            return QFileDialog::getSaveFileName(owner, QString(), QDir::home().filePath(proposed),
                                                html ? QStringLiteral("HTML (*.html)")
                                                     : QStringLiteral("Markdown (*.md)"));
        };
        return new ContentStudioView(ContentStudioModel::shared(), studio, parent);
    };

    // Every new list of drafts reaches the library page through its revision.
    ContentStudioModel &model = ContentStudioModel::shared();
    QObject::connect(&model, &ContentStudioModel::draftsChanged, QCoreApplication::instance(), [] {
        if (WorkspaceWindowController::exists()) emit WorkspaceWindowController::shared().navigation().pageChanged();
    });
    model.reload();

    KnowledgePageServices &pages = KnowledgePageServices::shared();
    pages.composeFromKnowledge = [](const KnowledgeDraft &item) { composeFrom({item}); };
    pages.writeFromReferences = [](const QList<KnowledgeDraft> &items) { composeFrom(items); };
    CaptureNoteView::hooks().composeFromKnowledge = [](const KnowledgeDraft &item) { composeFrom({item}); };
}

} // namespace tessaron
