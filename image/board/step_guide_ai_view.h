#pragma once

// The sheet in which the user asks the AI for step texts and applies them:
// the service that answers, the requirements, generate or cancel, one card
// per suggestion with its own apply button, and apply-all.

#include <QDialog>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class ImageEditorModel;
class StepGuideSession;

class StepGuideAIView : public QDialog {
    Q_OBJECT
  public:
    StepGuideAIView(std::shared_ptr<StepGuideSession> session, ImageEditorModel *editor, QWidget *parent = nullptr);
    ~StepGuideAIView() override;

    StepGuideSession &session() const { return *session_; }

  private:
    void refresh();

    std::shared_ptr<StepGuideSession> session_;
    ImageEditorModel *editor_;
    QPlainTextEdit *requirements_ = nullptr;
    QPushButton *generate_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *applyAll_ = nullptr;
    QLabel *message_ = nullptr;
    QVBoxLayout *cards_ = nullptr;
    QWidget *cardBox_ = nullptr;
};

} // namespace tessaron
