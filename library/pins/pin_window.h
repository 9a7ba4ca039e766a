#pragma once

#include "library/pins/pin_window_stack.h"

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QMenu;

namespace tessaron {

// A pinned image: a frameless, always-on-top tool window on every desktop,
// its picture where it was taken, with an edge drawn around it (a shadow
// where the desktop shows transparency, else a line), moved by dragging, zoomed with the wheel,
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

    // How far a shadow reaches beyond the picture.
    static constexpr int shadowReach = 12;

    const QImage &image() const { return image_; }
    // Where the picture stands, in global coordinates; the window reaches
    // beyond it by `edge()` on every side.
    QRect frame() const;
    QMargins edge() const { return edge_; }
    // Whether the edge is a shadow in a transparent margin (else a line of
    // one pixel, for a desktop that shows no transparency).
    bool shadowed() const { return shadowed_; }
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
    // Sets the picture's frame; the window is that with the edge around it.
    void applyFrame(const QRect &frame);
    // Presses reach the pin on its picture only, the shadow passing them on.
    void limitInput();

    QImage image_;
    PinServices services_;
    double scaleFactor_ = 1;
    QSizeF baseSize_;
    bool clickThrough_ = false;
    std::optional<QRect> miniFrame_;
    bool locked_ = false;
    bool keepOnClose_ = true;
    bool closing_ = false;
    bool shadowed_ = false;
    bool inputLimitPending_ = false; // shown, not yet painted
    QMargins edge_;
    QColor edgeColor_; // the line just outside the picture, against its edge's pixels
    // A drag under way: where it began on the screen and in the pin, and the pin's place then.
    struct Drag {
        QPoint global, local, origin;
    };
    std::optional<Drag> drag_;
};

} // namespace tessaron
