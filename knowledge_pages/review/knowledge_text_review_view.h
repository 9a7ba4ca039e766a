#pragma once

// The sheet of one AI text review: the action and the service in use, the
// answer rendered or as editable text, the source with its image options,
// the problem or failure of the moment, and stop, regenerate, save as a new
// note and replace. Nothing is sent before the user has seen the request
// and confirmed it.

#include "knowledge_pages/browser/note_markdown_view.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace tessaron {

class KnowledgeTextReviewModel;

class KnowledgeTextReviewView : public QDialog {
    Q_OBJECT
  public:
    KnowledgeTextReviewView(std::shared_ptr<KnowledgeTextReviewModel> model,
                            std::function<void(const std::optional<QString> &notePath)> applied, NoteAssetLoader assets,
                            QWidget *parent = nullptr);
    ~KnowledgeTextReviewView() override;

    KnowledgeTextReviewModel &model() const { return *model_; }
    bool editing() const { return editing_; }
    void setEditing(bool on);
    // Close, Escape: an answer not yet used is only dropped after asking.
    void closeTapped();
    void reject() override;
    // Shows the request for confirmation; sends it when the user agrees.
    void requestStart();
    void apply(bool asNewNote);

    // Tests answer the discard question and the request confirmation.
    std::function<bool()> confirmDiscard;
    std::function<bool()> confirmSend;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void refresh();

    std::shared_ptr<KnowledgeTextReviewModel> model_;
    std::function<void(const std::optional<QString> &)> applied_;
    bool editing_ = false;
    bool shownOnce_ = false;
    bool asking_ = false;
    QPushButton *close_, *regenerate_, *stop_, *saveNote_, *replace_;
    QLabel *service_, *problem_, *status_, *notice_, *working_, *empty_;
    QTabBar *mode_;
    QStackedWidget *result_;
    NoteMarkdownView *rendered_;
    QPlainTextEdit *editor_;
    QCheckBox *includeImages_, *tryImages_;
    QProgressBar *saving_;
};

} // namespace tessaron
