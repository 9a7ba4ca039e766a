#pragma once

// Modules of our own, lib/tessaron/libtessaron-<name>.so beside bin/: the
// only code that links a library the first window does not need (the web
// engine, the script engine). The program starts without them; a feature
// loads its module on first use, through an interface of its own, and a
// module that cannot be loaded is that feature's failure alone.

#include "core/on_demand_libraries.h"

#include <QString>

#include <optional>

namespace tessaron::platform {

// lib/tessaron beside bin/, found from the resources (share/tessaron), which
// tests point at the build's runtime layout.
QString modulesDirectory();

// Loads `file` (e.g. "libtessaron-web.so") from lib/tessaron/ and looks up
// its entry point `entry`; nothing and `failure` set when the module, or a
// library it needs, cannot be loaded (a file cut short is found before the
// loader maps it) or lacks the entry. Says why on stderr. Any thread; a
// caller keeps its own answer.
void *loadModuleEntry(const char *file, const char *entry, std::optional<LibraryLoadFailure> &failure);

} // namespace tessaron::platform
