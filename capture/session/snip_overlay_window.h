#pragma once

// One borderless, always-on-top window over one screen showing its frozen
// image; the user drags out a region on it.

#include "capture/session/screen_freeze.h"
#include "capture/session/window_candidates.h"

#include "capture/annotations/edit_history.h"
#include "capture/annotations/paint_item.h"
#include "capture/tools/snip_change.h"

#include <QWidget>

#include <vector>

namespace tessaron {

class SnipToolModel;
class SnipToolbarView;

class SnipOverlayWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SnipOverlayWindow(FrozenScreen frozen);

    const FrozenScreen &frozen() const { return frozen_; }
    // The selection in this window's logical coordinates; empty when none.
    QRectF selection() const { return selection_; }
    void setSelection(const QRectF &selection);
    // The frozen pixels under the selection with the annotations drawn on
    // them, null without a selection.
    QImage selectedImage() const;

    // The windows a click selects whole, front to back (global coordinates).
    void setCandidates(std::vector<WindowCandidate> candidates) { candidates_ = std::move(candidates); }
    // The window under the pointer in this window's coordinates, empty when none.
    QRect hoveredWindow() const { return hovered_; }

    SnipToolModel *toolModel() const { return model_; }
    SnipToolbarView *toolbar() const { return toolbar_; }
    const std::vector<PaintItemRef> &items() const { return items_; }

    // Maps the window, raises it and takes the keyboard and the pointer.
    void present();

  signals:
    void cancelRequested();
    void copyRequested(SnipOverlayWindow *window);
    void selectionStarted(SnipOverlayWindow *window);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void placeToolbar();
    void disableUnavailableActions();
    void onToolbarChange(const SnipChange &change);
    EditState editState() const;
    void restore(const EditState &state);

    void updateHover(const QPointF &position);

    FrozenScreen frozen_;
    std::vector<WindowCandidate> candidates_;
    QRect hovered_;
    SnipToolModel *model_ = nullptr;
    SnipToolbarView *toolbar_ = nullptr; // a child of this window
    std::vector<PaintItemRef> items_;
    PaintItemRef drawing_;
    EditState beforeDrawing_;
    EditHistory<EditState> history_;
    QRectF selection_;
    QPointF anchor_;
    QPointF pointer_;
    bool dragging_ = false;
};

} // namespace tessaron
