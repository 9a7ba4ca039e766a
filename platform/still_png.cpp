#include "platform/still_png.h"

#include <QFile>

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tessaron::platform {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Larger than any screen's still: past it, Qt's reader (and its limits) decides.
constexpr quint64 kMaxPixels = quint64(16384) * 16384;

quint32 be32(const unsigned char *p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool is(const unsigned char *type, const char *name) {
    return std::memcmp(type, name, 4) == 0;
}

// Chunks that change nothing in the pixels Qt's reader would give.
bool harmless(const unsigned char *type) {
    return is(type, "tEXt") || is(type, "zTXt") || is(type, "iTXt") || is(type, "tIME");
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter in place; `previous` is the row above, unfiltered
// (zeros for the first). False for an unknown filter.
bool unfilter(int filter, unsigned char *row, const unsigned char *previous, size_t length, int bpp) {
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = size_t(bpp); i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + previous[i]);
        return true;
    case 3:
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= size_t(bpp) ? row[i - bpp] : 0;
            row[i] = uint8_t(row[i] + ((left + previous[i]) >> 1));
        }
        return true;
    case 4:
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= size_t(bpp) ? row[i - bpp] : 0;
            const int upLeft = i >= size_t(bpp) ? previous[i - bpp] : 0;
            row[i] = uint8_t(row[i] + paeth(left, previous[i], upLeft));
        }
        return true;
    default:
        return false;
    }
}

// The fast reading, or a null image where the file is not of its kind.
QImage decodeCommon(const QByteArray &bytes) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const size_t size = size_t(bytes.size());
    if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0) return {};
    size_t pos = 8;
    quint32 width = 0, height = 0;
    int channels = 0;
    bool header = false, ended = false;
    std::vector<unsigned char> compressed;
    while (pos + 12 <= size && !ended) {
        const quint32 length = be32(data + pos);
        const unsigned char *type = data + pos + 4;
        if (length > size - pos - 12) return {};
        const unsigned char *body = data + pos + 8;
        const quint32 crc = be32(body + length);
        if (quint32(libdeflate_crc32(libdeflate_crc32(0, type, 4), body, length)) != crc) return {};
        if (is(type, "IHDR")) {
            if (header || length != 13) return {};
            header = true;
            width = be32(body);
            height = be32(body + 4);
            const int depth = body[8], colour = body[9];
            // Compression and filter method 0; no interlace.
            if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return {};
            if (colour == 2)
                channels = 3;
            else if (colour == 6)
                channels = 4;
            else
                return {};
            if (width == 0 || height == 0 || quint64(width) * height > kMaxPixels) return {};
        } else if (!header) {
            return {};
        } else if (is(type, "IDAT")) {
            compressed.insert(compressed.end(), body, body + length);
        } else if (is(type, "IEND")) {
            ended = true;
        } else if (!harmless(type)) {
            return {};
        }
        pos += 12 + size_t(length);
    }
    if (!ended || compressed.empty()) return {};

    const size_t stride = size_t(width) * size_t(channels);
    const size_t rawSize = (stride + 1) * size_t(height);
    std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[rawSize]);
    if (!raw) return {};
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) return {};
    // Exactly the rows the header promises, no more, no fewer.
    size_t inflated = 0;
    if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), raw.get(), rawSize,
                                   &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != rawSize)
        return {};

    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull()) return {};
    std::vector<unsigned char> zeros(stride, 0);
    const unsigned char *previous = zeros.data();
    for (quint32 y = 0; y < height; ++y) {
        unsigned char *row = raw.get() + size_t(y) * (stride + 1);
        if (!unfilter(row[0], row + 1, previous, stride, channels)) return {};
        const unsigned char *in = row + 1;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        // Opaque: an alpha channel is dropped, as converting to RGB32 drops it.
        for (quint32 x = 0; x < width; ++x, in += channels) out[x] = qRgb(in[0], in[1], in[2]);
        previous = row + 1;
    }
    return image;
}

} // namespace

QImage decodeStillPng(const QByteArray &bytes) {
    QImage image = decodeCommon(bytes);
    if (!image.isNull()) return image;
    QImage general = QImage::fromData(bytes, "PNG");
    return general.isNull() ? QImage() : general.convertToFormat(QImage::Format_RGB32);
}

QImage readStillPng(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return decodeStillPng(file.readAll());
}

} // namespace tessaron::platform
