#pragma once

#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>

namespace tessaron::testing {

// A pointer and a keyboard of the test's own on a Wayland compositor's seat,
// through the wlroots virtual-pointer and virtual-keyboard protocols: what a
// headless compositor lacks to be driven as a user drives it. Every call
// returns once the compositor has taken the events in (a round trip); the
// clients they reach get them in order, later.
class WaylandInput {
  public:
    // `display`: the compositor's socket (a name or an absolute path).
    explicit WaylandInput(QString display);
    ~WaylandInput();
    WaylandInput(const WaylandInput &) = delete;
    WaylandInput &operator=(const WaylandInput &) = delete;

    // The keyboard's keymap, as xkb text, set before start(): a keyboard of
    // its own layout, as an on-screen keyboard or wtype makes one (its keys
    // at codes a US keyboard uses for others). Without one, the US keymap.
    void setKeymap(const QString &xkbText) { keymapText_ = xkbText; }

    // Connects and makes both devices; false with error() set when the
    // compositor offers neither protocol or the keymap cannot be made.
    bool start();
    QString error() const { return error_; }

    // The pointer's positions are logical coordinates of the output layout,
    // whose bounding box is `layout` (all outputs together).
    void setLayout(const QRect &layout) { layout_ = layout; }
    bool moveTo(QPointF point);
    bool press(); // the left button
    bool release();
    bool click(QPointF point);
    // Press at `from`, move there in `steps` even steps, release at `to`.
    bool drag(QPointF from, QPointF to, int steps = 12);

    // Presses and lets go a chord written as xkb names joined by '+':
    // "ctrl+c", "Return", "Escape", "shift+Tab", "ctrl+shift+s".
    bool tap(const QString &chord);
    // Types plain text of the keymap's characters (letters, digits, the
    // usual punctuation of the US layout).
    bool type(const QString &text);

  private:
    struct State;
    bool fail(const QString &reason);
    bool flush();
    bool key(unsigned code, bool down);
    unsigned timestamp() const;

    QString display_;
    QString keymapText_;
    QString error_;
    QRect layout_;
    std::unique_ptr<State> d;
};

} // namespace tessaron::testing
