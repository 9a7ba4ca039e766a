#include "core/json_coding.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

namespace tessaron::core {
namespace {

const QDateTime &referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

QJsonValue fetch(const QJsonObject &o, const QString &key, QJsonValue::Type type, const char *typeName) {
    const auto it = o.constFind(key);
    if (it == o.constEnd()) throw JsonError(JsonError::MissingKey, QStringLiteral("missing key \"%1\"").arg(key));
    const QJsonValue value = *it;
    if (value.type() != type)
        throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" is not %2").arg(key, QLatin1String(typeName)));
    return value;
}

std::optional<QJsonValue> fetchOptional(const QJsonObject &o, const QString &key, QJsonValue::Type type,
                                        const char *typeName) {
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull()) return std::nullopt;
    if (it->type() != type)
        throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" is not %2").arg(key, QLatin1String(typeName)));
    return *it;
}

qint64 integral(const QJsonValue &v, const QString &key) {
    const auto integer = integerFromJson(v);
    if (!integer) throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" is not an integer").arg(key));
    return *integer;
}

// Years 1 to 9999, the range dates are read and written in.
constexpr double kEarliestReferenceSeconds = -63113904000.0; // 0001-01-01T00:00:00Z
constexpr double kLatestReferenceSeconds = 252423993600.0;   // 10000-01-01T00:00:00Z

QDateTime referenceDateValue(double seconds, const QString &key) {
    const QDateTime date = fromReferenceSeconds(seconds);
    if (!date.isValid()) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" is not a date").arg(key));
    return date;
}

} // namespace

double toReferenceSeconds(const QDateTime &date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < kEarliestReferenceSeconds || seconds >= kLatestReferenceSeconds) return {};
    return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

std::optional<qint64> integerFromJson(const QJsonValue &value) {
    if (!value.isDouble()) return std::nullopt;
    // Integers written as integers come back exactly; other numbers only
    // when they are whole and exact as doubles.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double d = value.toDouble();
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > kExactLimit) return std::nullopt;
    return static_cast<qint64>(d);
}

QString toIso8601(const QDateTime &date) {
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> fromIso8601(const QString &text) {
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid()) d = QDateTime::fromString(text, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d.toUTC();
}

QString uuidString(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text) {
    if (text.size() != 36) return std::nullopt;
    QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

QJsonObject parseObject(const QByteArray &data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonError(JsonError::Malformed, QStringLiteral("invalid JSON: %1").arg(error.errorString()));
    if (!doc.isObject()) throw JsonError(JsonError::Malformed, QStringLiteral("invalid JSON: not an object"));
    return doc.object();
}

QByteArray encodeObject(const QJsonObject &object, bool compact) {
    return QJsonDocument(object).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
}

QString requireString(const QJsonObject &o, const QString &key) {
    return fetch(o, key, QJsonValue::String, "a string").toString();
}
double requireDouble(const QJsonObject &o, const QString &key) {
    return fetch(o, key, QJsonValue::Double, "a number").toDouble();
}
qint64 requireInteger(const QJsonObject &o, const QString &key) {
    return integral(fetch(o, key, QJsonValue::Double, "a number"), key);
}
bool requireBool(const QJsonObject &o, const QString &key) {
    return fetch(o, key, QJsonValue::Bool, "a boolean").toBool();
}
QJsonObject requireObject(const QJsonObject &o, const QString &key) {
    return fetch(o, key, QJsonValue::Object, "an object").toObject();
}
QJsonArray requireArray(const QJsonObject &o, const QString &key) {
    return fetch(o, key, QJsonValue::Array, "an array").toArray();
}
QDateTime requireReferenceDate(const QJsonObject &o, const QString &key) {
    return referenceDateValue(requireDouble(o, key), key);
}
QUuid requireUuid(const QJsonObject &o, const QString &key) {
    auto id = parseUuid(requireString(o, key));
    if (!id) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" is not a UUID").arg(key));
    return *id;
}

std::optional<QString> optionalString(const QJsonObject &o, const QString &key) {
    auto v = fetchOptional(o, key, QJsonValue::String, "a string");
    return v ? std::optional<QString>(v->toString()) : std::nullopt;
}
std::optional<double> optionalDouble(const QJsonObject &o, const QString &key) {
    auto v = fetchOptional(o, key, QJsonValue::Double, "a number");
    return v ? std::optional<double>(v->toDouble()) : std::nullopt;
}
std::optional<qint64> optionalInteger(const QJsonObject &o, const QString &key) {
    auto v = fetchOptional(o, key, QJsonValue::Double, "a number");
    return v ? std::optional<qint64>(integral(*v, key)) : std::nullopt;
}
std::optional<bool> optionalBool(const QJsonObject &o, const QString &key) {
    auto v = fetchOptional(o, key, QJsonValue::Bool, "a boolean");
    return v ? std::optional<bool>(v->toBool()) : std::nullopt;
}
std::optional<QDateTime> optionalReferenceDate(const QJsonObject &o, const QString &key) {
    auto v = optionalDouble(o, key);
    if (!v) return std::nullopt;
    return referenceDateValue(*v, key);
}

} // namespace tessaron::core
