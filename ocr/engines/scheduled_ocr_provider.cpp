#include "ocr/engines/scheduled_ocr_provider.h"

#include "core/serial_queue.h"
#include "tasks/task_log.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstring>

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
    return runAsync(std::move(imageOperation), std::move(context), nullptr);
}

struct ScheduledOcrProvider::SharedRead {
    QImage image;
    // What else decides the reading.
    bool untrustedSource = false;
    bool documentPage = false;
    QString languages;
    bool running = true;
    bool succeeded = false;
    QFuture<TrackedOcrResult> run;
    // A background run waits for it or has its lines.
    bool taken = false;
    OcrLines lines;

    // Cancelled before it started: it never settles. Only for a listed read
    // (its run is set), under the lock.
    bool abandoned() const { return running && run.isFinished(); }
};

namespace {

// Finished reads kept for background work that comes later (a library whose
// queue is still busy with other entries).
constexpr std::size_t kFinishedReadsKept = 2;

bool samePixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.isNull()) return false;
    const bool sameLayout = a.format() == b.format() && a.depth() == 32;
    const QImage x = sameLayout ? a : a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = sameLayout ? b : b.convertToFormat(QImage::Format_ARGB32);
    const qsizetype rowBytes = qsizetype(x.width()) * x.depth() / 8;
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), size_t(rowBytes)) != 0) return false;
    return true;
}

} // namespace

QFuture<TrackedOcrResult> ScheduledOcrProvider::runSharedOCRAsync(const QImage &image, OCRWork::Context context) {
    auto read = std::make_shared<SharedRead>();
    read->image = image;
    read->untrustedSource = context.untrustedSource;
    read->documentPage = context.documentPage;
    read->languages = context.languages;
    QFuture<TrackedOcrResult> run = runAsync([image] { return image; }, std::move(context), read);
    std::lock_guard guard(sharedLock_);
    // Listed before this returns, so that work its caller queues next finds
    // it (a run that has already ended listed itself).
    read->run = run;
    std::erase_if(shared_, [](const auto &r) { return r->abandoned(); });
    if (read->running) shared_.push_back(read);
    return run;
}

void ScheduledOcrProvider::settle(const std::shared_ptr<SharedRead> &read, const OcrLines *lines) {
    {
        std::lock_guard guard(sharedLock_);
        read->running = false;
        read->succeeded = lines != nullptr;
        if (lines) read->lines = *lines;
        std::erase(shared_, read);
        if (lines && !read->taken) {
            // Kept for work that comes later, behind the running ones; the
            // oldest finished ones go.
            shared_.push_back(read);
            auto finished = std::count_if(shared_.begin(), shared_.end(), [](const auto &r) { return !r->running; });
            for (auto it = shared_.begin(); it != shared_.end() && finished > qsizetype(kFinishedReadsKept);) {
                if ((*it)->running) {
                    ++it;
                    continue;
                }
                it = shared_.erase(it);
                --finished;
            }
        } else {
            // Taken by a waiter (which holds it), or failed: a waiter of a
            // failed read reads the picture itself.
            read->image = QImage();
        }
    }
    sharedChanged_.notify_all();
}

std::optional<OcrLines> ScheduledOcrProvider::takeSharedLines(const QImage &image) {
    const OCRWork::Context &caller = OCRWork::current();
    std::vector<std::pair<std::shared_ptr<SharedRead>, QImage>> candidates;
    {
        std::lock_guard guard(sharedLock_);
        std::erase_if(shared_, [](const auto &r) { return r->abandoned(); });
        for (const auto &read : shared_)
            if (!read->taken && read->image.size() == image.size() && read->untrustedSource == caller.untrustedSource &&
                read->documentPage == caller.documentPage && read->languages == caller.languages)
                candidates.emplace_back(read, read->image);
    }
    // Compared outside the lock; the newest first.
    std::shared_ptr<SharedRead> found;
    for (auto it = candidates.rbegin(); it != candidates.rend() && !found; ++it)
        if (samePixels(it->second, image)) found = it->first;
    if (!found) return std::nullopt;
    std::unique_lock guard(sharedLock_);
    // Gone meanwhile: failed, pushed out, or taken by another.
    if (found->taken || std::find(shared_.begin(), shared_.end(), found) == shared_.end()) return std::nullopt;
    found->taken = true;
    try {
        while (found->running && !found->abandoned()) {
            sharedChanged_.wait_for(guard, std::chrono::milliseconds(20));
            OCRWork::checkCancellation();
        }
    } catch (...) {
        // Left for another; this caller is cancelled.
        found->taken = false;
        throw;
    }
    std::erase(shared_, found);
    found->image = QImage();
    if (!found->succeeded) return std::nullopt;
    return std::move(found->lines);
}

QFuture<TrackedOcrResult> ScheduledOcrProvider::runAsync(std::function<QImage()> imageOperation,
                                                         OCRWork::Context context, std::shared_ptr<SharedRead> shared) {
    return QtConcurrent::run(
        &ocrPool(), [this, op = std::move(imageOperation), context, shared](QPromise<TrackedOcrResult> &promise) {
            OCRWork::Context own = context;
            own.cancellation = std::make_shared<CancellationSource>(context.cancellation);
            QFuture<TrackedOcrResult> future = promise.future();
            own.cancellation->addCheck([future] { return future.isCanceled(); });
            OCRWork::Scope scope(own);
            try {
                TrackedOcrResult result = runTrackedOCR(op);
                const OcrLines lines = result.lines;
                promise.addResult(std::move(result));
                // After the caller has its result: the sharer does not delay it.
                if (shared) settle(shared, &lines);
            } catch (...) {
                promise.setException(std::current_exception());
                if (shared) settle(shared, nullptr);
            }
        });
}

} // namespace tessaron
