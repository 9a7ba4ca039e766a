#pragma once

// The command-line flags a running copy is handed, with the name it is
// handed (letters only): actions as their hotkeys run them, and pages of the
// workspace. Plain C++, read by the launcher before any library is loaded.

namespace tessaron {

struct CommandLineName {
    const char *flag;
    const char *name;
};

// Names as the actions' stored raw values.
inline constexpr CommandLineName kActionFlags[] = {
    {"--quick-search", "quickSearch"},
    {"--workspace", "workspace"},
    {"--capture", "capture"},
    {"--capture-ocr", "ocr"},
    {"--paste-image", "pasteImage"},
    {"--restore-pin", "restorePin"},
    {"--library", "gallery"},
    {"--show-pins", "showPins"},
    {"--toggle-pins", "togglePins"},
    {"--record", "record"},
    {"--pause-recording", "pauseRecording"},
};

inline constexpr CommandLineName kPageFlags[] = {
    {"--settings", "settings"},
    {"--knowledge", "knowledge"},
    {"--videos", "videos"},
};

} // namespace tessaron
