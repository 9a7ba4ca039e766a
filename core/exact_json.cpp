#include "core/exact_json.h"

#include "core/json_coding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tessaron::core {
namespace {

void writeString(QByteArray &out, const QString &text, bool escapeSlashes) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '/':
            if (escapeSlashes) out.append('\\');
            out.append('/');
            break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// Members in code-point order: UTF-16 order differs from code-point order only
// where a surrogate pair meets a character from U+E000 to U+FFFF.
bool codePointLess(const QString &a, const QString &b) {
    const auto rank = [](char16_t u) -> int { return u >= 0xE000 ? u - 0x800 : u >= 0xD800 ? u + 0x2000 : u; };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x != y) return rank(x) < rank(y);
    }
    return a.size() < b.size();
}

} // namespace

QByteArray exactJsonNumber(double value) {
    if (!std::isfinite(value)) throw JsonError(JsonError::BadValue, QStringLiteral("number is not finite"));
    QByteArray out;
    if (std::signbit(value)) out.append('-');
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        out.append('0');
        return out;
    }
    // Shortest round-trip digits, then laid out the way the platform encoder does.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits.push_back(text[i]);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str()); // value = d.ddd * 10^exponent
    const int count = static_cast<int>(digits.size());

    if (exponent < -4 || magnitude > 18014398509481984.0 /* 2^54 */) {
        out.append(digits[0]);
        if (count > 1) {
            out.append('.');
            out.append(digits.data() + 1, count - 1);
        }
        out.append(exponent < 0 ? "e-" : "e+");
        const int absExponent = std::abs(exponent);
        if (absExponent < 10) out.append('0');
        out.append(QByteArray::number(absExponent));
    } else if (exponent >= 0) {
        const int integerDigits = exponent + 1;
        if (count <= integerDigits) {
            out.append(digits.data(), count);
            out.append(QByteArray(integerDigits - count, '0'));
        } else {
            out.append(digits.data(), integerDigits);
            out.append('.');
            out.append(digits.data() + integerDigits, count - integerDigits);
        }
    } else {
        out.append("0.");
        out.append(QByteArray(-exponent - 1, '0'));
        out.append(digits.data(), count);
    }
    return out;
}

ExactJson ExactJson::array(std::vector<ExactJson> items) {
    ExactJson v;
    v.value_ = std::make_shared<std::vector<ExactJson>>(std::move(items));
    return v;
}

ExactJson ExactJson::object(std::vector<Member> members) {
    ExactJson v;
    v.value_ = std::make_shared<std::vector<Member>>(std::move(members));
    return v;
}

ExactJson ExactJson::fromQt(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return ExactJson(value.toBool());
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0)
            return ExactJson(static_cast<qint64>(d));
        return ExactJson(d);
    }
    case QJsonValue::String:
        return ExactJson(value.toString());
    case QJsonValue::Array: {
        std::vector<ExactJson> items;
        for (const auto &item : value.toArray()) items.push_back(fromQt(item));
        return array(std::move(items));
    }
    case QJsonValue::Object: {
        std::vector<Member> members;
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) members.emplace_back(it.key(), fromQt(it.value()));
        return object(std::move(members));
    }
    default:
        return ExactJson();
    }
}

std::vector<ExactJson> &ExactJson::mutableItems() {
    auto *items = std::get_if<Items>(&value_);
    if (!items) throw JsonError(JsonError::WrongType, QStringLiteral("not an array"));
    if (items->use_count() > 1) *items = std::make_shared<std::vector<ExactJson>>(**items);
    return **items;
}

std::vector<ExactJson::Member> &ExactJson::mutableMembers() {
    auto *members = std::get_if<Members>(&value_);
    if (!members) throw JsonError(JsonError::WrongType, QStringLiteral("not an object"));
    if (members->use_count() > 1) *members = std::make_shared<std::vector<Member>>(**members);
    return **members;
}

ExactJson &ExactJson::append(ExactJson item) {
    mutableItems().push_back(std::move(item));
    return *this;
}

ExactJson &ExactJson::insert(const QString &key, ExactJson item) {
    mutableMembers().emplace_back(key, std::move(item));
    return *this;
}

ExactJson &ExactJson::set(const QString &key, ExactJson item) {
    auto &members = mutableMembers();
    for (auto &m : members)
        if (m.first == key) {
            m.second = std::move(item);
            return *this;
        }
    members.emplace_back(key, std::move(item));
    return *this;
}

const std::vector<ExactJson> &ExactJson::items() const {
    static const std::vector<ExactJson> none;
    const auto *items = std::get_if<Items>(&value_);
    return items ? **items : none;
}

const std::vector<ExactJson::Member> &ExactJson::members() const {
    static const std::vector<Member> none;
    const auto *members = std::get_if<Members>(&value_);
    return members ? **members : none;
}

bool ExactJson::toBool() const {
    const auto *b = std::get_if<bool>(&value_);
    return b && *b;
}

qint64 ExactJson::toInteger() const {
    if (const auto *i = std::get_if<qint64>(&value_)) return *i;
    if (const auto *d = std::get_if<double>(&value_)) return static_cast<qint64>(*d);
    return 0;
}

double ExactJson::toDouble() const {
    if (const auto *d = std::get_if<double>(&value_)) return *d;
    if (const auto *i = std::get_if<qint64>(&value_)) return static_cast<double>(*i);
    return 0;
}

QString ExactJson::toString() const {
    const auto *s = std::get_if<QString>(&value_);
    return s ? *s : QString();
}

namespace {

void write(QByteArray &out, const ExactJson &v, const ExactJsonOptions &options) {
    switch (v.type()) {
    case ExactJson::Type::Null:
        out.append("null");
        break;
    case ExactJson::Type::Bool:
        out.append(v.toBool() ? "true" : "false");
        break;
    case ExactJson::Type::Integer:
        out.append(QByteArray::number(v.toInteger()));
        break;
    case ExactJson::Type::Double:
        out.append(exactJsonNumber(v.toDouble()));
        break;
    case ExactJson::Type::String:
        writeString(out, v.toString(), options.escapeSlashes);
        break;
    case ExactJson::Type::Array: {
        out.append('[');
        bool first = true;
        for (const auto &item : v.items()) {
            if (!first) out.append(',');
            first = false;
            write(out, item, options);
        }
        out.append(']');
        break;
    }
    case ExactJson::Type::Object: {
        std::vector<const ExactJson::Member *> order;
        order.reserve(v.members().size());
        for (const auto &m : v.members()) order.push_back(&m);
        if (options.sortKeys)
            std::stable_sort(order.begin(), order.end(),
                             [](const auto *a, const auto *b) { return codePointLess(a->first, b->first); });
        out.append('{');
        bool first = true;
        for (const auto *m : order) {
            if (!first) out.append(',');
            first = false;
            writeString(out, m->first, options.escapeSlashes);
            out.append(':');
            write(out, m->second, options);
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

void appendExactJsonString(QByteArray &out, const QString &text, bool escapeSlashes) {
    writeString(out, text, escapeSlashes);
}

QByteArray writeExactJson(const ExactJson &value, const ExactJsonOptions &options) {
    QByteArray out;
    write(out, value, options);
    return out;
}

} // namespace tessaron::core
