#pragma once

// Placeholder of the screen recorder: nothing records until the recording
// issue builds the recorder, so the toggles have nothing to act on.

#include <QString>

namespace tessaron {

class RecordingCoordinator {
  public:
    static RecordingCoordinator &shared();
    // Whether this build records the screen: until it does, its commands are shown disabled.
    static bool available() { return false; }
    bool isRecording() const { return false; }
    bool isPaused() const { return false; }
    QString statusText() const { return {}; }
    void toggleRecording() {}
    void togglePause() {}
};

// Video exports running in the process.
int activeVideoExportCount();

} // namespace tessaron
