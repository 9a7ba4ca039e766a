#include "ocr/engines/ocr_work.h"

#include "core/serial_queue.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <ctime>

namespace tessaron {

void CancellationSource::cancel() {
    cancelled_.store(true);
}

bool CancellationSource::isCancelled() const {
    if (cancelled_.load()) return true;
    // The application stopped waiting for it as it ended.
    if (core::applicationStoppedWaiting()) return true;
    if (parent_ && parent_->isCancelled()) return true;
    std::lock_guard lock(mutex_);
    for (const auto &check : checks_)
        if (check && check()) return true;
    return false;
}

void CancellationSource::addCheck(std::function<bool()> check) {
    std::lock_guard lock(mutex_);
    checks_.push_back(std::move(check));
}

int OCRProgress::percent() const {
    const double d = total >= 2 ? double(total) : 1.0;
    const double value = std::trunc(double(completed) / d * 100.0);
    return int(std::min(value, 99.0));
}

QString OCRProgress::text() const {
    if (tableVerification) return L10n::capture(CaptureUIKey::ocr_tableVerification);
    return L10n::capture(CaptureUIKey::ocr_progress, {QString::number(percent())});
}

namespace {
thread_local OCRWork::Context t_context;
}

OCRWork::Scope::Scope(Context context) : previous_(t_context) {
    t_context = std::move(context);
}
OCRWork::Scope::~Scope() {
    t_context = std::move(previous_);
}

const OCRWork::Context &OCRWork::current() {
    return t_context;
}

void OCRWork::report(const OCRProgress &progress) {
    if (t_context.progress) t_context.progress(progress);
}

bool OCRWork::isCancelled() {
    if (!t_context.cancellation) return core::applicationStoppedWaiting();
    return t_context.cancellation->isCancelled();
}

void OCRWork::checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

double OCRWork::uptime() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool isCancellation(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tessaron
