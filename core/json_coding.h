#pragma once

#include "core/error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <optional>

namespace tessaron::core {

class JsonError : public Error {
  public:
    enum Reason { Malformed = 1, MissingKey = 2, WrongType = 3, BadValue = 4 };
    JsonError(Reason reason, QString message) : Error(QStringLiteral("json"), reason, std::move(message)) {}
};

// Seconds since 2001-01-01 00:00:00 UTC, with fraction (the stored date form).
// A number outside the years 1 to 9999 (or not finite) gives an invalid date.
double toReferenceSeconds(const QDateTime &date);
QDateTime fromReferenceSeconds(double seconds);

// A JSON number as a 64-bit integer: one stored as an integer exactly, a
// double only when whole and within +-2^53 (beyond that it is not exact).
// Nothing for any other value.
std::optional<qint64> integerFromJson(const QJsonValue &value);

// ISO 8601 in UTC with whole seconds and "Z", e.g. "2026-12-16T22:01:42Z".
QString toIso8601(const QDateTime &date);
std::optional<QDateTime> fromIso8601(const QString &text);

// Upper-case UUID without braces, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
QString uuidString(const QUuid &id);
std::optional<QUuid> parseUuid(const QString &text);

// Parses one JSON object; throws JsonError(Malformed) otherwise.
QJsonObject parseObject(const QByteArray &data);
QByteArray encodeObject(const QJsonObject &object, bool compact = true);

// Strict typed reads: a missing key throws MissingKey and a value of another
// type throws WrongType, both naming the key; a date outside the years 1 to
// 9999 throws BadValue. The `optional*` forms return
// nothing for a missing key or null but still refuse a wrong type.
QString requireString(const QJsonObject &o, const QString &key);
double requireDouble(const QJsonObject &o, const QString &key);
qint64 requireInteger(const QJsonObject &o, const QString &key);
bool requireBool(const QJsonObject &o, const QString &key);
QJsonObject requireObject(const QJsonObject &o, const QString &key);
QJsonArray requireArray(const QJsonObject &o, const QString &key);
QDateTime requireReferenceDate(const QJsonObject &o, const QString &key);
QUuid requireUuid(const QJsonObject &o, const QString &key);

std::optional<QString> optionalString(const QJsonObject &o, const QString &key);
std::optional<double> optionalDouble(const QJsonObject &o, const QString &key);
std::optional<qint64> optionalInteger(const QJsonObject &o, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &o, const QString &key);
std::optional<QDateTime> optionalReferenceDate(const QJsonObject &o, const QString &key);

} // namespace tessaron::core
