#pragma once

#include <QPointer>

#include <functional>

class QMenu;

namespace tessaron {

// A capture chosen in the tray's menu grabs the screen: the menu must be
// gone from it first. The menu is hidden when its item is triggered, but a
// panel that draws the menu itself (StatusNotifierItem) closes it on its own
// time, and what lay under the menu is drawn again only after that. Tracks
// whether the menu is open and runs a command once it has closed and the
// desktop has had `settleMs` to draw what it covered.
class MenuGoneGate {
  public:
    static constexpr int settleMs = 200;
    // A panel that never says the menu closed is not waited for longer.
    static constexpr int closeWaitMs = 1500;

    void watch(QMenu *menu);
    bool menuOpen() const { return open_; }
    void run(QObject *context, std::function<void()> command) const;

  private:
    QPointer<QMenu> menu_;
    bool open_ = false;
};

} // namespace tessaron
