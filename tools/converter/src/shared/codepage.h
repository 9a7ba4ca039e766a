// Byte strings of legacy formats to UTF-8: Windows code pages (iconv) and
// UTF-16, malformed sequences becoming U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace converter::shared::codepage {

// windows-1252 as the WHATWG decoder reads it (0x81, 0x8D, 0x8F, 0x90, 0x9D pass through).
std::string decode_1252(std::string_view bytes);
std::string decode_utf16le(std::string_view bytes);
std::string decode_utf16be(std::string_view bytes);
// UTF-16 code units to UTF-8, unpaired surrogates becoming U+FFFD.
std::string from_utf16(const std::u16string &units);
// A Windows code page number (874, 932, 936, 949, 950, 1250-1258, 10000 ...).
// Returns false when the code page has no decoder here; `out` is then untouched.
bool decode(std::uint32_t code_page, std::string_view bytes, std::string &out);

} // namespace converter::shared::codepage
