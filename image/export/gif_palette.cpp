#include "image/export/gif_palette.h"

#include "image/export/image_export_error.h"
#include "image/export/image_native_export.h"

#include <algorithm>
#include <array>

namespace tessaron::GIFPalette {

namespace {
int channel(const Color &c, int axis) {
    return axis == 0 ? c.r : axis == 1 ? c.g : c.b;
}
int bin(int r, int g, int b) {
    return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
}
} // namespace

Box measureBox(std::vector<Color> values) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (const Color &c : values)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], channel(c, a));
            hi[a] = std::max(hi[a], channel(c, a));
        }
    int extent[3];
    for (int a = 0; a < 3; ++a) extent[a] = hi[a] - lo[a];
    int axis = extent[1] > extent[0] ? 1 : 0;
    if (extent[2] > extent[axis]) axis = 2;
    Box box;
    box.axis = axis;
    box.score = qint64(extent[axis]) * qint64(values.size());
    box.values = std::move(values);
    return box;
}

QImage quantize(const QImage &image, int requested, const std::atomic<bool> *cancelled) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) throw ImageExportError(ImageExportError::encode);
    // Premultiplied colour is the colour composited over black.
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int w = pixels.width(), h = pixels.height();
    std::vector<qint64> count(32768, 0), sumR(32768, 0), sumG(32768, 0), sumB(32768, 0);
    for (int y = 0; y < h; ++y) {
        const uchar *row = pixels.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar *p = row + x * 4;
            const int k = bin(p[0], p[1], p[2]);
            ++count[size_t(k)];
            sumR[size_t(k)] += p[0];
            sumG[size_t(k)] += p[1];
            sumB[size_t(k)] += p[2];
        }
    }
    std::vector<Color> colors;
    for (int k = 0; k < 32768; ++k) {
        const qint64 n = count[size_t(k)];
        if (n > 0)
            colors.push_back({k, int(sumR[size_t(k)] / n), int(sumG[size_t(k)] / n), int(sumB[size_t(k)] / n), n});
    }
    const int target = requested <= 1 ? 2 : requested >= 256 ? 256 : requested;

    std::vector<Box> boxes{measureBox(colors)};
    while (int(boxes.size()) < target) {
        if (cancelled && cancelled->load()) throw ImageExportCancelled();
        int best = -1;
        for (int i = 0; i < int(boxes.size()); ++i)
            if (boxes[size_t(i)].values.size() > 1 && (best < 0 || boxes[size_t(i)].score > boxes[size_t(best)].score))
                best = i;
        if (best < 0) break;
        std::vector<Color> values = std::move(boxes[size_t(best)].values);
        const int axis = boxes[size_t(best)].axis;
        std::sort(values.begin(), values.end(), [axis](const Color &a, const Color &b) {
            const int ca = channel(a, axis), cb = channel(b, axis);
            return ca != cb ? ca < cb : a.key < b.key;
        });
        qint64 total = 0;
        for (const Color &c : values) total += c.count;
        const qint64 half = total / 2;
        size_t split = values.size() - 1;
        qint64 running = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            running += values[i].count;
            if (running >= half) {
                split = std::min(i + 1, values.size() - 1);
                break;
            }
        }
        std::vector<Color> after(values.begin() + qsizetype(split), values.end());
        values.resize(split);
        boxes[size_t(best)] = measureBox(std::move(values));
        boxes.push_back(measureBox(std::move(after)));
    }

    QList<QRgb> palette;
    std::vector<std::array<int, 3>> paletteRGB;
    for (const Box &box : boxes) {
        qint64 n = 0, r = 0, g = 0, b = 0;
        for (const Color &c : box.values) {
            n += c.count;
            r += c.count * c.r;
            g += c.count * c.g;
            b += c.count * c.b;
        }
        n = std::max<qint64>(1, n);
        paletteRGB.push_back({int(r / n), int(g / n), int(b / n)});
        palette.push_back(qRgb(int(r / n), int(g / n), int(b / n)));
    }
    std::vector<uchar> table(32768, 0);
    for (const Color &c : colors) {
        qint64 bestDistance = -1;
        int bestIndex = 0;
        for (int i = 0; i < int(paletteRGB.size()); ++i) {
            const qint64 dr = c.r - paletteRGB[size_t(i)][0], dg = c.g - paletteRGB[size_t(i)][1],
                         db = c.b - paletteRGB[size_t(i)][2];
            const qint64 d = 2 * dr * dr + 4 * dg * dg + db * db;
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                bestIndex = i;
            }
        }
        table[size_t(c.key)] = uchar(bestIndex);
    }
    QImage out(w, h, QImage::Format_Indexed8);
    if (out.isNull()) throw ImageExportError(ImageExportError::encode);
    out.setColorTable(palette);
    for (int y = 0; y < h; ++y) {
        const uchar *row = pixels.constScanLine(y);
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) dst[x] = table[size_t(bin(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]))];
    }
    return out;
}

} // namespace tessaron::GIFPalette
