#include "ui/image_encoding.h"

#include <QBuffer>

namespace tessaron {

QByteArray encodePNG(const QImage &image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) return {};
    return png;
}

} // namespace tessaron
