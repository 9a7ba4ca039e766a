#pragma once

// The stored JSON form of a watermark style, shared by the remembered last
// style and the image projects that carry one, and the stored names of its
// enumerations (Chinese words byte for byte).

#include "core/exact_json.h"
#include "watermark/watermark_style.h"

#include <QJsonValue>

namespace tessaron::WatermarkCoding {

// Twelve keys in declaration order, "logo" and "stamp" only when present.
core::ExactJson toJson(const WatermarkStyle &style);
// Strict: every key of the form, no ranges checked. Throws core::JsonError
// naming `key` when the value is not an object.
WatermarkStyle fromJson(const QJsonValue &value, const QString &key);

QString rawValue(WatermarkContent content); // "文字", "Logo 图片", "brandStamp"
std::optional<WatermarkContent> contentFromRawValue(const QString &raw);
QString rawValue(BrandStamp stamp); // "round", "square", "label"
const std::vector<BrandStamp> &allStamps();

} // namespace tessaron::WatermarkCoding
