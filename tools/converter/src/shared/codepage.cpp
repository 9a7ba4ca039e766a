#include "tools/converter/src/shared/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <map>

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared::codepage {

namespace {

constexpr char16_t k1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const char *iconv_name(std::uint32_t cp) {
    switch (cp) {
    case 874:
        return "CP874";
    case 932:
        return "CP932";
    case 936:
        return "GBK";
    case 949:
        return "CP949";
    case 950:
        return "BIG5";
    case 1250:
        return "CP1250";
    case 1251:
        return "CP1251";
    case 1253:
        return "CP1253";
    case 1254:
        return "CP1254";
    case 1255:
        return "CP1255";
    case 1256:
        return "CP1256";
    case 1257:
        return "CP1257";
    case 1258:
        return "CP1258";
    case 437:
        return "CP437";
    case 850:
        return "CP850";
    case 852:
        return "CP852";
    case 866:
        return "CP866";
    case 10000:
        return "MACINTOSH";
    case 20866:
        return "KOI8-R";
    case 28591:
        return "ISO-8859-1";
    case 28592:
        return "ISO-8859-2";
    case 28595:
        return "ISO-8859-5";
    default:
        return nullptr;
    }
}

// One converter per code page, opened on first use and kept for the process (the
// converter runs one conversion on one thread):
// opening iconv is far dearer than converting the short runs RTF and BIFF hand over.
struct ConverterCache {
    std::map<std::string, iconv_t> open;
    ~ConverterCache() {
        for (auto &[name, cd] : open)
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

iconv_t converter_for(const char *name) {
    static ConverterCache cache;
    auto it = cache.open.find(name);
    if (it != cache.open.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", name);
    cache.open.emplace(name, cd);
    return cd;
}

} // namespace

std::string decode_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xA0)
            utf8_append(out, k1252[b - 0x80]);
        else
            utf8_append(out, b);
    }
    return out;
}

std::string from_utf16(const std::u16string &u) {
    std::string out;
    out.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        utf8_append(out, c);
    }
    return out;
}

static std::string decode_utf16(std::string_view b, bool le) {
    std::u16string u;
    u.reserve(b.size() / 2);
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        auto lo = static_cast<unsigned char>(b[le ? i : i + 1]), hi = static_cast<unsigned char>(b[le ? i + 1 : i]);
        u.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    std::string out = from_utf16(u);
    if (b.size() % 2) utf8_append(out, 0xFFFD);
    return out;
}

std::string decode_utf16le(std::string_view b) {
    return decode_utf16(b, true);
}
std::string decode_utf16be(std::string_view b) {
    return decode_utf16(b, false);
}

bool decode(std::uint32_t cp, std::string_view bytes, std::string &out) {
    if (cp == 1252) {
        out = decode_1252(bytes);
        return true;
    }
    if (cp == 1200) {
        out = decode_utf16le(bytes);
        return true;
    }
    if (cp == 65001) {
        out = utf8_lossy(bytes);
        return true;
    }
    const char *name = iconv_name(cp);
    if (!name) return false;
    iconv_t cd = converter_for(name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    result.reserve(bytes.size() * 2);
    char *in = const_cast<char *>(bytes.data());
    std::size_t in_left = bytes.size();
    char buf[4096];
    while (in_left > 0) {
        char *o = buf;
        std::size_t o_left = sizeof buf;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        result.append(buf, static_cast<std::size_t>(o - buf));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Invalid or incomplete sequence: one replacement character per bad byte.
            utf8_append(result, 0xFFFD);
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    out = std::move(result);
    return true;
}

} // namespace converter::shared::codepage
