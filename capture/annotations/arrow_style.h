#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// The seven arrow shapes, in menu order. The raw values are stored by image
// documents; the two curve values are deliberately the other way round from
// the case names ("右弯" is curveLeft) and must stay so.
enum class ArrowStyle { filled, open, curveLeft, curveRight, triangle, hollow, taperedOutline };

namespace ArrowStyles {
const std::vector<ArrowStyle> &allCases();
QString rawValue(ArrowStyle style);
std::optional<ArrowStyle> fromRawValue(const QString &raw); // exact match only
QString title(ArrowStyle style);
} // namespace ArrowStyles

} // namespace tessaron
