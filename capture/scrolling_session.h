#pragma once

// Placeholder of the scrolling capture: the shell only asks whether one runs.

namespace tessaron {

class ScrollingSession {
  public:
    static ScrollingSession *active();
    // Whether this build has scrolling capture: until it does, its command is shown disabled.
    static bool available() { return false; }
    bool paused() const { return paused_; }
    void cancel();

  private:
    bool paused_ = false;
};

} // namespace tessaron
