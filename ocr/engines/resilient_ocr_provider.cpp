#include "ocr/engines/resilient_ocr_provider.h"

#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/ocr_work.h"

#include <QTimeZone>

namespace tessaron {

ResilientOcrProvider::ResilientOcrProvider(QString name, OcrProviderRef primary, OcrProviderRef fallback,
                                           bool skipPrimary)
    : name_(std::move(name)), primary_(std::move(primary)), fallback_(std::move(fallback)) {
    // The platform's "distant future".
    if (skipPrimary) retrySystemAfter_ = QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

std::optional<QDateTime> ResilientOcrProvider::retrySystemAfter() const {
    std::lock_guard lock(mutex_);
    return retrySystemAfter_;
}

bool ResilientOcrProvider::shouldFallBack(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const LocalOCRError &e) {
        return e.kind() == LocalOCRError::engineExit || e.kind() == LocalOCRError::tileTimedOut;
    } catch (const OCRRequestError &) {
        return true;
    } catch (const std::exception &e) {
        return isSystemOCRFailure(e);
    } catch (...) {
        return false;
    }
}

void ResilientOcrProvider::prepare() {
    if (primary_) primary_->prepare();
}

OcrLines ResilientOcrProvider::recognize(const QImage &image) {
    OCRWork::checkCancellation();
    if (fallback_) {
        const auto retry = retrySystemAfter();
        if (retry && *retry > QDateTime::currentDateTimeUtc()) return fallback_->recognize(image);
    }
    std::exception_ptr failure;
    try {
        return primary_->recognize(image);
    } catch (...) {
        failure = std::current_exception();
    }
    OCRWork::checkCancellation();
    if (isCancellation(failure)) std::rethrow_exception(failure);
    if (fallback_ && shouldFallBack(failure)) {
        if (!(OCRWork::deadline() > OCRWork::uptime())) throw LocalOCRError::makeTotalTimedOut();
        {
            std::lock_guard lock(mutex_);
            retrySystemAfter_ = QDateTime::currentDateTimeUtc().addSecs(300);
        }
        return fallback_->recognize(image);
    }
    std::rethrow_exception(failure);
}

} // namespace tessaron
