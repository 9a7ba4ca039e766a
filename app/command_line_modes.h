#pragma once

// The command-line modes the entry point runs without any window (a PDF
// worker, a check, the version, the help), known to the launcher too so that
// it prepares nothing for windows they never open. Plain C++: the launcher
// links no Qt.

#include <cstring>

namespace tessaron {

inline constexpr const char *kWindowlessModes[] = {"--pdf-worker", "--verify-analytics-configuration",
                                                   "--verify-localization-resources", "--version", "--help"};

inline bool startsWindowlessMode(int argc, char **argv) {
    if (argc < 2) return false;
    for (const char *mode : kWindowlessModes)
        if (std::strcmp(argv[1], mode) == 0) return true;
    return false;
}

} // namespace tessaron
