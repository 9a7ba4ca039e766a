// Resources of the build's runtime layout (fonts, string tables) for the
// tests, and no X display: these tests run offscreen and must never grab keys
// on the display of the person running them.
#include <QByteArray>

namespace {
const bool kEnvironment = [] {
    qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    qunsetenv("DISPLAY");
    return true;
}();
} // namespace
