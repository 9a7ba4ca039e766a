#pragma once

#include <QString>

#include <optional>

namespace tessaron {

// The process at the other end of this program's display connection (the
// Wayland compositor or the X server), as a line that names it again later:
// its process id, its start time and its program name. None when it cannot be
// told (a display reached over the network, no /proc).
std::optional<QString> currentDisplayServer();

// The program name of the display server `identity` names, when that process
// has ended since; none while it runs or when the line cannot be read.
std::optional<QString> endedDisplayServer(const QString &identity);

} // namespace tessaron
