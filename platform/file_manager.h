#pragma once

// The desktop's file manager (org.freedesktop.FileManager1 on the session
// bus), asked to show a file selected in its folder.

#include <QString>

#include <functional>

namespace tessaron::platform {

// Asks without waiting: a missing file manager must not stall the caller.
// `done` runs once on the main thread, false without a session bus or when
// no file manager answered (within five seconds); the caller then opens the
// folder some other way.
void showInFileManager(const QString &path, std::function<void(bool shown)> done);

} // namespace tessaron::platform
