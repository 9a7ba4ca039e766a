#pragma once

#include <QByteArray>
#include <QImage>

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
QByteArray encodePNG(const QImage &image);

} // namespace PrivateVaultImageWorker
} // namespace tessaron::vault
