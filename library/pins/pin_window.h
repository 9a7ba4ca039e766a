#pragma once

#include "library/pins/pin_window_stack.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QMenu;

namespace tessaron {

// A pinned image: a frameless, always-on-top tool window on every desktop,
// translucent around the image, moved by dragging, zoomed with the wheel,
// faded with Super and the wheel or the digit keys, shrunk to a mini form,
// locked, or made click-through. Main thread only.
class PinWindow : public QWidget {
    Q_OBJECT
  public:
    // `frame` in global coordinates (top-left origin); a reopened pin passes
    // its base size and scale.
    PinWindow(const QImage &image, const QRect &frame, PinServices services,
              std::optional<QSizeF> baseSize = std::nullopt, double scale = 1.0);
    ~PinWindow() override;

    const QImage &image() const { return image_; }
    double scaleFactor() const { return scaleFactor_; }
    QSizeF baseSize() const { return baseSize_; }
    bool clickThrough() const { return clickThrough_; }
    bool locked() const { return locked_; }
    bool isMini() const { return miniFrame_.has_value(); }

    void setScale(double scale);
    void setPinOpacity(double opacity);

    // Menu actions.
    void editImage();
    void askAI();
    void recognizeText();
    void copyImage();
    void saveImage();
    void archiveNow();
    void saveKnowledge();
    void toggleMini();
    void toggleLock();
    void toggleThrough();
    void resetScale();
    void closeWindow(); // archives (when automatic archiving is on) and closes
    void closeDiscard();

    // Restores clicks and dragging (the stack's "restore pins").
    void restoreInteraction();
    // At quit: the pin goes without archiving its image and without leaving
    // a closed-pin snapshot; the close that quitting sends then does nothing.
    void endForTermination();

    QMenu *buildContextMenu();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void finishClose(bool archive);
    // Whether the pin stands where it asks: its place is then its own to
    // change (dragged, zoomed from its centre); else the compositor places it.
    bool placesItself() const;
    void applyFrame(const QRect &frame);

    QImage image_;
    PinServices services_;
    double scaleFactor_ = 1;
    QSizeF baseSize_;
    bool clickThrough_ = false;
    std::optional<QRect> miniFrame_;
    bool locked_ = false;
    bool keepOnClose_ = true;
    bool closing_ = false;
    // A drag under way: where it began on the screen and in the pin, and the pin's place then.
    struct Drag {
        QPoint global, local, origin;
    };
    std::optional<Drag> drag_;
};

} // namespace tessaron
