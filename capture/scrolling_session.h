#pragma once

// Placeholder of the scrolling capture: the shell only asks whether one runs.

namespace tessaron {

class ScrollingSession {
  public:
    static ScrollingSession *active();
    bool paused() const { return paused_; }
    void cancel();

  private:
    bool paused_ = false;
};

} // namespace tessaron
