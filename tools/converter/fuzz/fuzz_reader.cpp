// libFuzzer entry for one format reader, chosen at build time by FUZZ_READER
// (pptx, sheet, csv, odf, epub, rtf, doc, ppt).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    auto result = converter::formats::FUZZ_READER::parse(bytes);
    // The writer walks whatever the reader built, so it is fuzzed with it.
    if (result.ok()) (void)converter::render::markdown::document_to_markdown(result.value());
    return 0;
}
