#pragma once

// The top-level window of one card: it owns the card's model and hosts the
// editor, and asks the card controller that made it before it closes.

#include "cards/document/capture_card_document.h"

#include <QWidget>

namespace tessaron {

class CaptureCardController;
class CaptureCardModel;
class CaptureCardView;

class CaptureCardWindow : public QWidget {
    Q_OBJECT
  public:
    // A model of `document` in the controller's store, with its services and hooks.
    CaptureCardWindow(CaptureCardController &controller, const CaptureCardDocument &document);
    ~CaptureCardWindow() override;

    CaptureCardModel &model() const { return *model_; }
    CaptureCardView *view() const { return view_; }
    // Closed by the controller itself: no more checks.
    void detach() { detached_ = true; }
    // Closes after the user chose to drop the unsaved card.
    void closeWithoutAsking();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    CaptureCardController &controller_;
    CaptureCardModel *model_;
    CaptureCardView *view_;
    bool detached_ = false;
    bool closeAllowed_ = false;
};

} // namespace tessaron
