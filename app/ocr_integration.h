#pragma once

namespace tessaron {

class AnalyticsClient;

// At launch: OCR runs report to `analytics`.
void installOcrIntegration(AnalyticsClient &analytics);

} // namespace tessaron
