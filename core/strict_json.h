#pragma once

#include "core/json_coding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <optional>
#include <vector>

// Strict readers of JSON values for the stored document forms. Each names the
// key it reads for and throws core::JsonError: MissingKey for a missing or
// null required key, WrongType for a value of another type or shape, BadValue
// for a string that names nothing known. Null counts as absent.
namespace tessaron::core::StrictJson {

[[noreturn]] void wrongType(const QString &key);
[[noreturn]] void unknownCase(const QString &key);

bool present(const QJsonObject &o, const QString &key);
QJsonValue required(const QJsonObject &o, const QString &key);

double number(const QJsonValue &v, const QString &key);
// An array of numbers; with `exactly` >= 0 it must hold that many.
std::vector<double> numbers(const QJsonValue &v, const QString &key, qsizetype exactly = -1);
QPointF point(const QJsonValue &v, const QString &key); // [x, y]
QSizeF size(const QJsonValue &v, const QString &key);   // [width, height]
QRectF rect(const QJsonValue &v, const QString &key);   // [[x, y], [width, height]]
QUuid uuid(const QJsonValue &v, const QString &key);    // upper- or lower-case text, no braces
QString string(const QJsonValue &v, const QString &key);
bool boolean(const QJsonValue &v, const QString &key);
qint64 integer(const QJsonValue &v, const QString &key); // see core::integerFromJson
QJsonObject object(const QJsonValue &v, const QString &key);
QJsonArray array(const QJsonValue &v, const QString &key);

// The value of an optional key read by `read`, or nothing when it is absent.
template <typename F>
auto optional(const QJsonObject &o, const QString &key, F read) -> std::optional<decltype(read(QJsonValue(), key))> {
    if (!present(o, key)) return std::nullopt;
    return read(o.value(key), key);
}

} // namespace tessaron::core::StrictJson
