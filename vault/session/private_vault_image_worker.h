#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessaron::vault {

// Checked decoding of pictures for the vault (Qt's readers, and libheif for
// HEIC/HEIF), and PNG encoding. Pictures over 40 megapixels are refused
// before any pixel is decoded. Call off the GUI thread.
namespace PrivateVaultImageWorker {

inline constexpr qint64 kMaximumPixels = 40000000;

// A null image when the data is not a readable picture within the limit.
// `maxPixelSize` > 0 scales the result down to fit that square.
QImage decode(const QByteArray &data, int maxPixelSize = 0);
bool isHeif(const QByteArray &data);
// Throws VaultPictureFormatError for a HEIC or HEIF picture while libheif
// cannot be loaded: such a picture is not damaged, this system cannot read it.
void requireReader(const QByteArray &data);

// The grid's picture of an item: never a miniature of its content, only its
// colours. The item is decoded at most 8 pixels on its longest side, scaled
// to 240 and blurred (Gaussian, radius 18, edges clamped). Null when the data
// is not a readable picture.
inline constexpr int kThumbnailDecodePixels = 8;
inline constexpr int kThumbnailPixels = 240;
inline constexpr double kThumbnailBlurRadius = 18;
QImage makeBlurredThumbnail(const QByteArray &data);
QByteArray encodePNG(const QImage &image);

inline constexpr qint64 kMaximumPayloadBytes = 33554432;
struct PngPayload {
    QByteArray png;
    qint64 width = 0;
    qint64 height = 0;
};
// The PNG the vault stores for an image file: a regular file (not a link) of
// 1 to 32 MiB holding one picture within the pixel limit, encoded again as
// PNG of at most 32 MiB. Throws VaultError(limit) otherwise.
PngPayload pngPayload(const QString &path);

} // namespace PrivateVaultImageWorker
} // namespace tessaron::vault
