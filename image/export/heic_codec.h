#pragma once

// HEIC through libheif, where the installed library has an HEVC encoder:
// the image export offers the format only then.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessaron::HEICCodec {

// True when libheif can write HEVC-coded HEIC files on this machine.
bool writable();
// Why the export does not offer HEIC here, as the user reads it (the
// library that could not be loaded, or an encoder it lacks); empty while it can.
QString unavailableReason();
// Encodes an opaque image at a quality of 1...100; empty on failure.
QByteArray encode(const QImage &image, int quality);
// The primary image of HEIC bytes; null on failure.
QImage decode(const QByteArray &data);

} // namespace tessaron::HEICCodec
