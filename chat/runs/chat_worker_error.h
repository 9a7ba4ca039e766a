#pragma once

// Work run with QtConcurrent reaches its continuation wrapped as
// QUnhandledException unless it derives from QException; this hands the
// original error on, so its own description and failure code are kept.

#include <QUnhandledException>

#include <exception>

namespace tessaron {

template <typename F> void withOriginalError(const std::exception &error, F &&handle) {
    if (auto *wrapped = dynamic_cast<const QUnhandledException *>(&error); wrapped && wrapped->exception()) {
        try {
            std::rethrow_exception(wrapped->exception());
        } catch (const std::exception &original) {
            return handle(original);
        } catch (...) {
            // A wrapped failure of another type: the wrapper itself is described.
        }
    }
    handle(error);
}

} // namespace tessaron
