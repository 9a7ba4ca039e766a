// Parses arbitrary bytes as one XML part and queries the tree.
#include <cstdint>
#include <string_view>

#include "tools/converter/src/package/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    auto tree = converter::package::parse_xml(bytes);
    if (tree.ok()) {
        (void)tree->text();
        (void)tree->descendants(converter::package::ns::W, "p");
    }
    return 0;
}
