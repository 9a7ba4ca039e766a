// Runs the Word reader and the Markdown writer over arbitrary bytes. Inputs
// that are not ZIP archives are wrapped as word/document.xml of a minimal
// package so the body walk is reached too.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"

namespace {

void put16(std::string &s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string &s, unsigned long v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>(v >> 16));
}

std::string stored_zip(const std::string &name, std::string_view data) {
    std::string out;
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, data.size());
    put32(out, data.size());
    put16(out, static_cast<unsigned>(name.size()));
    put16(out, 0);
    out += name;
    out.append(data);
    std::size_t cd = out.size();
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, data.size());
    put32(out, data.size());
    put16(out, static_cast<unsigned>(name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, 0);
    out += name;
    std::size_t cd_size = out.size() - cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, cd_size);
    put32(out, cd);
    put16(out, 0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::string wrapped;
    if (size < 4 || bytes.substr(0, 2) != "PK") {
        wrapped = stored_zip("word/document.xml", bytes);
        bytes = wrapped;
    }
    auto doc = converter::formats::docx::parse(bytes);
    if (doc.ok()) (void)converter::render::markdown::document_to_markdown(doc.value());
    return 0;
}
