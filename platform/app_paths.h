#pragma once

#include <QString>

namespace tessaron::platform {

// $XDG_DATA_HOME (default ~/.local/share): the application-support folder.
// applicationSupportPath("Corvane/library") is ~/.local/share/Corvane/library.
QString applicationSupportDirectory();
QString applicationSupportPath(const QString &relative);

// The runtime layout's resource folder: ../share/tessaron beside the
// executable. TESSARON_RESOURCES overrides it (tests and tools).
QString resourcesDirectory();
QString resourcePath(const QString &relative);

// The bundle identifier, used for the single-instance socket and the keychain.
QString bundleIdentifier();

} // namespace tessaron::platform
