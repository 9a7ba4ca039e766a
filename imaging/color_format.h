#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// How a picked colour is written as text.
enum class ColorFormat { rgb, hex, rgbaHex, hsl, int_ };

namespace ColorFormats {
const std::vector<ColorFormat> &allCases();
QString rawValue(ColorFormat format); // "rgb", "hex", "rgbaHex", "hsl", "int"
std::optional<ColorFormat> fromRawValue(const QString &raw);
// The colour in the format; components are taken in sRGB, clamped to 0...1.
QString string(ColorFormat format, const QColor &color);
// The same from raw sRGB components (which may lie outside 0...1 or be NaN).
QString string(ColorFormat format, double r, double g, double b, double alpha);
} // namespace ColorFormats

} // namespace tessaron
