#include "ocr/engines/shared_ocr_provider.h"

#include "core/continuation.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "ocr/engines/mac_ocr_provider.h"
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/resilient_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QPointer>

namespace tessaron {

bool isOperatingSystemVersion27_0() {
    return false;
}

namespace {

OcrProviderRef composeLocalOcrEngines(const OcrEngineComposition &engines,
                                      const std::function<OcrProviderRef()> &makePlatform) {
    std::shared_ptr<ResilientOcrProvider> wrapper;
    const QString name = QStringLiteral("Local OCR");
    if (engines.neural) {
        OcrProviderRef fallback = engines.tesseract;
        if (!fallback && !engines.versionTest) fallback = makePlatform();
        wrapper = std::make_shared<ResilientOcrProvider>(name, engines.neural, fallback, false);
    } else {
        wrapper = std::make_shared<ResilientOcrProvider>(name, makePlatform(), engines.tesseract,
                                                         engines.versionTest && engines.tesseract);
    }
    return wrapper;
}

} // namespace

std::shared_ptr<ScheduledOcrProvider> composeLocalOcrProvider(const OcrEngineComposition &engines,
                                                              BackgroundBudget &budget, ExperienceTasks &log,
                                                              const std::function<OcrProviderRef()> &makePlatform) {
    return std::make_shared<ScheduledOcrProvider>(composeLocalOcrEngines(engines, makePlatform), budget, log);
}

OcrProviderRef makeLocalOcrEngines() {
    const OCRWork::Limits limits{20, 600, 0.25};
    OcrEngineComposition engines;
    engines.neural = makeNeuralOcrProvider();
    engines.tesseract = TesseractOcrProvider::make(platform::resourcePath(QStringLiteral("OCR")), limits);
    engines.versionTest = isOperatingSystemVersion27_0();
    return composeLocalOcrEngines(engines, [] { return makeMacOcrProvider(); });
}

std::shared_ptr<ScheduledOcrProvider> makeLocalOcrProvider(BackgroundBudget &budget, ExperienceTasks &log) {
    return std::make_shared<ScheduledOcrProvider>(&makeLocalOcrEngines, budget, log);
}

QFuture<OcrLines> recognizeForResultWindow(ScheduledOcrProvider &provider, AnalyticsClient *analytics,
                                           const QImage &image, OCRWork::Context context) {
    std::shared_ptr<AnalyticsOperation> operation;
    if (AnalyticsClient *client = analytics) {
        operation = client->begin(AnalyticsAction::ocrAutomatic, AnalyticsEntryPoint::ocr);
        if (operation) operation->advance(AnalyticsStage::recognition);
    }
    // The library's reading of the same capture takes these lines.
    QFuture<TrackedOcrResult> run = provider.runSharedOCRAsync(image, std::move(context));
    QFuture<OcrLines> lines = run.then(QtFuture::Launch::Sync, [](const TrackedOcrResult &r) { return r.lines; });
    // The caller continues the returned future, and a future keeps one
    // continuation: the operation's end is a step of the chain, not a branch.
    // It finishes on the main thread, where analytics lives.
    if (!operation) return lines;
    return lines | core::then(QCoreApplication::instance(), [operation](QFuture<OcrLines> f) {
               try {
                   const OcrLines l = f.result();
                   if (l.empty())
                       operation->finish(AnalyticsResult::failure, AnalyticsError::noContent);
                   else
                       operation->finish(AnalyticsResult::success, AnalyticsError::none);
               } catch (const CancellationError &) {
                   operation->finish(AnalyticsResult::cancelled, AnalyticsError::none);
               } catch (...) {
                   const auto [result, code] = classifyAnalyticsFailure(std::current_exception());
                   operation->finish(result, code);
               }
               return f.result(); // the lines, or the failure passed on
           });
}

} // namespace tessaron
