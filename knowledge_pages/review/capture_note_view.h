#pragma once

// The capture-note editor shown in the workspace window in place of a page:
// the capture on the left, title, text, details and the AI value review on
// the right, saving and opening the note in the footer.

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tessaron {

class CaptureNoteModel;
class FullRowDisclosure;
struct KnowledgeDraft;
class VaultConnection;
struct ImageReference;

// What the view hands to other areas; app/ builds them. A missing hook leaves
// its control disabled.
struct CaptureNoteViewHooks {
    std::function<void(const QString &text, const QString &title)> makeCard;
    std::function<void(const KnowledgeDraft &draft)> composeFromKnowledge;
    std::function<void(CaptureNoteModel &model)> showPreview;
    std::function<void(const ImageReference &reference)> openImageProject;
    std::function<void(const QString &path)> revealFile;
};

class CaptureNoteView : public QWidget {
    Q_OBJECT
  public:
    CaptureNoteView(CaptureNoteModel &model, VaultConnection &connection, std::function<void()> close,
                    CaptureNoteViewHooks hooks, QWidget *parent = nullptr);

    // Escape; refused while saving or analysing.
    void closeTapped();
    FullRowDisclosure *reviewSection() const { return reviewSection_; }

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void update();
    void showReviewRequest();

    CaptureNoteModel &model_;
    VaultConnection &connection_;
    std::function<void()> close_;
    CaptureNoteViewHooks hooks_;
    bool previewShown_ = false;
    bool requestShown_ = false;

    QToolButton *menuButton_;
    QAction *cardAction_, *templateAction_, *previewAction_;
    QLineEdit *title_;
    QPushButton *returnAnnotation_;
    QProgressBar *recognizing_;
    QPushButton *rawButton_;
    QPlainTextEdit *text_;
    FullRowDisclosure *details_;
    QLineEdit *source_, *project_, *intent_;
    QLabel *notice_;
    QWidget *destinationRow_;
    QLabel *destination_;
    FullRowDisclosure *reviewSection_;
    QProgressBar *analyzingSpinner_;
    QPushButton *analyze_, *stop_;
    QLabel *decision_, *reason_, *suggestedSummary_, *provider_, *valueHint_;
    QPushButton *useSummary_;
    QLabel *summaryLabel_;
    QPlainTextEdit *summary_;
    QPushButton *removeSummary_;
    QWidget *form_;
    QWidget *connectionPanel_;
    QLabel *connectionMessage_;
    QProgressBar *savingSpinner_;
    QLabel *status_;
    QPushButton *closeButton_, *saveButton_, *showFile_, *viewNote_;
};

} // namespace tessaron
