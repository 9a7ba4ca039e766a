#include "ui/watermark/watermark_coding.h"

#include "core/json_coding.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tessaron {

using core::ExactJson;
using core::JsonError;

namespace {

[[noreturn]] void wrongType(const QString &key) {
    throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" has the wrong type").arg(key));
}

bool present(const QJsonObject &o, const QString &key) {
    const auto it = o.constFind(key);
    return it != o.constEnd() && !it->isNull();
}

QJsonValue req(const QJsonObject &o, const QString &key) {
    if (!present(o, key)) throw JsonError(JsonError::MissingKey, QStringLiteral("key \"%1\" is missing").arg(key));
    return o.value(key);
}

double number(const QJsonValue &v, const QString &key) {
    if (!v.isDouble()) wrongType(key);
    return v.toDouble();
}

QPointF readPoint(const QJsonValue &v, const QString &key) {
    if (!v.isArray()) wrongType(key);
    const QJsonArray a = v.toArray();
    if (a.size() != 2) wrongType(key);
    return {number(a[0], key), number(a[1], key)};
}

QString readString(const QJsonValue &v, const QString &key) {
    if (!v.isString()) wrongType(key);
    return v.toString();
}

bool readBool(const QJsonValue &v, const QString &key) {
    if (!v.isBool()) wrongType(key);
    return v.toBool();
}

[[noreturn]] void unknownCase(const QString &key) {
    throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" names no known case").arg(key));
}

constexpr std::pair<WatermarkContent, const char *> kContentNames[] = {
    {WatermarkContent::text, "文字"}, {WatermarkContent::logo, "Logo 图片"}, {WatermarkContent::stamp, "brandStamp"}};
constexpr std::pair<BrandStamp, const char *> kStampNames[] = {
    {BrandStamp::round, "round"}, {BrandStamp::square, "square"}, {BrandStamp::label, "label"}};

} // namespace

std::optional<BrandStamp> brandStampFromRawValue(const QString &raw) {
    for (const auto &[stamp, name] : kStampNames)
        if (raw == QString::fromUtf8(name)) return stamp;
    return std::nullopt;
}

namespace WatermarkCoding {

QString rawValue(WatermarkContent content) {
    for (const auto &[c, name] : kContentNames)
        if (c == content) return QString::fromUtf8(name);
    return {};
}

std::optional<WatermarkContent> contentFromRawValue(const QString &raw) {
    for (const auto &[content, name] : kContentNames)
        if (raw == QString::fromUtf8(name)) return content;
    return std::nullopt;
}

QString rawValue(BrandStamp stamp) {
    for (const auto &[s, name] : kStampNames)
        if (s == stamp) return QString::fromUtf8(name);
    return {};
}

const std::vector<BrandStamp> &allStamps() {
    static const std::vector<BrandStamp> all = {BrandStamp::round, BrandStamp::square, BrandStamp::label};
    return all;
}

ExactJson toJson(const WatermarkStyle &w) {
    ExactJson o = ExactJson::object();
    o.insert("content", rawValue(w.content));
    o.insert("text", w.text);
    if (w.logo) o.insert("logo", QString::fromLatin1(w.logo->toBase64()));
    if (w.stamp) o.insert("stamp", rawValue(*w.stamp));
    o.insert("opacity", w.opacity);
    o.insert("angle", w.angle);
    o.insert("scale", w.scale);
    o.insert("center", ExactJson::array({w.center.x(), w.center.y()}));
    o.insert("tiled", w.tiled);
    o.insert("spacing", w.spacing);
    o.insert("light", w.light);
    o.insert("enabled", w.enabled);
    return o;
}

WatermarkStyle fromJson(const QJsonValue &v, const QString &key) {
    if (!v.isObject()) wrongType(key);
    const QJsonObject o = v.toObject();
    WatermarkStyle w;
    const auto content = contentFromRawValue(readString(req(o, "content"), "content"));
    if (!content) unknownCase(QStringLiteral("content"));
    w.content = *content;
    w.text = readString(req(o, "text"), "text");
    if (present(o, "logo")) {
        const auto decoded = QByteArray::fromBase64Encoding(readString(o.value("logo"), "logo").toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw JsonError(JsonError::BadValue, QStringLiteral("key \"logo\" is not Base64"));
        w.logo = *decoded;
    }
    if (present(o, "stamp")) {
        w.stamp = brandStampFromRawValue(readString(o.value("stamp"), "stamp"));
        if (!w.stamp) unknownCase(QStringLiteral("stamp"));
    }
    w.opacity = number(req(o, "opacity"), "opacity");
    w.angle = number(req(o, "angle"), "angle");
    w.scale = number(req(o, "scale"), "scale");
    w.center = readPoint(req(o, "center"), "center");
    w.tiled = readBool(req(o, "tiled"), "tiled");
    w.spacing = number(req(o, "spacing"), "spacing");
    w.light = readBool(req(o, "light"), "light");
    w.enabled = readBool(req(o, "enabled"), "enabled");
    return w;
}

} // namespace WatermarkCoding

} // namespace tessaron
