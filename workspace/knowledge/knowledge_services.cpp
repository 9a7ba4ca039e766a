#include "workspace/knowledge/knowledge_services.h"

#include "workspace/browser/knowledge_library_view.h"
#include "workspace/browser/knowledge_trash_view.h"
#include "workspace/knowledge/knowledge_deletion.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "workspace/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QMainWindow>
#include <QPointer>

namespace tessaron {

namespace {

KnowledgeDeletion &sharedDeletion() {
    static KnowledgeDeletion *deletion =
        new KnowledgeDeletion(KnowledgeDeletion::defaultDirectory(), KnowledgeWorkspaceModel::shared());
    return *deletion;
}

} // namespace

void installKnowledgeServices() {
    KnowledgeLibraryServices &services = KnowledgeLibraryServices::shared();
    KnowledgeDeletion &deletion = sharedDeletion();
    deletion.setStudio({services.busy, services.flush, {}});
    services.deleteArticles = [&deletion](const QList<KnowledgeLibraryItem> &items, std::function<void(QString)> done) {
        deletion.moveToTrash(items).then(&deletion, [&deletion, done](QFuture<void>) {
            if (done) done(deletion.status());
        });
    };
    services.canUndoDeletion = [&deletion] { return deletion.undoEntry().has_value(); };
    services.undoDeletion = [&deletion](std::function<void(QString)> done) {
        if (!deletion.undoEntry()) return;
        deletion.restoreEntry(*deletion.undoEntry()).then(&deletion, [&deletion, done](QFuture<void>) {
            if (done) done(deletion.status());
        });
    };
    services.dismissUndo = [&deletion] { deletion.dismissUndo(); };
    services.deletionBusy = [&deletion] { return deletion.busy(); };
    services.showTrash = [&deletion](QWidget *parent) {
        auto *window = new KnowledgeTrashView(deletion, parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
        deletion.reload();
        window->open();
    };

    KnowledgeWorkspaceModel &model = KnowledgeWorkspaceModel::shared();
    KnowledgePresentationHooks hooks;
    hooks.prepareToLeave = [](std::function<void(bool)> done) {
        WorkspaceWindowController &controller = WorkspaceWindowController::shared();
        if (QMainWindow *window = controller.window()) {
            window->show();
            window->raise();
            window->activateWindow();
        }
        controller.navigation().prepareToLeave(std::move(done));
    };
    hooks.showLibrary = [](const std::optional<QUuid> &selected) {
        WorkspaceNavigation &navigation = WorkspaceWindowController::shared().navigation();
        navigation.navigate(WorkspacePage::archived);
        navigation.knowledge().selectedID =
            selected
                ? std::optional<QString>(QStringLiteral("note:") + selected->toString(QUuid::WithoutBraces).toUpper())
                : std::nullopt;
    };
    model.setPresentationHooks(hooks);

    setOcrKnowledgeWorkspace(makeOcrKnowledgeWorkspace());
}

} // namespace tessaron
