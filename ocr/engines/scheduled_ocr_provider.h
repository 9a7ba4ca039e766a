#pragma once

#include "ocr/engines/background_budget.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"
#include "tasks/task_log.h"

#include <QFuture>
#include <QPointer>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

    // runTrackedOCRAsync of `image` whose lines a background run of the same
    // picture may take (takeSharedLines) in place of reading it again: a
    // capture read in the result window and archived in the library is read
    // once.
    QFuture<TrackedOcrResult> runSharedOCRAsync(const QImage &image, OCRWork::Context context = OCRWork::current());

    // Blocking (any thread but the main thread), for background work: the
    // lines of a run of runSharedOCRAsync on the same pixels read with the
    // caller's options, waited for while it runs and taken once. None when
    // there is none, or when it failed or was cancelled: the caller reads the
    // picture itself. The caller's cancellation ends the wait.
    std::optional<OcrLines> takeSharedLines(const QImage &image);

    // Makes the engines when they are not made yet.
    const OcrProviderRef &provider() const;
    BackgroundBudget &budget() const { return *budget_; }
    ExperienceTasks &log() const { return *log_; }

  private:
    struct SharedRead;
    QFuture<TrackedOcrResult> runAsync(std::function<QImage()> imageOperation, OCRWork::Context context,
                                       std::shared_ptr<SharedRead> shared);
    void settle(const std::shared_ptr<SharedRead> &read, const OcrLines *lines);

    std::function<OcrProviderRef()> makeProvider_;
    mutable std::once_flag made_;
    mutable OcrProviderRef provider_;
    BackgroundBudget *budget_;
    // Entries are written on the main thread after the run; a log gone by
    // then is left alone.
    QPointer<ExperienceTasks> log_;
    std::mutex sharedLock_;
    std::condition_variable sharedChanged_;
    // Running shared reads, then the last few that read their picture.
    std::vector<std::shared_ptr<SharedRead>> shared_;
};

} // namespace tessaron
