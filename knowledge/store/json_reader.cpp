#include "knowledge/store/json_reader.h"

#include "core/json_coding.h"

#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tessaron {

void JsonReader::fail(const char *what) const {
    throw core::JsonError(core::JsonError::Malformed,
                          QStringLiteral("%1 at byte %2").arg(QLatin1String(what)).arg(qint64(end_ - p_)));
}

void JsonReader::skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

JsonReader::Type JsonReader::peek() {
    skipSpace();
    if (p_ >= end_) fail("unexpected end");
    switch (*p_) {
    case 'n':
        return Type::Null;
    case 't':
    case 'f':
        return Type::Bool;
    case '"':
        return Type::String;
    case '[':
        return Type::Array;
    case '{':
        return Type::Object;
    default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Type::Number;
        fail("unexpected character");
    }
}

void JsonReader::beginObject() {
    if (peek() != Type::Object) fail("object expected");
    if (++depth_ > 256) fail("nested too deeply");
    ++p_;
    first_ = true;
}

bool JsonReader::nextKey(QByteArrayView &key) {
    skipSpace();
    if (p_ >= end_) fail("unexpected end");
    if (*p_ == '}') {
        ++p_;
        --depth_;
        first_ = false;
        return false;
    }
    if (!first_) {
        if (*p_ != ',') fail("comma expected");
        ++p_;
        skipSpace();
    }
    first_ = false;
    if (p_ >= end_ || *p_ != '"') fail("key expected");
    // Keys of the stored records are plain ASCII; an escaped key is read in full.
    const char *start = p_ + 1;
    const char *q = start;
    while (q < end_ && *q != '"' && *q != '\\') ++q;
    if (q < end_ && *q == '"') {
        key = QByteArrayView(start, q - start);
        p_ = q + 1;
    } else {
        thread_local QByteArray escaped;
        escaped = string().toUtf8();
        key = escaped;
    }
    skipSpace();
    if (p_ >= end_ || *p_ != ':') fail("colon expected");
    ++p_;
    return true;
}

void JsonReader::beginArray() {
    if (peek() != Type::Array) fail("array expected");
    if (++depth_ > 256) fail("nested too deeply");
    ++p_;
    first_ = true;
}

bool JsonReader::nextElement() {
    skipSpace();
    if (p_ >= end_) fail("unexpected end");
    if (*p_ == ']') {
        ++p_;
        --depth_;
        first_ = false;
        return false;
    }
    if (!first_) {
        if (*p_ != ',') fail("comma expected");
        ++p_;
    }
    first_ = false;
    return true;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

QString JsonReader::string() {
    if (peek() != Type::String) fail("string expected");
    const char *start = ++p_;
    bool ascii = true;
    const char *q = start;
    while (q < end_ && *q != '"' && *q != '\\') {
        const auto c = static_cast<unsigned char>(*q);
        if (c < 0x20) fail("control character in string");
        ascii = ascii && c < 0x80;
        ++q;
    }
    if (q >= end_) fail("unterminated string");
    QString out;
    const auto appendRaw = [&](const char *from, const char *to) {
        if (from == to) return;
        bool plain = ascii;
        if (!plain) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            out += decoder(QByteArrayView(from, to - from));
            if (decoder.hasError()) fail("invalid UTF-8");
        } else {
            out += QLatin1String(from, to - from);
        }
    };
    if (*q == '"') {
        appendRaw(start, q);
        p_ = q + 1;
        return out;
    }
    // With escapes: runs of plain bytes between them.
    const char *run = start;
    p_ = q;
    for (;;) {
        if (p_ >= end_) fail("unterminated string");
        const char c = *p_;
        if (c == '"') {
            ascii = false;
            appendRaw(run, p_);
            ++p_;
            return out;
        }
        if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
        if (c != '\\') {
            ++p_;
            continue;
        }
        ascii = false;
        appendRaw(run, p_);
        if (++p_ >= end_) fail("unterminated escape");
        switch (*p_++) {
        case '"':
            out += QLatin1Char('"');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        case '/':
            out += QLatin1Char('/');
            break;
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u': {
            const auto unit = [&]() -> char16_t {
                if (end_ - p_ < 4) fail("short unicode escape");
                int v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hexValue(p_[i]);
                    if (h < 0) fail("bad unicode escape");
                    v = v * 16 + h;
                }
                p_ += 4;
                return char16_t(v);
            };
            const char16_t u = unit();
            if (QChar::isHighSurrogate(u)) {
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("lone surrogate");
                p_ += 2;
                const char16_t low = unit();
                if (!QChar::isLowSurrogate(low)) fail("lone surrogate");
                out += QChar(u);
                out += QChar(low);
            } else if (QChar::isLowSurrogate(u)) {
                fail("lone surrogate");
            } else {
                out += QChar(u);
            }
            break;
        }
        default:
            fail("bad escape");
        }
        run = p_;
    }
}

QUuid JsonReader::uuid() {
    if (peek() != Type::String) fail("string expected");
    if (end_ - p_ >= 38 && p_[37] == '"') {
        // Fixed places of the 32 digits; one table look-up each, checked once
        // at the end, as this runs for every item and event of a workspace.
        static constexpr unsigned char digitAt[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                                      19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
        static constexpr auto table = [] {
            std::array<unsigned char, 256> t{};
            for (auto &v : t) v = 0x10;
            for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<unsigned char>(c);
            for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<unsigned char>(10 + c);
            return t;
        }();
        const auto *q = reinterpret_cast<const unsigned char *>(p_ + 1);
        uchar bytes[16];
        unsigned bad = 0;
        for (int i = 0; i < 16; ++i) {
            const unsigned hi = table[q[digitAt[2 * i]]];
            const unsigned lo = table[q[digitAt[2 * i + 1]]];
            bad |= hi | lo;
            bytes[i] = uchar(hi << 4 | (lo & 0xf));
        }
        const bool dashes = q[8] == '-' && q[13] == '-' && q[18] == '-' && q[23] == '-';
        if (!(bad & 0x10) && dashes) {
            p_ += 38;
            return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
        }
    }
    string(); // a malformed string fails here, a well-formed one is no UUID
    throw core::JsonError(core::JsonError::BadValue, QStringLiteral("not a UUID"));
}

double JsonReader::number() {
    if (peek() != Type::Number) fail("number expected");
    const char *start = p_;
    const char *q = p_;
    if (*q == '-') ++q;
    if (q >= end_) fail("bad number");
    if (*q == '0') {
        ++q;
    } else if (*q >= '1' && *q <= '9') {
        while (q < end_ && *q >= '0' && *q <= '9') ++q;
    } else {
        fail("bad number");
    }
    if (q < end_ && *q == '.') {
        ++q;
        if (q >= end_ || *q < '0' || *q > '9') fail("bad number");
        while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end_ && (*q == '+' || *q == '-')) ++q;
        if (q >= end_ || *q < '0' || *q > '9') fail("bad number");
        while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    double value = 0;
    const auto result = std::from_chars(start, q, value);
    if (result.ec != std::errc() || !std::isfinite(value)) fail("number out of range");
    p_ = q;
    return value;
}

qint64 JsonReader::integer() {
    const double v = number();
    if (std::floor(v) != v || std::fabs(v) > 9007199254740992.0)
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("number is not an integer"));
    return static_cast<qint64>(v);
}

bool JsonReader::boolean() {
    if (peek() != Type::Bool) fail("boolean expected");
    if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
        p_ += 4;
        return true;
    }
    if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
        p_ += 5;
        return false;
    }
    fail("bad literal");
}

bool JsonReader::null() {
    if (peek() != Type::Null) return false;
    if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) fail("bad literal");
    p_ += 4;
    return true;
}

void JsonReader::skipValue() {
    switch (peek()) {
    case Type::Null:
        null();
        break;
    case Type::Bool:
        boolean();
        break;
    case Type::Number:
        number();
        break;
    case Type::String:
        string();
        break;
    case Type::Array:
        beginArray();
        while (nextElement()) skipValue();
        break;
    case Type::Object: {
        beginObject();
        QByteArrayView key;
        while (nextKey(key)) skipValue();
        break;
    }
    }
}

void JsonReader::finish() {
    skipSpace();
    if (p_ != end_) fail("text after the value");
}

} // namespace tessaron
