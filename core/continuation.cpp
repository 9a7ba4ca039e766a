#include "core/continuation.h"

#include <QCoreApplication>
#include <QThread>

namespace tessaron::core::detail {

QObject *continuationAnchor(QObject *owner) {
    auto *app = QCoreApplication::instance();
    if (app && owner && owner->thread() == app->thread()) return app;
    return owner;
}

} // namespace tessaron::core::detail
