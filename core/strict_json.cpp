#include "core/strict_json.h"

namespace tessaron::core::StrictJson {

void wrongType(const QString &key) {
    throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" has the wrong type").arg(key));
}

void unknownCase(const QString &key) {
    throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" names no known case").arg(key));
}

bool present(const QJsonObject &o, const QString &key) {
    const auto it = o.constFind(key);
    return it != o.constEnd() && !it->isNull();
}

QJsonValue required(const QJsonObject &o, const QString &key) {
    if (!present(o, key)) throw JsonError(JsonError::MissingKey, QStringLiteral("key \"%1\" is missing").arg(key));
    return o.value(key);
}

double number(const QJsonValue &v, const QString &key) {
    if (!v.isDouble()) wrongType(key);
    return v.toDouble();
}

std::vector<double> numbers(const QJsonValue &v, const QString &key, qsizetype exactly) {
    if (!v.isArray()) wrongType(key);
    const QJsonArray a = v.toArray();
    if (exactly >= 0 && a.size() != exactly) wrongType(key);
    std::vector<double> out;
    out.reserve(size_t(a.size()));
    for (const QJsonValue &item : a) out.push_back(number(item, key));
    return out;
}

QPointF point(const QJsonValue &v, const QString &key) {
    const auto n = numbers(v, key, 2);
    return {n[0], n[1]};
}

QSizeF size(const QJsonValue &v, const QString &key) {
    const auto n = numbers(v, key, 2);
    return {n[0], n[1]};
}

QRectF rect(const QJsonValue &v, const QString &key) {
    if (!v.isArray() || v.toArray().size() != 2) wrongType(key);
    const QJsonArray a = v.toArray();
    return {point(a[0], key), size(a[1], key)};
}

QUuid uuid(const QJsonValue &v, const QString &key) {
    if (!v.isString()) wrongType(key);
    const auto id = parseUuid(v.toString());
    if (!id) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" is not a UUID").arg(key));
    return *id;
}

QString string(const QJsonValue &v, const QString &key) {
    if (!v.isString()) wrongType(key);
    return v.toString();
}

bool boolean(const QJsonValue &v, const QString &key) {
    if (!v.isBool()) wrongType(key);
    return v.toBool();
}

qint64 integer(const QJsonValue &v, const QString &key) {
    const auto i = integerFromJson(v);
    if (!i) wrongType(key);
    return *i;
}

QJsonObject object(const QJsonValue &v, const QString &key) {
    if (!v.isObject()) wrongType(key);
    return v.toObject();
}

QJsonArray array(const QJsonValue &v, const QString &key) {
    if (!v.isArray()) wrongType(key);
    return v.toArray();
}

} // namespace tessaron::core::StrictJson
