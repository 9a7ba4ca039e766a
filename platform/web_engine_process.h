#pragma once

// What the process decides once, before QApplication exists, for every web
// view it will ever show (the studio's pages, diagrams, formulas): the web
// engine reads these settings when its first profile is made and never again,
// so a view that comes first must find them already in place.

#include <cstdlib>
#include <unistd.h>

namespace tessaron::platform {

// Chromium's own sandbox refuses to start as root and ends the process. The
// launcher decides it before any thread starts; where it did, this changes
// nothing in the environment.
inline void decideWebEngineSandbox() {
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

} // namespace tessaron::platform
