#pragma once

#include <QByteArray>

namespace tessaron {

// Image bytes as the PNG (at most 2,000,000 bytes, scaled down as needed) a
// shared article carries. Throws the image conversion's error unchanged.
QByteArray sharedImagePNG(const QByteArray &data);

} // namespace tessaron
