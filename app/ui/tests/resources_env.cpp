// Resources of the build's runtime layout (fonts, string tables) for the tests.
#include <QByteArray>

namespace {
const bool kResources = [] {
    qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    return true;
}();
} // namespace
