#pragma once

#include "ocr/engines/background_budget.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"

#include <QFuture>
#include <QUuid>

#include <functional>
#include <memory>

namespace tessaron {

struct TrackedOcrResult {
    QImage image;
    OcrLines lines;
};

// A provider behind the background budget; every run is listed in the task log
// as an "ocr" entry that its cancel action cancels.
class ScheduledOcrProvider : public OcrProvider {
  public:
    ScheduledOcrProvider(OcrProviderRef provider, BackgroundBudget &budget)
        : provider_(std::move(provider)), budget_(&budget) {}

    QString name() const override { return provider_->name(); }
    OcrLines recognize(const QImage &image) override;

    // Blocking (any thread but the main thread): waits for a slot, runs the
    // image operation and the provider, lists the run in the task log.
    TrackedOcrResult runTrackedOCR(const std::function<QImage()> &imageOperation);

    // The same on the OCR thread pool with the caller's context; cancelling
    // the future cancels the run.
    QFuture<TrackedOcrResult> runTrackedOCRAsync(std::function<QImage()> imageOperation,
                                                 OCRWork::Context context = OCRWork::current());

    const OcrProviderRef &provider() const { return provider_; }
    BackgroundBudget &budget() const { return *budget_; }

  private:
    OcrProviderRef provider_;
    BackgroundBudget *budget_;
};

} // namespace tessaron
