#pragma once

namespace tessaron {

class RecordingCoordinator;

// The screen recorder of the application: its folder, what happens to a
// finished recording and its analytics (made on first use).
RecordingCoordinator &recordingCoordinator();
// Its recordings page, target chooser, the overlay's record action, and the
// session and display events that stop it.
void installRecordingIntegration();

} // namespace tessaron
