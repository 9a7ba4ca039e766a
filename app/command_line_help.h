#pragma once

#include <QString>

namespace tessaron {

// "--help": every command-line action (the global actions a desktop
// shortcut can run), the page flags and the options, in the interface
// language.
QString commandLineHelp();
// "--version": "Tessaron <version>".
QString commandLineVersion();

} // namespace tessaron
