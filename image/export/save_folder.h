#pragma once

#include <QStandardPaths>
#include <QString>

namespace tessaron {

// The folder a save panel opens in: the standard folder when it exists,
// else the home folder. A panel told to open in a folder that is not there
// shows the working directory instead, and a name typed there lands in it.
QString existingSaveFolder(QStandardPaths::StandardLocation location);

} // namespace tessaron
