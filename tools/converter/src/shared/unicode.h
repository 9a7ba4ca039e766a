// UTF-8 and Unicode property helpers shared by the readers and the writer.
#pragma once

#include <string>
#include <string_view>

namespace converter::shared {

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string utf8_decode(std::string_view s);
void utf8_append(std::string &out, char32_t c);
std::string utf8_encode(std::u32string_view s);
// Re-encodes arbitrary bytes as valid UTF-8 (invalid sequences become U+FFFD).
std::string utf8_lossy(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Decodes the character at `pos` and advances `pos`; U+FFFD on invalid input.
char32_t utf8_next(std::string_view s, std::size_t &pos);

bool is_ws(char32_t c);    // Unicode White_Space
bool is_alpha(char32_t c); // Unicode Alphabetic
bool is_alnum(char32_t c); // Unicode Alphabetic or Numeric
bool is_ascii_punct(char32_t c);

std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);
bool is_blank(std::string_view s); // empty after trimming white space
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
std::size_t char_count(std::string_view s); // Unicode scalar values
// Full Unicode lower-case mapping of a UTF-8 text.
std::string unicode_lower(std::string_view s);

// Unsigned decimal with an optional leading "+", digits only, no overflow.
bool parse_unsigned(std::string_view s, unsigned long long &out);
// Signed decimal with optional sign, digits only, fits in 64 bits.
bool parse_signed(std::string_view s, long long &out);

// The text in double quotes with backslash escapes for quotes, backslashes and controls.
std::string debug_quote(std::string_view s);

} // namespace converter::shared
