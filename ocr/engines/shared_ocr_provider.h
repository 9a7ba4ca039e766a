#pragma once

#include "ocr/engines/scheduled_ocr_provider.h"

#include <QFuture>

namespace tessaron {

class AnalyticsClient;
class ExperienceTasks;

// How the factory composes the engines (exposed for tests).
struct OcrEngineComposition {
    OcrProviderRef neural;    // may be null
    OcrProviderRef tesseract; // may be null
    bool versionTest = false; // the operating system is version 27.0
};
std::shared_ptr<ScheduledOcrProvider> composeLocalOcrProvider(const OcrEngineComposition &engines,
                                                              BackgroundBudget &budget, ExperienceTasks &log,
                                                              const std::function<OcrProviderRef()> &makePlatform);

// The engines of what the runtime layout ships.
OcrProviderRef makeLocalOcrEngines();
// Those engines behind `budget`, listed in `log`; they are made on the first run.
std::shared_ptr<ScheduledOcrProvider> makeLocalOcrProvider(BackgroundBudget &budget, ExperienceTasks &log);

// The operating-system version test of the factory (false on Linux).
bool isOperatingSystemVersion27_0();

// The recognizer the result window is given: a shared tracked run of
// `provider` (runSharedOCRAsync), timed as a user operation for `analytics` (none: untimed). Call on the
// main thread; the future finishes with the lines or the run's error.
QFuture<OcrLines> recognizeForResultWindow(ScheduledOcrProvider &provider, AnalyticsClient *analytics,
                                           const QImage &image, OCRWork::Context context = {});

} // namespace tessaron
