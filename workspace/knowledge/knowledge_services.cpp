#include "workspace/knowledge/knowledge_services.h"

#include "core/continuation.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/browser/knowledge_trash_view.h"
#include "knowledge_pages/knowledge_deletion.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_model.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"
#include "controls/feedback_hud.h"
#include "controls/window_front.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>

namespace tessaron {

namespace {

// The capture-note model as the navigation's editor: its edits are stored
// before the page is left, and its view fills the window's editor host (the
// view owns the model once made).
class HostedCaptureNote : public CaptureNoteEditing {
  public:
    HostedCaptureNote(CaptureNoteModel *model, VaultConnection &connection, CaptureNoteViewHooks hooks)
        : model_(model), connection_(connection), hooks_(std::move(hooks)) {}
    ~HostedCaptureNote() override {
        if (model_ && !model_->parent()) model_->deleteLater();
    }
    std::optional<QUuid> draftID() const override {
        if (!model_ || !model_->draft()) return std::nullopt;
        return model_->draft()->id;
    }
    bool saving() const override { return model_ && model_->saving(); }
    bool analyzing() const override { return model_ && model_->analyzing(); }
    QString status() const override { return model_ ? model_->status() : QString(); }
    void commitEdits(std::function<void(bool)> done) override {
        if (!model_) {
            done(true);
            return;
        }
        // Answered on the application object, so the leave always ends.
        model_->saveEditsIfNeeded() | core::then(qApp, [done](QFuture<bool> stored) {
            bool ok = false;
            try {
                ok = stored.result();
            } catch (...) {
                // A save that failed counts as not stored: the page is not left.
            }
            done(ok);
        });
    }
    void cancelTasks() override {
        if (model_) model_->cancelAnalysis();
    }
    QWidget *makeView(QWidget *parent, std::function<void()> close) override {
        if (!model_) return nullptr;
        auto *view = new CaptureNoteView(*model_, connection_, std::move(close), hooks_, parent);
        model_->setParent(view);
        return view;
    }

  private:
    QPointer<CaptureNoteModel> model_;
    VaultConnection &connection_;
    CaptureNoteViewHooks hooks_;
};

} // namespace

void addKnowledgeTrash(KnowledgeLibraryServices &services, KnowledgeDeletion &deletion) {
    deletion.setStudio({services.busy, services.flush, {}});
    services.deleteArticles = [&deletion](const QList<KnowledgeLibraryItem> &items, std::function<void(QString)> done) {
        deletion.moveToTrash(items) | core::then(&deletion, [&deletion, done](QFuture<void>) {
            if (done) done(deletion.status());
        });
    };
    services.canUndoDeletion = [&deletion] { return deletion.undoEntry().has_value(); };
    services.undoDeletion = [&deletion](std::function<void(QString)> done) {
        if (!deletion.undoEntry()) return;
        deletion.restoreEntry(*deletion.undoEntry()) | core::then(&deletion, [&deletion, done](QFuture<void>) {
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
}

KnowledgePresentationHooks knowledgePresentationHooks(WorkspaceWindowController &window, VaultConnection &vault,
                                                      AnalyticsClient &analyticsClient, CaptureNoteViewHooks noteHooks,
                                                      AIClientSource ai) {
    WorkspaceWindowController *controller = &window;
    VaultConnection *connection = &vault;
    AnalyticsClient *analytics = &analyticsClient;
    KnowledgePresentationHooks hooks;
    hooks.prepareToLeave = [controller](std::function<void(bool)> done) {
        bringWindowToFront(controller->window());
        controller->navigation().prepareToLeave(std::move(done));
    };
    hooks.showLibrary = [controller](const std::optional<QUuid> &selected) {
        WorkspaceNavigation &navigation = controller->navigation();
        navigation.navigate(WorkspacePage::archived);
        navigation.knowledge().selectedID =
            selected
                ? std::optional<QString>(QStringLiteral("note:") + selected->toString(QUuid::WithoutBraces).toUpper())
                : std::nullopt;
    };
    // A captured item opens in the capture-note editor, hosted by the
    // workspace window in place of the page; leaving it stores its edits.
    hooks.editCapture = [controller, connection, analytics, noteHooks = std::move(noteHooks),
                         ai = std::move(ai)](const KnowledgeDraft &draft, const QByteArray &png, const QImage &image) {
        KnowledgeWorkspaceModel *model = &controller->knowledge();
        auto *editor = new CaptureNoteModel(
            draft, png, image, model, analytics, [model](const QString &notePath) { model->openNote(notePath, false); },
            ai);
        controller->navigation().editDraft(std::make_shared<HostedCaptureNote>(editor, *connection, noteHooks));
    };
    // Notices go to the feedback panel, failures to an alert over the window.
    hooks.notice = [](const QString &message) { FeedbackHUD::show(message); };
    hooks.alert = [](const QString &title, const QString &description) { presentErrorAlert(title, description); };
    return hooks;
}

} // namespace tessaron
