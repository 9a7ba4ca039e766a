#include "tools/converter/src/shared/text.h"

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared {

std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto b = static_cast<unsigned char>(text[pos]);
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        char32_t c = utf8_next(text, pos);
        if (c == '\t')
            out.push_back('\t');
        else if (c == '\n')
            out.push_back(' ');
        else if (c == '\r') {
            out.push_back(' ');
            if (pos < text.size() && text[pos] == '\n') ++pos;
        } else if (c == 0xA0)
            out.push_back(' ');
        else if (c == 0xAD || c == 0x200B || c == 0xFEFF)
            continue;
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        else
            utf8_append(out, c);
    }
    return out;
}

std::string collapse_ws(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    bool in_ws = false;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = utf8_next(text, pos);
        if (is_ws(c)) {
            if (!in_ws) out.push_back(' ');
            in_ws = true;
        } else {
            in_ws = false;
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

bool is_absolute_uri(std::string_view reference) {
    std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!alpha(reference[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = reference[i];
        if (!(alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    if (colon == 1 && reference.size() > 2 && (reference[2] == '/' || reference[2] == '\\')) return false;
    return true;
}

} // namespace converter::shared
