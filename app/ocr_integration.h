#pragma once

#include "capture/capture_hand_over.h"

#include <functional>

class QImage;

namespace tessaron {

class AnalyticsClient;

// At launch: OCR runs report to `analytics`.
void installOcrIntegration(AnalyticsClient &analytics);
// A capture's OCR action (and "Recognize Text"): the result window.
std::function<void(const QImage &)> captureRecognizer();
// A capture's Collect action: the annotated image in the knowledge inbox.
CaptureReceiver captureCollector();

} // namespace tessaron
