// Opens arbitrary bytes as a package and reads every part.
#include <cstdint>
#include <string_view>

#include "tools/converter/src/package/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    auto pkg = converter::package::Package::open(bytes);
    if (!pkg.ok()) {
        (void)converter::package::probe_ole(bytes);
        return 0;
    }
    std::vector<std::string> names;
    for (const auto &e : pkg->entries()) names.push_back(e.name);
    for (const auto &n : names) (void)pkg->part(n);
    return 0;
}
