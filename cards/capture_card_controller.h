#pragma once

// Placeholder of the capture card windows: with no card window open,
// quitting may always go on.

namespace tessaron {

class CaptureCardController {
  public:
    static bool shouldTerminate() { return true; }
};

} // namespace tessaron
