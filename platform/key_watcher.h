#pragma once

// Presses of one key in every application, heard without taking them from
// the application that has the keyboard (a countdown's Escape must work
// whichever window is in front). On X11 through XInput2 raw key events on the
// root window, read on a connection of its own; elsewhere nothing is heard.
// Main thread only.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace tessaron::platform {

class GlobalKeyWatcher {
  public:
    // Watches the key at this position (a macOS virtual key code); `pressed`
    // runs on a later turn of the event loop, so it may delete the watcher.
    // Null where no display reports other applications' keys.
    static std::unique_ptr<GlobalKeyWatcher> watch(quint16 macKeyCode, std::function<void()> pressed);
    virtual ~GlobalKeyWatcher() = default;

  protected:
    GlobalKeyWatcher() = default;
};

} // namespace tessaron::platform
