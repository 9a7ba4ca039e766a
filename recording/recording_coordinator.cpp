#include "recording/recording_coordinator.h"

namespace tessaron {

RecordingCoordinator &RecordingCoordinator::shared() {
    static RecordingCoordinator *instance = new RecordingCoordinator();
    return *instance;
}

int activeVideoExportCount() {
    return 0;
}

} // namespace tessaron
