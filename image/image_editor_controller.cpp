#include "image/image_editor_controller.h"

#include <QPromise>

namespace tessaron {

QFuture<bool> ImageEditorController::confirmQuit() {
    QPromise<bool> promise;
    promise.start();
    promise.addResult(true);
    promise.finish();
    return promise.future();
}

} // namespace tessaron
