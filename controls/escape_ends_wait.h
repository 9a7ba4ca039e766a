#pragma once

// While a capture waits on the desktop (its portal's still, its screen
// cast, a recording's start), Esc ends the wait as Cancel does, whichever of
// the program's windows holds the keyboard then: the waiting panel, the
// workspace, a capture panel that takes no keys of its own. Where the
// compositor lets a program take the keyboard (its layer shell), a window of
// ours holds it for as long as the wait lasts, so that Esc typed with the
// keyboard in another program's window ends it too; the keyboard goes back
// there when the wait ends.

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace tessaron {

class EscapeEndsWait : public QObject {
  public:
    // Watches from now until destroyed; `ended` runs once, after the key's event.
    explicit EscapeEndsWait(std::function<void()> ended, QObject *parent = nullptr);
    ~EscapeEndsWait() override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    std::function<void()> ended_;
    QPointer<QWidget> holder_; // shown while the wait lasts, where it can hold the keyboard
};

} // namespace tessaron
