#pragma once

// Placeholder of the image editor windows: no editor is open yet, so there
// is nothing unsaved and quitting may go on.

#include <QFuture>

namespace tessaron {

class ImageEditorController {
  public:
    static bool hasUnsavedChanges() { return false; }
    // Asks about unsaved editors; answers whether quitting may go on.
    static QFuture<bool> confirmQuit();
};

} // namespace tessaron
