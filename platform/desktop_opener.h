#pragma once

// The desktop's default opener (xdg-open) for a file or folder, told as the
// user sees it: opened only when something showed it.

#include <QString>

#include <functional>

namespace tessaron::platform {

// Hands `path` to xdg-open without waiting. `done` runs once on the main
// thread: true only when something opened it, on X11 a new window of
// another program (or another program's window made active) within a few
// seconds; an opener that ends well having started no such thing (a text
// browser, a mailcap entry for a terminal) or keeps running without one is
// false. Without any display nothing can show the file, and xdg-open is not
// run. In a Wayland session, whose windows are not to be seen, the opener's
// own answer counts (it ended well, or still runs a few seconds on) only
// where the desktop names a program with windows for the file's type: else
// it may have fallen back to a text browser or a terminal's mailcap entry.
void openWithDesktopOpener(const QString &path, std::function<void(bool opened)> done);

// Whether the desktop's MIME associations (mimeapps.list, defaults.list,
// mimeinfo.cache in the XDG folders) name an installed program that is not
// run in a terminal for the type of `path` (a folder: inode/directory).
bool hasGraphicalOpener(const QString &path);

} // namespace tessaron::platform
