#pragma once

namespace tessaron {

class AnalyticsClient;

// The screen recorder of the application: its folder, what happens to a
// finished recording, its analytics, and the session and display events that
// stop it.
void installRecordingIntegration(AnalyticsClient &analytics);

} // namespace tessaron
