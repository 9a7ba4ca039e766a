#pragma once

// The top-level window of one card: it owns the card's model and hosts the
// editor, and asks the card controller before it closes.

#include "cards/document/capture_card_store.h"
#include "cards/window/capture_card_model_services.h"
#include "cards/window/capture_card_view.h"

#include <QWidget>

namespace tessaron {

class CaptureCardModel;
class CaptureCardView;

class CaptureCardWindow : public QWidget {
    Q_OBJECT
  public:
    CaptureCardWindow(const CaptureCardDocument &document, const CaptureCardStore &store,
                      CaptureCardModelServices services, CaptureCardViewHooks hooks);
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
    CaptureCardModel *model_;
    CaptureCardView *view_;
    bool detached_ = false;
    bool closeAllowed_ = false;
};

} // namespace tessaron
