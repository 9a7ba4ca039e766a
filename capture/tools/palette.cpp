#include "capture/tools/palette.h"

#include "capture/annotations/system_colors.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaron {

std::vector<QColor> extractPalette(const QImage &image, int count) {
    const int k = std::max(1, count);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {SystemColors::red()};
    const double scale = std::min({1.0, 96.0 / image.width(), 96.0 / image.height()});
    const int w = std::max(1, static_cast<int>(image.width() * scale));
    const int h = std::max(1, static_cast<int>(image.height() * scale));
    QImage thumb(w, h, QImage::Format_RGBA8888_Premultiplied);
    thumb.fill(Qt::transparent);
    {
        QPainter p(&thumb);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, w, h), image);
    }
    using Rgb = std::array<double, 3>;
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const uchar *row = thumb.constScanLine(y);
        for (int x = 0; x < w; ++x)
            pixels.push_back({double(row[4 * x]), double(row[4 * x + 1]), double(row[4 * x + 2])});
    }
    const size_t n = pixels.size();
    std::vector<Rgb> centres(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i)
        centres[static_cast<size_t>(i)] =
            pixels[std::min(static_cast<size_t>((2 * i + 1) * n / (2 * static_cast<size_t>(k))), n - 1)];
    std::vector<Rgb> sums(centres.size());
    std::vector<size_t> counts(centres.size());
    for (int pass = 0; pass < 16; ++pass) {
        std::fill(sums.begin(), sums.end(), Rgb{0, 0, 0});
        std::fill(counts.begin(), counts.end(), 0);
        for (const Rgb &px : pixels) {
            size_t best = 0;
            double bestDistance = INFINITY;
            for (size_t c = 0; c < centres.size(); ++c) {
                const double dr = px[0] - centres[c][0], dg = px[1] - centres[c][1], db = px[2] - centres[c][2];
                const double d = dr * dr + dg * dg + db * db;
                if (d < bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
            for (int i = 0; i < 3; ++i) sums[best][static_cast<size_t>(i)] += px[static_cast<size_t>(i)];
            ++counts[best];
        }
        for (size_t c = 0; c < centres.size(); ++c)
            if (counts[c] > 0)
                for (int i = 0; i < 3; ++i)
                    centres[c][static_cast<size_t>(i)] = sums[c][static_cast<size_t>(i)] / double(counts[c]);
    }
    std::stable_sort(centres.begin(), centres.end(),
                     [](const Rgb &a, const Rgb &b) { return a[0] + a[1] + a[2] > b[0] + b[1] + b[2]; });
    std::vector<QColor> out;
    for (const Rgb &c : centres)
        out.push_back(QColor::fromRgbF(float(c[0] / 255), float(c[1] / 255), float(c[2] / 255), 1));
    return out;
}

QString hexCode(const QColor &color) {
    const QColor c = color.spec() == QColor::Rgb || color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    const auto channel = [](float v) { return std::clamp(static_cast<int>(std::round(double(v) * 255)), 0, 255); };
    return QString::asprintf("#%02X%02X%02X", channel(c.redF()), channel(c.greenF()), channel(c.blueF()));
}

QString formatPalette(PaletteFormat format, const std::vector<QColor> &palette) {
    QStringList parts;
    int number = 1;
    for (const QColor &color : palette) {
        switch (format) {
        case PaletteFormat::css:
            parts << QStringLiteral("  --color-%1: %2;").arg(number).arg(hexCode(color));
            break;
        case PaletteFormat::tailwind:
            parts << QStringLiteral("  'brand-%1': '%2',").arg(number).arg(hexCode(color));
            break;
        case PaletteFormat::swift: {
            const QColor c = color.toRgb();
            parts << QString::asprintf("Color(red: %.2f, green: %.2f, blue: %.2f)", double(c.redF()),
                                       double(c.greenF()), double(c.blueF()));
            break;
        }
        case PaletteFormat::hex:
            parts << hexCode(color);
            break;
        }
        ++number;
    }
    switch (format) {
    case PaletteFormat::css:
        return parts.join(QLatin1Char('\n'));
    case PaletteFormat::tailwind:
        return QStringLiteral("colors: {\n") + parts.join(QLatin1Char('\n')) + QStringLiteral("\n}");
    case PaletteFormat::swift:
        return parts.join(QStringLiteral(", "));
    case PaletteFormat::hex:
        return parts.join(QLatin1Char(' '));
    }
    return {};
}

} // namespace tessaron
