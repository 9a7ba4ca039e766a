#pragma once

// While a capture waits on the desktop (its portal's still, its screen
// cast, a recording's start), Esc ends the wait as Cancel does, whichever of
// the program's windows holds the keyboard then: the waiting panel, the
// workspace, a capture panel that takes no keys of its own. Where the
// compositor lets a program take the keyboard (its layer shell), a window of
// ours holds it from the moment the wait is noticeable until it ends, so
// that Esc typed with the keyboard in another program's window ends it too;
// the keyboard goes back there when the wait ends. Where it does not, the
// wait's own window is brought forward through the compositor's activation,
// and the window it took the keyboard from gets it back at the end where
// the compositor lets a program say so (sway's IPC).

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace tessaron {

class EscapeEndsWait : public QObject {
  public:
    // Watches from now until destroyed; `ended` runs once, after the key's event.
    // The keyboard is held once the wait has lasted this long.
    static constexpr int kHoldAfterMs = 700;

    explicit EscapeEndsWait(std::function<void()> ended, QObject *parent = nullptr);
    ~EscapeEndsWait() override;
    // Gives the keyboard back before the wait ends (a still to be taken
    // again, with the window that had it drawn as it was).
    // True where a keyboard taken for the wait was given back (the window
    // that had it is drawn active again a moment later). Also on destruction.
    bool letKeyboardGo();
    // The window whose keys the held keyboard types (the wait's own panel):
    // Return there still takes what the panel offers. Without a held
    // keyboard, the compositor is asked to activate it once it shows and
    // the wait has lasted kHoldAfterMs.
    void passKeysTo(QWidget *window);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // The keyboard back to the window activation took it from, while the
    // wait's window still has it (not where the user has moved on).
    bool giveActivatedKeyboardBack();
    // Notes another program's window that has the keyboard now, before the
    // wait's window maps: a compositor that focuses windows as they map
    // gives it ours before any activation asks.
    void noteKeyboardElsewhere();

    std::function<void()> ended_;
    QPointer<QWidget> holder_; // shown while the wait lasts, where it can hold the keyboard
    QPointer<QWidget> keysTo_;
    QElapsedTimer since_;             // the wait's age
    QPointer<QWidget> activated_;     // brought forward for the wait
    std::optional<qint64> takenFrom_; // the compositor's window that had the keyboard then
    std::optional<qint64> before_;    // another program's window that had it before ours mapped
    bool heldFromWindow_ = false;     // a window, not a bare workspace, had the keyboard as the hold began
};

} // namespace tessaron
