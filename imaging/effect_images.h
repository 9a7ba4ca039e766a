#pragma once

#include <QImage>
#include <QString>

#include <list>
#include <optional>

namespace tessaron {

// Mosaic and blur images of one source image, for the mosaic and blur
// annotations: computed once per kind and strength, the last four kept
// (at most 64 MiB of pixels).
class EffectImages {
  public:
    static constexpr qint64 kCostLimit = 67108864;
    static constexpr int kCountLimit = 4;

    // `displayWidth` is the width in points at which the source is shown.
    EffectImages(QImage source, double displayWidth);

    const QImage &source() const { return source_; }
    double scale() const { return scale_; }

    // `kind` is the annotation kind's raw value ("mosaic" or "blur");
    // any other kind has no effect image.
    std::optional<QImage> image(const QString &kind, double effectStrength);

    // "mosaic-5", "blur-10"; none for other kinds.
    static std::optional<QString> cacheKey(const QString &kind, double effectStrength);
    static int normalisedStrength(double effectStrength);
    int cachedCount() const { return static_cast<int>(cache_.size()); }

  private:
    std::optional<QImage> makeMosaic(int strength) const;
    std::optional<QImage> makeBlur(int strength) const;

    struct CacheEntry {
        QString key;
        QImage image;
        qint64 cost;
    };
    QImage source_;
    double scale_;
    std::list<CacheEntry> cache_; // most recent first
};

} // namespace tessaron
