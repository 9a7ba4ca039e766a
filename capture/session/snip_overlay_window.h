#pragma once

// One borderless, always-on-top window over one screen showing its frozen
// image; the user drags out a region on it.

#include "capture/session/screen_freeze.h"

#include <QWidget>

namespace tessaron {

class SnipOverlayWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SnipOverlayWindow(FrozenScreen frozen);

    const FrozenScreen &frozen() const { return frozen_; }
    // The selection in this window's logical coordinates; empty when none.
    QRectF selection() const { return selection_; }
    void setSelection(const QRectF &selection);
    // The frozen pixels under the selection, null without one.
    QImage selectedImage() const;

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
    FrozenScreen frozen_;
    QRectF selection_;
    QPointF anchor_;
    QPointF pointer_;
    bool dragging_ = false;
};

} // namespace tessaron
