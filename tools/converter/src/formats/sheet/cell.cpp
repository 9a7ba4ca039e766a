// Cell values to display text: built-in format ids, dates in both date
// systems, and the General number form.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/shared/text.h"

namespace converter::formats::sheet {

namespace {

const char *builtin_code(std::uint32_t id) {
    switch (id) {
    case 1:
        return "0";
    case 2:
        return "0.00";
    case 3:
        return "#,##0";
    case 4:
        return "#,##0.00";
    case 9:
        return "0%";
    case 10:
        return "0.00%";
    case 11:
        return "0.00E+00";
    case 12:
        return "# ?/?";
    case 13:
        return "# ?\?/?\?";
    case 14:
        return "mm-dd-yy";
    case 15:
        return "d-mmm-yy";
    case 16:
        return "d-mmm";
    case 17:
        return "mmm-yy";
    case 18:
        return "h:mm AM/PM";
    case 19:
        return "h:mm:ss AM/PM";
    case 20:
        return "h:mm";
    case 21:
        return "h:mm:ss";
    case 22:
        return "m/d/yy h:mm";
    case 37:
        return "#,##0 ;(#,##0)";
    case 38:
        return "#,##0 ;[Red](#,##0)";
    case 39:
        return "#,##0.00;(#,##0.00)";
    case 40:
        return "#,##0.00;[Red](#,##0.00)";
    case 45:
        return "mm:ss";
    case 46:
        return "[h]:mm:ss";
    case 47:
        return "mmss.0";
    case 48:
        return "##0.0E+0";
    case 49:
        return "@";
    default:
        return nullptr;
    }
}

std::uint64_t to_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return ~0ULL;
    return static_cast<std::uint64_t>(v);
}

std::string two(std::uint64_t v) {
    if (v < 100) return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    char b[24];
    std::snprintf(b, sizeof b, "%02llu", static_cast<unsigned long long>(v));
    return b;
}

std::string hms(std::uint64_t secs) {
    return two(secs / 3600) + ":" + two(secs % 3600 / 60) + ":" + two(secs % 60);
}

// Proleptic Gregorian civil date of a day count since 1970-01-01.
void civil(long long z, long long &y, unsigned &m, unsigned &d) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::string render_date(const numfmt::Formatted &f, bool date1904, double value) {
    if (f.elapsed) {
        std::uint64_t total = to_count(std::round(std::fabs(value) * 86400));
        return std::string(value < 0 ? "-" : "") + std::to_string(total / 3600) + ":" + two(total % 3600 / 60) + ":" +
               two(total % 60);
    }
    if (!f.has_date) {
        std::uint64_t secs = to_count(std::round(std::fabs(value - std::trunc(value)) * 86400)) % 86400;
        return hms(secs);
    }
    if (std::fabs(value) < 1) return f.has_time ? format_time_of_day(value) : format_float(value);
    if (value < 0 || value >= 2958466) return format_float(value);
    double whole = std::trunc(value);
    std::uint64_t secs = to_count(std::round((value - whole) * 86400));
    long long carry = 0;
    if (secs >= 86400) {
        carry = 1;
        secs = 0;
    }
    long long days;
    if (date1904) {
        days = static_cast<long long>(whole) + carry - 24107;
    } else {
        if (whole == 60) return format_float(value);
        long long d = static_cast<long long>(whole) + carry;
        if (d >= 60) d -= 1;
        days = d - 25568;
    }
    long long y;
    unsigned m, d;
    civil(days, y, m, d);
    if (y < 1 || y > 9999) return format_float(value);
    // y is 1-9999 here, m and d two digits at most.
    const auto yy = static_cast<unsigned>(y);
    std::string out = {static_cast<char>('0' + yy / 1000),
                       static_cast<char>('0' + yy / 100 % 10),
                       static_cast<char>('0' + yy / 10 % 10),
                       static_cast<char>('0' + yy % 10),
                       '-',
                       static_cast<char>('0' + m / 10),
                       static_cast<char>('0' + m % 10),
                       '-',
                       static_cast<char>('0' + d / 10),
                       static_cast<char>('0' + d % 10)};
    if (f.has_time && secs != 0) out.append(" ").append(hms(secs));
    return out;
}

} // namespace

std::string format_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char out[400];
    char fifteen[15];
    long exponent = 0;
    if (numfmt::significant15(v, fifteen, exponent)) {
        // Rounding to 15 digits gives v back: its fixed form as it is.
        auto res = std::to_chars(out, out + sizeof out, v, std::chars_format::fixed);
        return std::string(out, res.ptr);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", v);
    char *end = nullptr;
    double r = std::strtod(buf, &end);
    if (end == buf || !std::isfinite(r)) r = v;
    auto res = std::to_chars(out, out + sizeof out, r, std::chars_format::fixed);
    std::string s(out, res.ptr);
    if (s == "-0") s = "-0";
    return s;
}

std::string format_time_of_day(double v) {
    std::uint64_t secs = to_count(std::round(std::fabs(v) * 86400)) % 86400;
    return hms(secs);
}

const CellFormat &Styles::at(std::size_t index) const {
    static const CellFormat general;
    return index < cell_formats.size() ? cell_formats[index] : general;
}

namespace xlsx {

std::shared_ptr<const numfmt::NumberFormat> resolve_format(std::uint32_t id,
                                                           const std::map<std::uint32_t, std::string> &custom) {
    std::string code;
    auto it = custom.find(id);
    if (it != custom.end()) {
        code = it->second;
    } else {
        if (id == 0) return nullptr;
        const char *b = builtin_code(id);
        if (!b) return nullptr;
        code = b;
    }
    auto f = numfmt::NumberFormat::parse(code);
    if (!f) return nullptr;
    return std::make_shared<const numfmt::NumberFormat>(std::move(*f));
}

namespace {
// clean_text, which leaves printable ASCII as it is.
std::string cleaned(std::string text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return shared::clean_text(text);
    return text;
}
} // namespace

std::string render_number(const CellFormat &format, bool date1904, double value) {
    std::string out;
    if (!format.number_format) {
        out = format_float(value);
    } else {
        auto f = format.number_format->format_number(value);
        switch (f.kind) {
        case numfmt::Formatted::Kind::General:
            out = f.prefix + format_float(f.value) + f.suffix;
            break;
        case numfmt::Formatted::Kind::Text:
            out = std::move(f.text);
            break;
        case numfmt::Formatted::Kind::DateTime:
            out = render_date(f, date1904, value);
            break;
        }
    }
    return cleaned(std::move(out));
}

std::string format_as_text(const CellFormat &format, std::string_view text) {
    if (format.number_format) {
        auto t = format.number_format->format_text(text);
        if (t) return shared::clean_text(*t);
    }
    return std::string(text);
}

} // namespace xlsx

} // namespace converter::formats::sheet
