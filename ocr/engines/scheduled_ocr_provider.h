#pragma once

#include "ocr/engines/background_budget.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"

#include <QFuture>
#include <QUuid>

#include <functional>
#include <memory>

namespace tessaron {

// Where tracked OCR runs are listed: the task log of the task center. The
// application installs it at start (the task log lives in a later layer);
// without one, runs are simply not listed. Both calls come on the main thread.
class OcrTaskLog {
  public:
    virtual ~OcrTaskLog() = default;
    // A running "ocr" entry with this id, no source, phase "preparing";
    // `cancel` cancels the run.
    virtual void beginOcrRun(const QUuid &id, std::function<void()> cancel) = 0;
    // Done (no error), cancelled (a cancellation) or failed.
    virtual void finishOcrRun(const QUuid &id, const std::exception *error) = 0;
};
void setOcrTaskLog(std::shared_ptr<OcrTaskLog> log);
std::shared_ptr<OcrTaskLog> ocrTaskLog();

struct TrackedOcrResult {
    QImage image;
    OcrLines lines;
};

// A provider behind the background budget; every run is listed in the task log.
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
