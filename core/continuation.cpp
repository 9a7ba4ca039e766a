#include "core/continuation.h"

#include <QUnhandledException>

#include <QCoreApplication>
#include <QThread>

namespace tessaron::core::detail {

QObject *continuationAnchor(QObject *owner) {
    auto *app = QCoreApplication::instance();
    if (app && owner && owner->thread() == app->thread()) return app;
    return owner;
}

} // namespace tessaron::core::detail

namespace tessaron::core {

std::exception_ptr unwrappedException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception()) return wrapped.exception();
    } catch (...) {
        // Not wrapped: the error is already the work's own.
    }
    return error;
}

} // namespace tessaron::core
