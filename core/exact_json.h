#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

class QJsonValue;

namespace tessaron::core {

// A JSON value written byte for byte as the stored forms expect: objects keep
// the order in which keys were added (or are sorted by code point on request),
// integers and doubles stay apart. Used where bytes are hashed or compared
// (fingerprints, content-addressed names, stored documents other programs read).
class ExactJson {
  public:
    using Member = std::pair<QString, ExactJson>;
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };

    ExactJson() = default; // null
    ExactJson(std::nullptr_t) {}
    ExactJson(bool b) : value_(b) {}
    ExactJson(int i) : value_(qint64(i)) {}
    ExactJson(qint64 i) : value_(i) {}
    ExactJson(double d) : value_(d) {}
    ExactJson(const QString &s) : value_(s) {}
    ExactJson(const char *utf8) : value_(QString::fromUtf8(utf8)) {}

    static ExactJson array(std::vector<ExactJson> items = {});
    static ExactJson object(std::vector<Member> members = {});
    // From a Qt value: objects in QJsonObject's order, a number that holds an
    // integer in the exact double range becomes an integer.
    static ExactJson fromQt(const QJsonValue &value);

    Type type() const { return static_cast<Type>(value_.index()); }

    // Arrays: append. Objects: append a member (no check for duplicates; use
    // set() to replace an existing key in place).
    ExactJson &append(ExactJson item);
    ExactJson &insert(const QString &key, ExactJson item);
    ExactJson &set(const QString &key, ExactJson item);

    bool toBool() const;
    qint64 toInteger() const;
    double toDouble() const; // an integer converted
    QString toString() const;
    const std::vector<ExactJson> &items() const;
    const std::vector<Member> &members() const;

  private:
    using Items = std::shared_ptr<std::vector<ExactJson>>;
    using Members = std::shared_ptr<std::vector<Member>>;
    std::vector<ExactJson> &mutableItems();
    std::vector<Member> &mutableMembers();
    std::variant<std::monostate, bool, qint64, double, QString, Items, Members> value_;
};

struct ExactJsonOptions {
    bool sortKeys = false;     // keys by Unicode code point instead of insertion order
    bool escapeSlashes = true; // "/" as "\/", as the platform encoder writes by default
};

// Compact JSON text (no whitespace). Strings: '"' and '\' escaped, \b \f \n \r
// \t, other control characters as \u00xx (lower-case hex), everything else
// as UTF-8. Integers in decimal; doubles in their shortest round-trip digits,
// plain decimal from 1e-4 up to 2^54 (an integral value without ".0"), above
// and below that as "1e-05" / "1.5e+20". Throws JsonError(BadValue) for NaN or
// an infinity.
QByteArray writeExactJson(const ExactJson &value, const ExactJsonOptions &options = {});

// The pieces alone, as writeExactJson writes them, for writers that stream
// large documents without building a value tree.
QByteArray exactJsonNumber(double value);
void appendExactJsonString(QByteArray &out, const QString &text, bool escapeSlashes = true);

} // namespace tessaron::core
