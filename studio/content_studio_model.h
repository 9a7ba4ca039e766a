#pragma once

// Placeholder of the content studio model: no draft is open, so there is no
// generation running and nothing unsaved.

#include <QFuture>

namespace tessaron {

class ContentStudioModel {
  public:
    static ContentStudioModel &shared();
    bool busy() const { return false; }
    bool hasUnsavedChanges() const { return false; }
    // Saves the current draft now; answers whether that succeeded.
    QFuture<bool> flush();
};

} // namespace tessaron
