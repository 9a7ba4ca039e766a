#pragma once

#include "ocr/engines/background_budget.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"
#include "tasks/task_log.h"

#include <QFuture>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>

namespace tessaron {

struct TrackedOcrResult {
    QImage image;
    OcrLines lines;
};

// A provider behind the background budget; every run is listed in `log` as
// an "ocr" entry that its cancel action cancels.
class ScheduledOcrProvider : public OcrProvider {
  public:
    ScheduledOcrProvider(OcrProviderRef provider, BackgroundBudget &budget, ExperienceTasks &log);
    // The engines come from `makeProvider` on first use: loading them is
    // slow and most sessions never recognise anything.
    ScheduledOcrProvider(std::function<OcrProviderRef()> makeProvider, BackgroundBudget &budget, ExperienceTasks &log);

    QString name() const override { return provider()->name(); }
    OcrLines recognize(const QImage &image) override;
    // Makes the engines (a few file checks) and lets them get ready.
    void prepare() override;

    // Blocking (any thread but the main thread): waits for a slot, runs the
    // image operation and the provider, lists the run in the task log.
    TrackedOcrResult runTrackedOCR(const std::function<QImage()> &imageOperation);

    // The same on the OCR thread pool with the caller's context; cancelling
    // the future cancels the run.
    QFuture<TrackedOcrResult> runTrackedOCRAsync(std::function<QImage()> imageOperation,
                                                 OCRWork::Context context = OCRWork::current());

    // Makes the engines when they are not made yet.
    const OcrProviderRef &provider() const;
    BackgroundBudget &budget() const { return *budget_; }
    ExperienceTasks &log() const { return *log_; }

  private:
    std::function<OcrProviderRef()> makeProvider_;
    mutable std::once_flag made_;
    mutable OcrProviderRef provider_;
    BackgroundBudget *budget_;
    // Entries are written on the main thread after the run; a log gone by
    // then is left alone.
    QPointer<ExperienceTasks> log_;
};

} // namespace tessaron
