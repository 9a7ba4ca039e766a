#pragma once

// The full-size PNG of a composed document: rendered at the native scale of
// its sharpest piece in horizontal bands of at most 4,000,000 bytes,
// streamed into a hidden ".tessaron-<UUID>.png" (0600) beside the
// destination, synchronised, read back, then renamed over the destination.

#include "image/document/image_document.h"

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>

namespace tessaron {

class ImageExportCancelled : public std::exception {
  public:
    const char *what() const noexcept override { return "cancelled"; }
};

namespace ImageNativeExport {

// The proposed file name: the title split at "/", ":" and line feeds, empty
// parts dropped, joined with "-" ("Tessaron" when empty), first 100
// characters, then ".png".
QString proposedFileName(const QString &title);

// Rows per band for an output width.
int bandHeight(int width);

// The pixel size for a layout size and scale; throws ImageNativeExportError
// when a side is outside 1...48,000 or the area above 512,000,000 pixels,
// and for a scale that is not positive and finite.
QSize pixelSize(const QSizeF &layoutSize, double scale);

// Writes the PNG; `cancelled` is checked between pieces and bands.
QSize writeNativePNG(const ImageDocument &document, const QHash<QUuid, QImage> &images, const QString &destination,
                     const std::atomic<bool> *cancelled = nullptr);

} // namespace ImageNativeExport

} // namespace tessaron
