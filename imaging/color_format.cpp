#include "imaging/color_format.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>

namespace tessaron::ColorFormats {

namespace {
double clampUnit(double c) {
    return std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0);
}
int byteValue(double c) {
    if (std::isnan(c) || c < 0) return 0;
    return static_cast<int>(std::round(std::min(c, 1.0) * 255.0));
}
} // namespace

const std::vector<ColorFormat> &allCases() {
    static const std::vector<ColorFormat> all = {ColorFormat::rgb, ColorFormat::hex, ColorFormat::rgbaHex,
                                                 ColorFormat::hsl, ColorFormat::int_};
    return all;
}

QString rawValue(ColorFormat f) {
    switch (f) {
    case ColorFormat::rgb:
        return QStringLiteral("rgb");
    case ColorFormat::hex:
        return QStringLiteral("hex");
    case ColorFormat::rgbaHex:
        return QStringLiteral("rgbaHex");
    case ColorFormat::hsl:
        return QStringLiteral("hsl");
    case ColorFormat::int_:
        return QStringLiteral("int");
    }
    return {};
}

std::optional<ColorFormat> fromRawValue(const QString &raw) {
    for (ColorFormat f : allCases())
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

QString string(ColorFormat format, double r0, double g0, double b0, double a0) {
    const double r = clampUnit(r0), g = clampUnit(g0), b = clampUnit(b0);
    const int R = byteValue(r), G = byteValue(g), B = byteValue(b);
    switch (format) {
    case ColorFormat::rgb:
        return QStringLiteral("RGB(%1, %2, %3)").arg(R).arg(G).arg(B);
    case ColorFormat::hex:
        return QString::asprintf("#%02X%02X%02X", R, G, B);
    case ColorFormat::rgbaHex:
        return QString::asprintf("#%02X%02X%02X%02X", R, G, B, byteValue(clampUnit(a0)));
    case ColorFormat::int_:
        return QStringLiteral("0x") + QString::number(R * 65536 + G * 256 + B, 16).toUpper();
    case ColorFormat::hsl: {
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double l = (mx + mn) * 0.5, d = mx - mn;
        double h = 0, s = 0;
        if (d != 0) {
            const double denominator = 1 - std::fabs(2 * l - 1);
            s = denominator <= 0 ? 0 : d / denominator;
            if (std::isnan(s) || s < 0) s = 0;
            s = std::min(s, 1.0);
            if (mx == r)
                h = std::fmod((g - b) / d, 6.0);
            else if (mx == g)
                h = (b - r) / d + 2;
            else
                h = (r - g) / d + 4;
            h *= 60;
            if (h < 0) h += 360;
        }
        const long hue = std::lround(h) % 360;
        const double lc = l < 0 ? 0 : std::min(l, 1.0);
        return QStringLiteral("hsl(%1, %2%, %3%)").arg(hue).arg(std::lround(s * 100)).arg(std::lround(lc * 100));
    }
    }
    return {};
}

QString string(ColorFormat format, const QColor &color) {
    QColor c = color.toRgb();
    if (color.spec() == QColor::ExtendedRgb) {
        // Extended-range components are clamped by the formatter.
        return string(format, color.redF(), color.greenF(), color.blueF(), color.alphaF());
    }
    return string(format, c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

} // namespace tessaron::ColorFormats
