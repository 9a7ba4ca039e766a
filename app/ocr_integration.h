#pragma once

#include <memory>

namespace tessaron {

class AnalyticsClient;
class ExperienceTasks;
class OcrTaskLog;

// The OCR engines live in an earlier layer than the task log: this adapter
// lists every tracked OCR run as an "ocr" entry of `log`.
std::shared_ptr<OcrTaskLog> makeExperienceTasksOcrLog(ExperienceTasks &log);

// At launch: OCR runs go to the shared task log and report to `analytics`.
void installOcrIntegration(AnalyticsClient &analytics);

} // namespace tessaron
