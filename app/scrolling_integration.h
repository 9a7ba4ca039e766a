#pragma once

#include "capture/capture_hand_over.h"
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"

namespace tessaron {

// The overlay's scrolling action: a scrolling capture of the selection, whose
// result window reaches the image editor and the knowledge workspace.
CaptureReceiver captureScrollingReceiver();
// What a scrolling capture and its result window reach.
ScrollingSession::Services scrollingServices();
ScrollingResultWindow::Services scrollingResultServices();

} // namespace tessaron
