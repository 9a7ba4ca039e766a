#include "ui/image_encoding.h"

#include "ui/png_encoder.h"

namespace tessaron {

QByteArray encodePNG(const QImage &image) {
    return png::encode(image);
}

} // namespace tessaron
