#include "imaging/image_encoding.h"

#include "imaging/png_encoder.h"

namespace tessaron {

QByteArray encodePNG(const QImage &image) {
    return png::encode(image);
}

} // namespace tessaron
