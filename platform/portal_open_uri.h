#pragma once

// The desktop portal's OpenURI (org.freedesktop.portal.OpenURI): a file
// handed to the application the user picks in the portal's own dialog.

#include <QString>

#include <functional>

namespace tessaron::platform {

// Hands the open file (not its path, so a sandboxed desktop can open it) to
// the portal without waiting; `ask` lets the user choose the application.
// `done` runs once on the main thread, false when the file cannot be opened,
// there is no session bus or the portal refused or did not answer (within
// five seconds): the caller then opens it some other way.
void openFileThroughPortal(const QString &path, bool ask, std::function<void(bool opened)> done);

} // namespace tessaron::platform
