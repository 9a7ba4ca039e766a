#pragma once

// Placeholder of the note editor model: the state the workspace window checks
// before a page changes or the window closes.

#include <QString>

namespace tessaron {

class NoteEditorModel {
  public:
    bool saving = false;
    bool recoveryFailed = false;
    QString status;
};

} // namespace tessaron
