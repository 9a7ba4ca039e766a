#pragma once

#include <QByteArray>
#include <QImage>

namespace tessaron {

// PNG bytes of an image; empty when it cannot be encoded (a null image included).
QByteArray encodePNG(const QImage &image);

} // namespace tessaron
