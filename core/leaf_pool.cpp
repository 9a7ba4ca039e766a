#include "core/leaf_pool.h"

#include <QThread>
#include <QThreadPool>

namespace tessaron::core {

QThreadPool &leafPool() {
    // Never destroyed: jobs may still hand it pieces while the application exits.
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(QThread::idealThreadCount());
        made->setObjectName(QStringLiteral("tessaron.leaf"));
        return made;
    }();
    return *pool;
}

} // namespace tessaron::core
