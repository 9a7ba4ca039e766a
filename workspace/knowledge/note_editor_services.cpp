#include "workspace/knowledge/note_editor_services.h"

#include "knowledge/notes/vault_error.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/note_editor/note_formatting_queue.h"
#include "markdown_editor/studio_text_view.h"
#include "knowledge_pages/review/knowledge_text_review_model.h"
#include "knowledge_pages/review/knowledge_text_review_view.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QPointer>
#include <QPromise>

namespace tessaron {

namespace {

QString knowledgeRoot(const KnowledgeWorkspaceModel &model) {
    if (!model.connection()) throw VaultError(VaultError::unavailable);
    return model.connection()->accessibleRoot();
}

// Gives `target` the keyboard once `view` shows (at once when it shows now),
// then goes: the page that shows it may still be switching in.
class FocusWhenShown : public QObject {
  public:
    FocusWhenShown(QWidget *view, QWidget *target) : QObject(view), target_(target) {
        view->installEventFilter(this);
        if (view->isVisible()) focusSoon();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) focusSoon();
        return QObject::eventFilter(watched, event);
    }

  private:
    void focusSoon() {
        QTimer::singleShot(0, this, [this] {
            if (target_ && target_->isVisible()) {
                target_->setFocus(Qt::OtherFocusReason);
                deleteLater();
            }
        });
    }
    QPointer<QWidget> target_;
};

} // namespace

void openTextReview(KnowledgeWorkspaceModel &model, const KnowledgeDraft &draft, KnowledgeTextAction action,
                    QWidget *parent, const NoteAssetLoader &assets, const AIClientSource &ai) {
    if (!model.connection()) return;
    auto review = std::make_shared<KnowledgeTextReviewModel>(draft, action, model, *model.connection(), ai);
    QPointer<KnowledgeWorkspaceModel> workspace(&model);
    auto *sheet = new KnowledgeTextReviewView(
        review,
        [workspace](const std::optional<QString> &) {
            if (workspace) workspace->refresh(false);
        },
        assets, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

NoteEditorHooks noteEditorHooks(KnowledgeWorkspaceModel &model, NoteFormattingQueue &queue, AIClientSource ai) {
    queue.completed = [&model] { model.formattingCompleted(); };
    queue.open = [&model](const QString &url) { model.openNote(url, false); };

    NoteEditorHooks hooks;
    hooks.open = [&model, ai](const QString &path, const QString &recoveryFolder) {
        try {
            return NoteEditorModel::open(path, knowledgeRoot(model), recoveryFolder, ai);
        } catch (...) {
            QPromise<std::shared_ptr<NoteEditorModel>> failed;
            failed.start();
            failed.setException(std::current_exception());
            failed.finish();
            return failed.future();
        }
    };
    hooks.create = [&model, ai](const QString &recoveryFolder) {
        return NoteEditorModel::createNote(knowledgeRoot(model), recoveryFolder, ai);
    };
    hooks.formattingEntry = [&queue](const QString &path) { return queue.editor(path); };
    hooks.enqueueFormatting = [&queue](const std::shared_ptr<NoteEditorModel> &editor) { queue.enqueue(editor); };
    return hooks;
}

std::function<QWidget *(QWidget *parent)>
noteEditorViewMaker(KnowledgeWorkspaceModel &model, NoteFormattingQueue &queue, NoteEditorView::ShareSheet shareSheet,
                    NoteEditorView::CardMaker cardMaker, MaterialImagePreviewOpener imagePreview,
                    const RichRenderers &renderers) {
    return [&model, &queue, shareSheet = std::move(shareSheet), cardMaker = std::move(cardMaker),
            imagePreview = std::move(imagePreview), renderers](QWidget *parent) -> QWidget * {
        if (!model.noteEditor) return new QWidget(parent);
        auto *view = new NoteEditorView(model.noteEditor->shared_from_this(), &queue, true, shareSheet, cardMaker,
                                        imagePreview, renderers, parent);
        view->close = [&model] {
            ++model.noteOpenGeneration;
            model.setNoteEditor(nullptr);
        };
        view->saved = [&model] { model.refresh(false); };
        // A new note is there to be written in: the keyboard goes to it, not
        // to wherever New Note was chosen (a button that is now hidden).
        if (model.noteEditor->wasCreatedHere && !model.noteEditor->hasUnsavedChanges())
            new FocusWhenShown(view, view->textEditor());
        return view;
    };
}

} // namespace tessaron
