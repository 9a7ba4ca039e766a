#include "watermark/watermark_coding.h"

#include "core/strict_json.h"

namespace tessaron {

using core::ExactJson;
using core::JsonError;
using namespace core::StrictJson;

namespace {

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
    const auto content = contentFromRawValue(string(required(o, "content"), "content"));
    if (!content) unknownCase(QStringLiteral("content"));
    w.content = *content;
    w.text = string(required(o, "text"), "text");
    if (present(o, "logo")) {
        const auto decoded = QByteArray::fromBase64Encoding(string(o.value("logo"), "logo").toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw JsonError(JsonError::BadValue, QStringLiteral("key \"logo\" is not Base64"));
        w.logo = *decoded;
    }
    if (present(o, "stamp")) {
        w.stamp = brandStampFromRawValue(string(o.value("stamp"), "stamp"));
        if (!w.stamp) unknownCase(QStringLiteral("stamp"));
    }
    w.opacity = number(required(o, "opacity"), "opacity");
    w.angle = number(required(o, "angle"), "angle");
    w.scale = number(required(o, "scale"), "scale");
    w.center = point(required(o, "center"), "center");
    w.tiled = boolean(required(o, "tiled"), "tiled");
    w.spacing = number(required(o, "spacing"), "spacing");
    w.light = boolean(required(o, "light"), "light");
    w.enabled = boolean(required(o, "enabled"), "enabled");
    return w;
}

} // namespace WatermarkCoding

} // namespace tessaron
