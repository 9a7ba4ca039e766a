#pragma once

// Asks the user where to save a file. In a Wayland session the desktop's own
// file chooser (through its portal) asks, which the desktop places, keeps in
// front and gives the keyboard; elsewhere, or where no portal offers one, our
// own dialog does, in front and with the keyboard at once, so that Return
// saves without a click first.

#include "platform/portal_file_chooser.h"

#include <QString>

#include <functional>

namespace tessaron {

// `done` runs once on the main thread, never inside this call, with the path
// chosen (the question's first pattern's suffix added when the name has
// none), or empty when the user cancelled. `objectName` names our own dialog.
void askWhereToSave(const platform::SaveFileQuestion &question, std::function<void(const QString &path)> done,
                    const QString &objectName = {});

// The same with our own dialog only (where the desktop's cannot be asked).
void askWhereToSaveInOwnDialog(const platform::SaveFileQuestion &question,
                               std::function<void(const QString &path)> done, const QString &objectName = {});

} // namespace tessaron
