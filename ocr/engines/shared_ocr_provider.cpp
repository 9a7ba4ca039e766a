#include "ocr/engines/shared_ocr_provider.h"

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

std::shared_ptr<ScheduledOcrProvider> composeLocalOcrProvider(const OcrEngineComposition &engines,
                                                              BackgroundBudget &budget,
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
    return std::make_shared<ScheduledOcrProvider>(wrapper, budget);
}

std::shared_ptr<ScheduledOcrProvider> makeLocalOcrProvider() {
    const OCRWork::Limits limits{20, 600, 0.25};
    OcrEngineComposition engines;
    engines.neural = makeNeuralOcrProvider();
    engines.tesseract = TesseractOcrProvider::make(platform::resourcePath(QStringLiteral("OCR")), limits);
    engines.versionTest = isOperatingSystemVersion27_0();
    return composeLocalOcrProvider(engines, BackgroundBudget::shared(), [] { return makeMacOcrProvider(); });
}

const std::shared_ptr<ScheduledOcrProvider> &sharedOcrProvider() {
    static const std::shared_ptr<ScheduledOcrProvider> provider = makeLocalOcrProvider();
    return provider;
}

QFuture<OcrLines> recognizeForResultWindow(AnalyticsClient *analytics, const QImage &image, OCRWork::Context context) {
    std::shared_ptr<AnalyticsOperation> operation;
    if (AnalyticsClient *client = analytics) {
        operation = client->begin(AnalyticsAction::ocrAutomatic, AnalyticsEntryPoint::ocr);
        if (operation) operation->advance(AnalyticsStage::recognition);
    }
    QFuture<TrackedOcrResult> run =
        sharedOcrProvider()->runTrackedOCRAsync([image] { return image; }, std::move(context));
    // Finish the operation on the main thread, where analytics lives.
    QFuture<OcrLines> lines = run.then(QtFuture::Launch::Sync, [](const TrackedOcrResult &r) { return r.lines; });
    if (operation) {
        lines.then(QCoreApplication::instance(), [operation](QFuture<OcrLines> f) {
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
        });
    }
    return lines;
}

} // namespace tessaron
