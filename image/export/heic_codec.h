#pragma once

// HEIC through libheif, where the installed library has an HEVC encoder:
// the image export offers the format only then.

#include <QByteArray>
#include <QImage>

namespace tessaron::HEICCodec {

// True when libheif can write HEVC-coded HEIC files on this machine.
bool writable();
// Encodes an opaque image at a quality of 1...100; empty on failure.
QByteArray encode(const QImage &image, int quality);
// The primary image of HEIC bytes; null on failure.
QImage decode(const QByteArray &data);

} // namespace tessaron::HEICCodec
