#include "studio/content_studio_model.h"

#include <QPromise>

namespace tessaron {

ContentStudioModel &ContentStudioModel::shared() {
    static ContentStudioModel *instance = new ContentStudioModel();
    return *instance;
}

QFuture<bool> ContentStudioModel::flush() {
    QPromise<bool> promise;
    promise.start();
    promise.addResult(true);
    promise.finish();
    return promise.future();
}

} // namespace tessaron
