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

qint64 integral(double v, const QString &key) {
    if (!std::isfinite(v) || std::floor(v) != v || std::fabs(v) > 9007199254740992.0)
        throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" is not an integer").arg(key));
    return static_cast<qint64>(v);
}

} // namespace

double toReferenceSeconds(const QDateTime &date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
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
    return integral(fetch(o, key, QJsonValue::Double, "a number").toDouble(), key);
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
    const double v = requireDouble(o, key);
    if (!std::isfinite(v)) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" is not a date").arg(key));
    return fromReferenceSeconds(v);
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
    return v ? std::optional<qint64>(integral(v->toDouble(), key)) : std::nullopt;
}
std::optional<bool> optionalBool(const QJsonObject &o, const QString &key) {
    auto v = fetchOptional(o, key, QJsonValue::Bool, "a boolean");
    return v ? std::optional<bool>(v->toBool()) : std::nullopt;
}
std::optional<QDateTime> optionalReferenceDate(const QJsonObject &o, const QString &key) {
    auto v = optionalDouble(o, key);
    if (!v) return std::nullopt;
    if (!std::isfinite(*v)) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" is not a date").arg(key));
    return fromReferenceSeconds(*v);
}

} // namespace tessaron::core
