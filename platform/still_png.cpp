#include "platform/still_png.h"

#include <QFile>

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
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

#if defined(__SSE2__)
// Four-byte pixels (RGBA), one pixel at a time with its four samples side by
// side: each pixel depends on the one left of it, the samples do not.
__m128i load4(const unsigned char *p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
void store4(unsigned char *p, __m128i v) {
    const std::int32_t out = _mm_cvtsi128_si32(v);
    std::memcpy(p, &out, 4);
}

void unfilterAverage4(unsigned char *row, const unsigned char *previous, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero;
    for (size_t i = 0; i < length; i += 4) {
        const __m128i up = _mm_unpacklo_epi8(load4(previous + i), zero);
        const __m128i sum = _mm_srli_epi16(_mm_add_epi16(left, up), 1);
        left = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(load4(row + i), zero), sum), _mm_set1_epi16(0xff));
        store4(row + i, _mm_packus_epi16(left, left));
    }
}

__m128i absolute(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

void unfilterPaeth4(unsigned char *row, const unsigned char *previous, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero; // left and upper left, 16 bits a sample
    for (size_t i = 0; i < length; i += 4) {
        const __m128i b = _mm_unpacklo_epi8(load4(previous + i), zero);
        // |p - a|, |p - b|, |p - c| for p = a + b - c.
        const __m128i pa = absolute(_mm_sub_epi16(b, c));
        const __m128i pb = absolute(_mm_sub_epi16(a, c));
        const __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        const __m128i predictor = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
        a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(load4(row + i), zero), predictor), _mm_set1_epi16(0xff));
        store4(row + i, _mm_packus_epi16(a, a));
        c = b;
    }
}
#endif

// Undoes one row's filter in place; `previous` is the row above, unfiltered
// (zeros for the first). False for an unknown filter.
bool unfilter(int filter, unsigned char *row, const unsigned char *previous, size_t length, int bpp) {
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = size_t(bpp); i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2: {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= length; i += 16) {
            const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(previous + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), sum);
        }
#endif
        for (; i < length; ++i) row[i] = uint8_t(row[i] + previous[i]);
        return true;
    }
    case 3:
#if defined(__SSE2__)
        if (bpp == 4) {
            unfilterAverage4(row, previous, length);
            return true;
        }
#endif
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= size_t(bpp) ? row[i - bpp] : 0;
            row[i] = uint8_t(row[i] + ((left + previous[i]) >> 1));
        }
        return true;
    case 4:
#if defined(__SSE2__)
        if (bpp == 4) {
            unfilterPaeth4(row, previous, length);
            return true;
        }
#endif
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

} // namespace

struct StillPngReading {
    // The fast reading, or a null image where the file is not of its kind.
    static QImage decode(const QByteArray &bytes, StillPngMemory &memory);
};

QImage StillPngReading::decode(const QByteArray &bytes, StillPngMemory &memory) {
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
        } else if (is(type, "sBIT")) {
            // Every bit of every sample significant (GNOME Shell says so):
            // nothing to scale. Fewer bits go to Qt's reader.
            if (length != quint32(channels) || std::any_of(body, body + length, [](unsigned char b) { return b != 8; }))
                return {};
        } else if (!harmless(type)) {
            return {};
        }
        pos += 12 + size_t(length);
    }
    if (!ended || compressed.empty()) return {};

    const size_t stride = size_t(width) * size_t(channels);
    const size_t rawSize = (stride + 1) * size_t(height);
    // The memory readied for this still where it fits, else fresh memory.
    std::unique_ptr<unsigned char[]> raw =
        memory.rawSize_ >= rawSize ? std::move(memory.raw_) : std::unique_ptr<unsigned char[]>();
    if (!raw) raw.reset(new (std::nothrow) unsigned char[rawSize]);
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

    const QSize pixels{int(width), int(height)};
    QImage image = memory.image_.size() == pixels && memory.image_.format() == QImage::Format_RGB32
                       ? std::exchange(memory.image_, QImage())
                       : QImage(pixels, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // Each row's filter undone (it reads the row above), then the row made
    // pixels while it is still in the cache.
    std::vector<unsigned char> zeros(stride, 0);
    const unsigned char *previous = zeros.data();
    for (quint32 y = 0; y < height; ++y) {
        unsigned char *row = raw.get() + size_t(y) * (stride + 1);
        if (!unfilter(row[0], row + 1, previous, stride, channels)) return {};
        previous = row + 1;
        const unsigned char *in = row + 1;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        // Opaque: an alpha channel is dropped, as converting to RGB32 drops it.
        if (channels == 4) {
            quint32 x = 0;
#if defined(__SSE2__)
            // Four pixels at a time: red and blue trade places, alpha is set.
            const __m128i greens = _mm_set1_epi32(0x0000ff00), redsAndBlues = _mm_set1_epi32(0x00ff00ff),
                          opaque = _mm_set1_epi32(int(0xff000000u));
            for (; x + 4 <= width; x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * size_t(x)));
                __m128i rb = _mm_and_si128(v, redsAndBlues);
                rb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
                const __m128i pixel = _mm_or_si128(_mm_or_si128(rb, _mm_and_si128(v, greens)), opaque);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), pixel);
            }
#endif
            // R, G, B, A in memory to 0xffRRGGBB.
            for (; x < width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, in + 4 * size_t(x), 4);
                out[x] = 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
            }
        } else {
            for (quint32 x = 0; x < width; ++x, in += 3) out[x] = qRgb(in[0], in[1], in[2]);
        }
    }
    return image;
}

StillPngMemory StillPngMemory::readied(QSize size) {
    StillPngMemory memory;
    if (size.isEmpty() || quint64(size.width()) * quint64(size.height()) > kMaxPixels) return memory;
    // Room for four samples a pixel and each row's filter byte; every page
    // written once now, so that none is first written while a user waits.
    const size_t rawSize = (size_t(size.width()) * 4 + 1) * size_t(size.height());
    memory.raw_.reset(new (std::nothrow) unsigned char[rawSize]);
    if (!memory.raw_) return {};
    std::memset(memory.raw_.get(), 0, rawSize);
    memory.rawSize_ = rawSize;
    memory.image_ = QImage(size, QImage::Format_RGB32);
    memory.image_.fill(0u);
    return memory;
}

QImage decodeStillPng(const QByteArray &bytes, StillPngMemory memory) {
    QImage image = StillPngReading::decode(bytes, memory);
    if (!image.isNull()) return image;
    QImage general = QImage::fromData(bytes, "PNG");
    return general.isNull() ? QImage() : general.convertToFormat(QImage::Format_RGB32);
}

QImage readStillPng(const QString &path, StillPngMemory memory) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return decodeStillPng(file.readAll(), std::move(memory));
}

} // namespace tessaron::platform
