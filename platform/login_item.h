#pragma once

#include <QString>
#include <QStringList>

namespace tessaron::platform {

// Launch at login through an XDG autostart entry. The entry starts the
// application with `--login-item`, which is how a login launch is recognised.
namespace LoginItem {

inline constexpr char kArgument[] = "--login-item";

bool launchedAsLoginItem(const QStringList &arguments);

// $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop
QString entryPath();
// The application's desktop entry in the runtime layout
// (share/applications/tessaron.desktop), which the autostart entry reuses.
QString desktopEntryPath();
bool isEnabled();
// Writes or removes the entry; `executable` is the program to start
// (default: this process's executable). False when it cannot be written.
bool setEnabled(bool enabled, const QString &executable = QString());

} // namespace LoginItem

} // namespace tessaron::platform
