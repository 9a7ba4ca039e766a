#pragma once

// The borderless, always-on-top window an overlay is shown in: one per
// screen, unmapped between captures and mapped again for the next one. Its X
// window and backing store (tens of megabytes on a wide screen) are made once
// instead of for every capture, whose first frame then paints into memory
// that already exists. Each capture's overlay is a new child of it, so no
// state of an earlier capture can show in a later one.

#include <QWidget>

class QScreen;

namespace tessaron {

class SnipOverlayPanel : public QWidget {
    Q_OBJECT
  public:
    // The panel of the screen, made on first use and gone with the screen.
    static SnipOverlayPanel *forScreen(QScreen *screen);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    explicit SnipOverlayPanel(QScreen *screen);
};

} // namespace tessaron
