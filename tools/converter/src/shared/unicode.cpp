#include "tools/converter/src/shared/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <vector>

namespace converter::shared {

char32_t utf8_next(std::string_view s, std::size_t &pos) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    std::size_t i = 1;
    for (; i < static_cast<std::size_t>(len); ++i) {
        if (pos + i >= s.size()) break;
        auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) break;
        c = (c << 6) | (b & 0x3F);
    }
    if (i < static_cast<std::size_t>(len)) {
        pos += i;
        return 0xFFFD;
    }
    pos += len;
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(utf8_next(s, pos));
    return out;
}

void utf8_append(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) utf8_append(out, c);
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        std::size_t start = pos;
        char32_t c = utf8_next(s, pos);
        if (c == 0xFFFD) {
            // A literal U+FFFD is valid: EF BF BD.
            if (!(pos - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF &&
                  static_cast<unsigned char>(s[start + 1]) == 0xBF && static_cast<unsigned char>(s[start + 2]) == 0xBD))
                return false;
        }
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    bool ascii = true;
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii || is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) utf8_append(out, utf8_next(s, pos));
    return out;
}

bool is_ws(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alpha(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alnum(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_ascii_punct(char32_t c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

namespace {
// Length of the white-space character starting at `pos`, or 0.
std::size_t ws_len_at(std::string_view s, std::size_t pos) {
    std::size_t p = pos;
    char32_t c = utf8_next(s, p);
    return is_ws(c) ? p - pos : 0;
}
} // namespace

std::string_view trim_ws_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t n = ws_len_at(s, pos);
        if (!n) break;
        pos += n;
    }
    return s.substr(pos);
}

std::string_view trim_ws_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t p = start;
        char32_t c = utf8_next(s, p);
        if (p != end || !is_ws(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) {
    return trim_ws_end(trim_ws_start(s));
}
bool is_blank(std::string_view s) {
    return trim_ws(s).empty();
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

std::string unicode_lower(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = utf8_next(s, pos);
        if (c < 0x80) {
            out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
            continue;
        }
        UChar src[2];
        int32_t srcLen = 0;
        U16_APPEND_UNSAFE(src, srcLen, static_cast<UChar32>(c));
        UChar dst[8];
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = u_strToLower(dst, 8, src, srcLen, "", &status);
        if (U_FAILURE(status) || n > 8) {
            utf8_append(out, c);
            continue;
        }
        for (int32_t i = 0; i < n;) {
            UChar32 cp;
            U16_NEXT(dst, i, n, cp);
            utf8_append(out, static_cast<char32_t>(cp));
        }
    }
    return out;
}

bool parse_unsigned(std::string_view s, unsigned long long &out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (~0ULL - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool parse_signed(std::string_view s, long long &out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (~0ULL - d) / 10) return false;
        v = v * 10 + d;
    }
    if (neg) {
        if (v > 9223372036854775808ULL) return false;
        out = v == 9223372036854775808ULL ? (-9223372036854775807LL - 1) : -static_cast<long long>(v);
    } else {
        if (v > 9223372036854775807ULL) return false;
        out = static_cast<long long>(v);
    }
    return true;
}

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = utf8_next(s, pos);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else
            utf8_append(out, c);
    }
    out += "\"";
    return out;
}

} // namespace converter::shared
