#include "ocr/engines/ocr_tiles.h"

#include <QPainter>

#include <algorithm>

namespace tessaron {

std::vector<TesseractTiles::Tile> TesseractTiles::plan(long long W, long long H, long long P) {
    std::vector<Tile> tiles;
    if (W < 1 || W > 48000 || H < 1 || H > 48000 || W > 64000000LL / H) return tiles;
    long long tw = P >= 4097 ? std::min(W, 4096LL) : P <= 255 ? std::min(W, 256LL) : std::min(P, W);
    long long th = tw > 1953 ? std::min(2500000LL / tw, H) : std::min(H, 1280LL);
    for (long long y = 0; y < H; y += th) {
        for (long long x = 0; x < W; x += tw) {
            Tile t;
            t.owned = QRectF(double(x), double(y), double(std::min(W - x, tw)), double(std::min(H - y, th)));
            const long long x0 = std::max(x - 256, 0LL), x1 = std::min(x + tw + 256, W);
            const long long y0 = std::max(y - 128, 0LL), y1 = std::min(y + th + 128, H);
            t.rect = QRectF(double(x0), double(y0), double(x1 - x0), double(y1 - y0));
            tiles.push_back(t);
        }
    }
    return tiles;
}

std::vector<OcrTiles::Tile> OcrTiles::strips(long long W, long long H) {
    std::vector<Tile> strips;
    if (W <= 0 || H <= 0) return strips;
    const long long n = std::max(1LL, (H + 1279) / 1280);
    for (long long k = 0; k < n; ++k) {
        Tile t;
        if (k == 0) {
            t.rect = QRectF(0, 0, double(W), double(std::min(H, 1408LL)));
            t.ownedY = {0, double(std::min(H, 1280LL))};
        } else {
            const long long top = k * 1280 - 128;
            const long long bottom = std::min((k + 1) * 1280 + 128, H);
            t.rect = QRectF(0, double(top), double(W), double(bottom - top));
            t.ownedY = {double(k * 1280), double(std::min((k + 1) * 1280, H))};
        }
        strips.push_back(t);
    }
    return strips;
}

void sortLinesByPosition(OcrLines &lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const OcrLine &a, const OcrLine &b) {
        if (a.rect.top() != b.rect.top()) return a.rect.top() < b.rect.top();
        return a.rect.left() < b.rect.left();
    });
}

OcrLines mergeTileLines(const OcrLines &input) {
    OcrLines sorted = input;
    sortLinesByPosition(sorted);
    double tolerance = 0;
    for (const auto &l : input) tolerance = std::max(tolerance, l.rect.height());
    OcrLines result;
    for (auto &line : sorted) {
        size_t windowStart = result.size();
        while (windowStart > 0 && result[windowStart - 1].rect.top() >= line.rect.top() - tolerance) --windowStart;
        bool handled = false;
        const QString lineText = line.text.normalized(QString::NormalizationForm_D);
        for (size_t i = result.size(); i > windowStart; --i) {
            OcrLine &c = result[i - 1];
            if (c.rect.bottom() < line.rect.top()) continue;
            if (c.text.normalized(QString::NormalizationForm_D) != lineText) continue;
            const QRectF inter = c.rect.intersected(line.rect);
            if (inter.isEmpty()) continue;
            const double smaller = std::min(c.rect.width() * c.rect.height(), line.rect.width() * line.rect.height());
            if (!(inter.width() * inter.height() > 0.7 * smaller)) continue;
            if (line.confidence > c.confidence) c = line;
            handled = true;
            break;
        }
        if (!handled) result.push_back(line);
    }
    return result;
}

bool isBlankImage(const QImage &image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied ||
        image.format() == QImage::Format_ARGB32) {
        // Opaque pixels look the same over white: compare them as they are.
        const bool opaque = image.format() == QImage::Format_RGB32 || !image.hasAlphaChannel();
        if (opaque) {
            const quint32 first = reinterpret_cast<const quint32 *>(image.constScanLine(0))[0] | 0xFF000000u;
            for (int y = 0; y < image.height(); ++y) {
                const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((row[x] | 0xFF000000u) != first) return false;
            }
            return true;
        }
    }
    if (image.format() == QImage::Format_Grayscale8) {
        // Each grey level is one colour over white: the bytes themselves
        // tell (a scanned page, without a canvas of four times its size).
        const uchar first = image.constScanLine(0)[0];
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y);
            if (std::any_of(row, row + image.width(), [first](uchar v) { return v != first; })) return false;
        }
        return true;
    }
    QImage canvas(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return false;
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
    }
    const quint32 first = reinterpret_cast<const quint32 *>(canvas.constScanLine(0))[0];
    for (int y = 0; y < canvas.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x)
            if (row[x] != first) return false;
    }
    return true;
}

} // namespace tessaron
