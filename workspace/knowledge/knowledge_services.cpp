#include "workspace/knowledge/knowledge_services.h"

#include "workspace/browser/knowledge_library_view.h"
#include "workspace/browser/knowledge_trash_view.h"
#include "workspace/knowledge/knowledge_deletion.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "workspace/knowledge/vault_connection.h"
#include "workspace/knowledge_workspace_model.h"
#include "workspace/review/capture_note_model.h"
#include "workspace/review/capture_note_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>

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
    // A captured item opens in the capture-note editor, a window over the
    // workspace that owns its model and closes when the editor is done.
    hooks.editCapture = [](const KnowledgeDraft &draft, const QByteArray &png, const QImage &image) {
        QWidget *parent = WorkspaceWindowController::shared().window();
        auto *window = new QDialog(parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(draft.title.isEmpty() ? QStringLiteral("Tessaron") : draft.title);
        auto *editor = new CaptureNoteModel(draft, png, image, &KnowledgeWorkspaceModel::shared(), window);
        QPointer<QDialog> guard(window);
        auto *view = new CaptureNoteView(*editor, VaultConnection::shared(), [guard] {
            if (guard) guard->close();
        });
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(900, 680);
        window->show();
    };
    model.setPresentationHooks(hooks);
    CaptureNoteModel::setOpenNoteHook(
        [](const QString &notePath) { KnowledgeWorkspaceModel::shared().openNote(notePath, false); });

    setOcrKnowledgeWorkspace(makeOcrKnowledgeWorkspace());
}

} // namespace tessaron
