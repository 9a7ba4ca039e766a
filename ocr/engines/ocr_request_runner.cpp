#include "ocr/engines/ocr_request_runner.h"

#include "ocr/engines/ocr_work.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tessaron {

namespace {

QThreadPool &requestPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// One request run, shared by the waiting thread and the worker.
struct Execution {
    std::mutex lock;
    std::condition_variable done;
    bool completed = false;
    RecognitionObservations observations;
    std::exception_ptr error;
    std::shared_ptr<platform::RecognizeTextRequest> request;

    void complete(RecognitionObservations result, std::exception_ptr failure, bool cancellingRequest) {
        std::shared_ptr<platform::RecognizeTextRequest> registered;
        {
            std::lock_guard guard(lock);
            if (completed) return;
            completed = true;
            observations = std::move(result);
            error = std::move(failure);
            registered = std::move(request);
        }
        done.notify_all();
        if (cancellingRequest && registered) registered->cancel();
    }
    bool isCompleted() {
        std::lock_guard guard(lock);
        return completed;
    }
    void registerRequest(std::shared_ptr<platform::RecognizeTextRequest> r) {
        std::lock_guard guard(lock);
        if (completed) throw CancellationError();
        request = std::move(r);
    }
};

RecognitionObservations attempt(const std::shared_ptr<Execution> &execution, const QImage &image,
                                const TextRequestFactory &factory, const TextRequestPerform &perform) {
    if (execution->isCompleted()) throw CancellationError();
    auto request = factory();
    execution->registerRequest(request);
    perform(image, *request);
    if (execution->isCompleted()) throw CancellationError();
    return request->results;
}

void run(const std::shared_ptr<Execution> &execution, const QImage &image, const TextRequestFactory &factory,
         const TextRequestPerform &perform) {
    try {
        execution->complete(attempt(execution, image, factory, perform), nullptr, false);
    } catch (const std::exception &e) {
        std::exception_ptr first = std::current_exception();
        if (!isSystemOCRFailure(e)) {
            execution->complete({}, first, false);
            return;
        }
        const QImage copy = opaqueCopy(image);
        if (copy.isNull()) {
            execution->complete({}, first, false);
            return;
        }
        try {
            execution->complete(attempt(execution, copy, factory, perform), nullptr, false);
        } catch (...) {
            execution->complete({}, std::current_exception(), false);
        }
    } catch (...) {
        execution->complete({}, std::current_exception(), false);
    }
}

} // namespace

std::optional<QString> OCRRequestError::errorDescription() const {
    return L10n::capture(CaptureUIKey::ocr_timedOut);
}

QImage opaqueCopy(const QImage &image) {
    if (image.isNull()) return {};
    QImage copy(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull()) return {};
    copy.fill(Qt::white);
    QPainter painter(&copy);
    painter.drawImage(QRect(QPoint(0, 0), image.size()), image);
    painter.end();
    return copy;
}

void OCRRequestRunner::standardPerform(const QImage &image, platform::RecognizeTextRequest &request) {
    platform::ImageRequestHandler(image).perform(request);
}

RecognitionObservations OCRRequestRunner::recognize(const QImage &image, double timeout,
                                                    const TextRequestFactory &factory,
                                                    const TextRequestPerform &perform) {
    OCRWork::checkCancellation();
    auto execution = std::make_shared<Execution>();
    const double deadline = OCRWork::uptime() + timeout;
    QThreadPool &pool = requestPool();
    // Keep a thread free for every request, so that a hung recogniser never
    // delays the next one.
    if (pool.activeThreadCount() >= pool.maxThreadCount()) pool.setMaxThreadCount(pool.maxThreadCount() + 1);
    (void)QtConcurrent::run(&pool, [execution, image, factory, perform] { run(execution, image, factory, perform); });
    std::unique_lock guard(execution->lock);
    while (!execution->completed) {
        guard.unlock();
        if (OCRWork::isCancelled())
            execution->complete({}, std::make_exception_ptr(CancellationError()), true);
        else if (OCRWork::uptime() >= deadline)
            execution->complete({}, std::make_exception_ptr(OCRRequestError()), true);
        guard.lock();
        if (execution->completed) break;
        execution->done.wait_for(guard, std::chrono::milliseconds(20));
    }
    if (execution->error) std::rethrow_exception(execution->error);
    return execution->observations;
}

void configureTextRecognition(platform::RecognizeTextRequest &request,
                              platform::RecognizeTextRequest::RecognitionLevel level) {
    using Level = platform::RecognizeTextRequest::RecognitionLevel;
    request.recognitionLevel = level;
    QStringList supported = request.supportedRecognitionLanguages();
    if (level == Level::fast && !supported.contains(QStringLiteral("ja-JP"))) {
        request.recognitionLevel = Level::accurate;
        supported = request.supportedRecognitionLanguages();
    }
    QStringList kept;
    for (const char *language : {"zh-Hans", "zh-Hant", "en-US", "ja-JP"})
        if (supported.contains(QLatin1String(language))) kept << QLatin1String(language);
    if (!kept.isEmpty()) request.recognitionLanguages = kept;
    request.automaticallyDetectsLanguage = true;
}

bool isSystemOCRFailure(const std::exception &error) {
    const auto *current = dynamic_cast<const Error *>(&error);
    for (int depth = 0; current && depth < 4; ++depth) {
        if (current->domain() == platform::RecognitionError::imageReaderDomain() && current->code() == 1) return true;
        const auto *recognition = dynamic_cast<const platform::RecognitionError *>(current);
        current = recognition ? recognition->underlying().get() : nullptr;
    }
    return false;
}

bool isSystemOCRFailure(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isSystemOCRFailure(e);
    } catch (...) {
        return false;
    }
}

} // namespace tessaron
