#include "ocr/engines/scheduled_ocr_provider.h"

#include "core/serial_queue.h"
#include "tasks/task_log.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {
QThreadPool &ocrPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // Waiting for a slot blocks a thread; leave room for many waiters.
        p->setMaxThreadCount(32);
        return p;
    }();
    return *pool;
}
} // namespace

ScheduledOcrProvider::ScheduledOcrProvider(OcrProviderRef provider, BackgroundBudget &budget, ExperienceTasks &log)
    : provider_(std::move(provider)), budget_(&budget), log_(&log) {}

ScheduledOcrProvider::ScheduledOcrProvider(std::function<OcrProviderRef()> makeProvider, BackgroundBudget &budget,
                                           ExperienceTasks &log)
    : makeProvider_(std::move(makeProvider)), budget_(&budget), log_(&log) {}

const OcrProviderRef &ScheduledOcrProvider::provider() const {
    std::call_once(made_, [this] {
        if (makeProvider_) provider_ = makeProvider_();
    });
    return provider_;
}

void ScheduledOcrProvider::prepare() {
    if (const OcrProviderRef &engines = provider()) engines->prepare();
}

OcrLines ScheduledOcrProvider::recognize(const QImage &image) {
    return runTrackedOCR([image] { return image; }).lines;
}

TrackedOcrResult ScheduledOcrProvider::runTrackedOCR(const std::function<QImage()> &imageOperation) {
    const OCRWork::Context caller = OCRWork::current();
    OCRWork::Context child = caller;
    child.cancellation = std::make_shared<CancellationSource>(caller.cancellation);
    child.started = nullptr; // only this run's start is reported
    const auto childCancellation = child.cancellation;

    const QUuid id = QUuid::createUuid();
    // A running "ocr" entry with no source, in phase preparing.
    const QPointer<ExperienceTasks> log = log_;
    core::runOnMainThread([log, id, childCancellation] {
        if (log)
            log->begin(id, QStringLiteral("ocr"), std::nullopt, [childCancellation] { childCancellation->cancel(); });
    });

    TrackedOcrResult result;
    std::exception_ptr failure;
    {
        OCRWork::Scope scope(child);
        try {
            budget_->acquire(caller.isBackground);
            if (caller.started) caller.started();
            try {
                OCRWork::checkCancellation();
                result.image = imageOperation();
                OCRWork::checkCancellation();
                result.lines = provider()->recognize(result.image);
            } catch (...) {
                failure = std::current_exception();
            }
            budget_->release(caller.isBackground);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    core::runOnMainThread([log, id, failure] {
        if (!log) return;
        if (!failure) {
            log->finish(id, nullptr);
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            log->finish(id, &e);
        } catch (...) {
            const Error unknown(QStringLiteral("ocr"), -1, QStringLiteral("unknown failure"));
            log->finish(id, &unknown);
        }
    });
    if (failure) std::rethrow_exception(failure);
    return result;
}

QFuture<TrackedOcrResult> ScheduledOcrProvider::runTrackedOCRAsync(std::function<QImage()> imageOperation,
                                                                   OCRWork::Context context) {
    return QtConcurrent::run(&ocrPool(),
                             [this, op = std::move(imageOperation), context](QPromise<TrackedOcrResult> &promise) {
                                 OCRWork::Context own = context;
                                 own.cancellation = std::make_shared<CancellationSource>(context.cancellation);
                                 QFuture<TrackedOcrResult> future = promise.future();
                                 own.cancellation->addCheck([future] { return future.isCanceled(); });
                                 OCRWork::Scope scope(own);
                                 try {
                                     promise.addResult(runTrackedOCR(op));
                                 } catch (...) {
                                     promise.setException(std::current_exception());
                                 }
                             });
}

} // namespace tessaron
