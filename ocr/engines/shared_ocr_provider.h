#pragma once

#include "ocr/engines/scheduled_ocr_provider.h"

#include <QFuture>

namespace tessaron {

class AnalyticsClient;

// How the factory composes the engines (exposed for tests).
struct OcrEngineComposition {
    OcrProviderRef neural;    // may be null
    OcrProviderRef tesseract; // may be null
    bool versionTest = false; // the operating system is version 27.0
};
std::shared_ptr<ScheduledOcrProvider> composeLocalOcrProvider(const OcrEngineComposition &engines,
                                                              BackgroundBudget &budget,
                                                              const std::function<OcrProviderRef()> &makePlatform);

// Builds the shared provider from what the runtime layout ships.
std::shared_ptr<ScheduledOcrProvider> makeLocalOcrProvider();
// The application's one OCR provider, built once on first use (thread-safe).
const std::shared_ptr<ScheduledOcrProvider> &sharedOcrProvider();

// The operating-system version test of the factory (false on Linux).
bool isOperatingSystemVersion27_0();

// The recognizer the result window is given: a tracked run of the shared
// provider, timed as a user operation for `analytics` (none: untimed). Call
// on the main thread; the future finishes with the lines or the run's error.
QFuture<OcrLines> recognizeForResultWindow(AnalyticsClient *analytics, const QImage &image,
                                           OCRWork::Context context = {});

} // namespace tessaron
