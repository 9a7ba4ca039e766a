#include "watermark/watermark_style.h"

#include "imaging/image_encoding.h"
#include "core/exact_json.h"
#include "core/json_coding.h"
#include "core/text.h"
#include "watermark/watermark_coding.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace tessaron {

namespace {

bool within(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

// Decoded logos, shared by every thread that draws (documents render off the
// main thread too).
struct LogoCache {
    std::mutex mutex;
    QCache<QByteArray, QImage> images{12'000'000};
};
LogoCache &logoCache() {
    static LogoCache cache;
    return cache;
}

} // namespace

QString watermarkDefaultName() {
    return L10n::image(ImageUIKey::watermark_defaultName);
}

bool WatermarkStyle::isValid() const {
    return core::graphemeCount(text) <= kMaxTextCharacters && within(opacity, 0, 1) && within(angle, -180, 180) &&
           within(scale, 0.05, 1.4) && within(center.x(), 0, 1) && within(center.y(), 0, 1) &&
           within(spacing, 0.2, 2) && (!logo || logo->size() <= kMaxLogoBytes);
}

bool WatermarkStyle::isApplicable() const {
    if (!isValid()) return false;
    switch (content) {
    case Content::text:
        return !text.trimmed().isEmpty();
    case Content::logo:
        return logo && !logoImage(*logo).isNull();
    case Content::stamp:
        return true;
    }
    return false;
}

WatermarkStyle WatermarkStyle::preset(const QString &name) {
    WatermarkStyle style;
    if (name == QStringLiteral("内部资料")) {
        style.text = L10n::image(ImageUIKey::watermark_internalText);
        style.opacity = 0.16;
        style.angle = -30;
        style.scale = 0.38;
        style.center = {0.5, 0.5};
        style.tiled = true;
    } else if (name == QStringLiteral("草稿预览")) {
        style.text = L10n::image(ImageUIKey::watermark_draftText);
        style.opacity = 0.2;
        style.angle = -15;
        style.scale = 0.48;
        style.center = {0.5, 0.5};
    }
    return style;
}

WatermarkStyle WatermarkStyle::stampPreset(BrandStamp stamp) {
    WatermarkStyle style;
    style.content = Content::stamp;
    style.stamp = stamp;
    style.opacity = 0.78;
    style.angle = stamp == BrandStamp::square ? -9 : -12;
    style.scale = stamp == BrandStamp::label ? 0.38 : 0.26;
    style.center = {0.78, 0.78};
    return style;
}

WatermarkStyle WatermarkStyle::loadLast() {
    return loadLast(platform::UserDefaults::standard());
}

WatermarkStyle WatermarkStyle::loadLast(const platform::UserDefaults &defaults) {
    const auto stored = platform::Settings::watermarkLastStyle.stored(defaults);
    if (stored && stored->size() <= kMaxStoredBytes)
        if (auto style = decode(*stored); style && style->isApplicable()) return *style;
    return preset(QStringLiteral("署名"));
}

bool WatermarkStyle::hasLastStyle() {
    return hasLastStyle(platform::UserDefaults::standard());
}

bool WatermarkStyle::hasLastStyle(const platform::UserDefaults &defaults) {
    return defaults.contains(platform::Settings::watermarkLastStyle.key());
}

void WatermarkStyle::saveAsLast(platform::UserDefaults &defaults) const {
    if (!isApplicable()) return;
    QByteArray bytes;
    try {
        bytes = encode();
    } catch (const core::JsonError &) {
        return; // a value that has no JSON form is not remembered
    }
    platform::Settings::watermarkLastStyle.write(bytes, defaults);
}

QByteArray WatermarkStyle::logoData(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw Error(QStringLiteral("POSIX"), errno, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size > kMaxLogoFileBytes) throw WatermarkLogoError();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) throw WatermarkLogoError();
    const int longer = std::max(image.width(), image.height());
    if (longer > kMaxLogoPixels) {
        const double f = double(kMaxLogoPixels) / longer;
        image = image.scaled(std::max(1, int(std::lround(image.width() * f))),
                             std::max(1, int(std::lround(image.height() * f))), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }
    const QByteArray png = encodePNG(image);
    if (png.isEmpty() || png.size() > kMaxLogoBytes) throw WatermarkLogoError();
    return png;
}

QImage WatermarkStyle::logoImage(const QByteArray &bytes) {
    if (bytes.size() > kMaxLogoBytes || bytes.isEmpty()) return {};
    const QByteArray key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    LogoCache &cache = logoCache();
    {
        std::lock_guard lock(cache.mutex);
        if (const QImage *hit = cache.images.object(key)) return *hit;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.width() < 1 || size.height() < 1 || size.width() > kMaxLogoPixels || size.height() > kMaxLogoPixels)
        return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::lock_guard lock(cache.mutex);
    cache.images.insert(key, new QImage(image), qsizetype(image.width()) * image.height() * 4);
    return image;
}

WatermarkLogoError::WatermarkLogoError() : Error(QStringLiteral("image"), 1, QStringLiteral("image.error.invalid")) {}

QByteArray WatermarkStyle::encode() const {
    return core::writeExactJson(WatermarkCoding::toJson(*this));
}

std::optional<WatermarkStyle> WatermarkStyle::decode(const QByteArray &json) {
    try {
        return WatermarkCoding::fromJson(core::parseObject(json), QStringLiteral("watermark"));
    } catch (const core::JsonError &) {
        return std::nullopt;
    }
}

namespace WatermarkContents {

const std::vector<WatermarkContent> &allCases() {
    static const std::vector<WatermarkContent> all = {WatermarkContent::text, WatermarkContent::logo,
                                                      WatermarkContent::stamp};
    return all;
}

QString rawValue(WatermarkContent content) {
    return WatermarkCoding::rawValue(content);
}

std::optional<WatermarkContent> fromRawValue(const QString &raw) {
    return WatermarkCoding::contentFromRawValue(raw);
}

QString title(WatermarkContent content) {
    switch (content) {
    case WatermarkContent::text:
        return L10n::image(ImageUIKey::shared_capture_tool_text);
    case WatermarkContent::logo:
        return L10n::image(ImageUIKey::watermark_logo);
    case WatermarkContent::stamp:
        return L10n::image(ImageUIKey::watermark_stamp);
    }
    return {};
}

} // namespace WatermarkContents

} // namespace tessaron
