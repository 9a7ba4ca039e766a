#pragma once

// The web card sheet: type an address and read it, or paste text for an
// address; check and edit title and text; then make the card. Every state
// lives in the sheet's own CaptureCardWebModel; the sheet lays it out and
// forwards the user's actions. What happens to the finished input is the
// presenter's `generate`.

#include "cards/document/capture_card_text_input.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessaron {

class CaptureCardWebModel;

class CaptureCardWebView : public QDialog {
    Q_OBJECT
  public:
    using Generate = std::function<void(const CaptureCardTextInput &)>;

    CaptureCardWebView(std::function<void()> close, Generate generate, QWidget *parent = nullptr);
    ~CaptureCardWebView() override;

    CaptureCardWebModel &model() const { return *model_; }
    void reject() override; // Escape: cancel, then close

  protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

  private:
    void refresh();
    void keepOnScreen();
    void keepOnScreenSoon();

    void generateCard();

    CaptureCardWebModel *model_;
    std::function<void()> close_;
    Generate generate_;
    bool placing_ = false;
    QPushButton *cancel_ = nullptr;
    QLabel *hint_ = nullptr;
    QWidget *addressRow_ = nullptr;
    QLineEdit *address_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QWidget *progressRow_ = nullptr;
    QLabel *phaseText_ = nullptr;
    QLabel *errorLine_ = nullptr;
    QPushButton *pasteButton_ = nullptr;
    QWidget *decisionRow_ = nullptr;
    QWidget *draft_ = nullptr;
    QLineEdit *title_ = nullptr;
    QLabel *sourceLine_ = nullptr;
    QLabel *pasteHint_ = nullptr;
    QLabel *directoryNotice_ = nullptr;
    QLabel *reviewLine_ = nullptr;
    QPlainTextEdit *body_ = nullptr;
    QPushButton *generateButton_ = nullptr;
};

} // namespace tessaron
