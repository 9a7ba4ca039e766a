#include "imaging/effect_images.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaron {

EffectImages::EffectImages(QImage source, double displayWidth)
    : source_(std::move(source)), scale_(source_.width() / std::max(displayWidth, 1.0)) {}

int EffectImages::normalisedStrength(double s) {
    if (!std::isfinite(s)) return 5;
    return static_cast<int>(std::clamp(std::round(s), 1.0, 10.0));
}

std::optional<QString> EffectImages::cacheKey(const QString &kind, double effectStrength) {
    if (kind != QLatin1String("mosaic") && kind != QLatin1String("blur")) return std::nullopt;
    return kind + QLatin1Char('-') + QString::number(normalisedStrength(effectStrength));
}

std::optional<QImage> EffectImages::image(const QString &kind, double effectStrength) {
    const auto key = cacheKey(kind, effectStrength);
    if (!key) return std::nullopt;
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->key == *key) {
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front().image;
        }
    }
    const int strength = normalisedStrength(effectStrength);
    std::optional<QImage> made = kind == QLatin1String("mosaic") ? makeMosaic(strength) : makeBlur(strength);
    if (!made || made->isNull()) return std::nullopt;
    const qint64 cost = static_cast<qint64>(made->bytesPerLine()) * made->height();
    cache_.push_front({*key, *made, cost});
    qint64 total = 0;
    for (auto it = cache_.begin(); it != cache_.end();) {
        total += it->cost;
        const bool overflow =
            std::distance(cache_.begin(), it) >= kCountLimit || (total > kCostLimit && it != cache_.begin());
        it = overflow ? cache_.erase(it) : std::next(it);
    }
    return made;
}

std::optional<QImage> EffectImages::makeMosaic(int strength) const {
    if (source_.isNull()) return std::nullopt;
    const double block = strength * 4 * scale_;
    const int columns = std::max(1, static_cast<int>(source_.width() / block));
    const int rows = std::max(1, static_cast<int>(source_.height() / block));
    QImage out(columns, rows, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return std::nullopt;
    out.setColorSpace(source_.colorSpace());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, columns, rows),
                source_.scaled(columns, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.end();
    return out;
}

namespace {
// One box-blur pass along rows (horizontal) or columns, edges repeated.
void boxPass(std::vector<float> &data, int w, int h, int radius, bool horizontal) {
    if (radius <= 0) return;
    const int length = horizontal ? w : h, lines = horizontal ? h : w;
    std::vector<float> line(static_cast<size_t>(length) * 4);
    const float norm = 1.0f / (2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float * {
            const int x = horizontal ? i : l, y = horizontal ? l : i;
            return &data[(static_cast<size_t>(y) * w + x) * 4];
        };
        for (int i = 0; i < length; ++i) std::copy_n(at(i), 4, &line[static_cast<size_t>(i) * 4]);
        float sum[4] = {0, 0, 0, 0};
        auto px = [&](int i) { return &line[static_cast<size_t>(std::clamp(i, 0, length - 1)) * 4]; };
        for (int i = -radius; i <= radius; ++i)
            for (int c = 0; c < 4; ++c) sum[c] += px(i)[c];
        for (int i = 0; i < length; ++i) {
            float *dst = at(i);
            for (int c = 0; c < 4; ++c) dst[c] = sum[c] * norm;
            for (int c = 0; c < 4; ++c) sum[c] += px(i + radius + 1)[c] - px(i - radius)[c];
        }
    }
}
} // namespace

std::optional<QImage> EffectImages::makeBlur(int strength) const {
    if (source_.isNull()) return std::nullopt;
    const QImage src = source_.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int w = src.width(), h = src.height();
    std::vector<float> data(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const uchar *row = src.constScanLine(y);
        for (int x = 0; x < w * 4; ++x) data[static_cast<size_t>(y) * w * 4 + x] = row[x];
    }
    // A Gaussian of this standard deviation, as three box passes each way.
    const double sigma = strength * 3 * scale_;
    const int radius = std::max(0, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(data, w, h, radius, true);
        boxPass(data, w, h, radius, false);
    }
    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return std::nullopt;
    out.setColorSpace(source_.colorSpace());
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w * 4; ++x)
            row[x] = static_cast<uchar>(std::clamp(std::lround(data[static_cast<size_t>(y) * w * 4 + x]), 0L, 255L));
    }
    return out;
}

} // namespace tessaron
