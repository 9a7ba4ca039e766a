#pragma once

#include "capture/capture_hand_over.h"

namespace tessaron {

class RecordingCoordinator;
class WorkspacePageSet;

// The screen recorder of the application: its folder, what happens to a
// finished recording and its analytics (made on first use).
RecordingCoordinator &recordingCoordinator();
// Adds the recordings page, on that recorder, to the workspace window's pages.
void addRecordingsPage(WorkspacePageSet &pages);
// Its target chooser, the overlay's record action, and the session and
// display events that stop it.
void installRecordingIntegration();
// The capture overlay's record button: the selection it closed on becomes a
// prepared recording of that area (or of the window taken on its own).
CaptureReceiver captureRecordingReceiver();

} // namespace tessaron
