#include "image/export/streaming_png.h"

#include "core/files.h"
#include "image/export/image_export_error.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessaron {

// Owns the deflate state, so a constructor that throws after starting it
// (an unusable colour space, a failed write) still ends it.
struct StreamingPNG::Stream {
    z_stream z{};
    bool started = false;
    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        if (started) deflateEnd(&z);
    }
};

namespace {
QByteArray be32(quint32 v) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(v, out.data());
    return out;
}
} // namespace

StreamingPNG::StreamingPNG(int fd, int width, int height, const QColorSpace &colorSpace, bool opaque)
    : StreamingPNG(fd, width, height, colorSpace,
                   png::PixelFormat{opaque ? png::ColorType::rgb : png::ColorType::rgba, {}}) {}

StreamingPNG::StreamingPNG(int fd, int width, int height, const QColorSpace &colorSpace, png::PixelFormat format)
    : fd_(fd), stream_(std::make_unique<Stream>()), remaining_(height), width_(width), output_(outputSize, '\0'),
      format_(std::move(format)) {
    if (width < 1 || width > maxSide || height < 1 || height > maxSide)
        throw ImageExportError(ImageExportError::dimensions);
    if (format_.type == png::ColorType::palette &&
        (format_.palette.empty() || format_.palette.size() > (size_t(1) << std::min(format_.depth, 8))))
        throw ImageExportError(ImageExportError::encode);
    if (format_.depth != 8 && format_.depth != 16 &&
        ((format_.depth != 1 && format_.depth != 2 && format_.depth != 4) ||
         (format_.type != png::ColorType::palette && format_.type != png::ColorType::gray)))
        throw ImageExportError(ImageExportError::encode);
    if (format_.depth == 16 && format_.type == png::ColorType::palette)
        throw ImageExportError(ImageExportError::encode);
    if (deflateInit(&stream_->z, Z_DEFAULT_COMPRESSION) != Z_OK) throw ImageExportError(ImageExportError::encode);
    stream_->started = true;
    row_.resize(qsizetype(width) * 4 + 1);
    writeHeader(colorSpace);
}

void StreamingPNG::writeHeader(const QColorSpace &colorSpace) {
    // An image without colour data is not written unmarked.
    if (!colorSpace.isValid()) throw ImageExportError(ImageExportError::encode);
    QByteArray head;
    try {
        head = png::header(width_, remaining_, format_, true, colorSpace);
    } catch (const png::EncodeError &) {
        throw ImageExportError(ImageExportError::encode);
    }
    write(head.constData(), head.size());
}

StreamingPNG::~StreamingPNG() = default;

void StreamingPNG::write(const char *data, qint64 size) {
    if (!core::writeAll(fd_, data, size)) throw core::FileError(errno, QString::fromLocal8Bit(std::strerror(errno)));
}

void StreamingPNG::writeChunk(const char type[4], const QByteArray &data) {
    QByteArray body(type, 4);
    body.append(data);
    const quint32 crc =
        quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    const QByteArray length = be32(quint32(data.size()));
    write(length.constData(), 4);
    write(body.constData(), body.size());
    const QByteArray check = be32(crc);
    write(check.constData(), 4);
}

void StreamingPNG::filterRow(const uchar *in, int width, uchar *out) {
    out[0] = 1; // Sub
    uchar *filtered = out + 1;
    png::unpremultiplyRow(in, width, filtered);
    // Each byte minus the same channel of the pixel to its left, from the
    // right end so that every left neighbour is still unfiltered when read.
    qsizetype i = qsizetype(width) * 4;
#ifdef __SSE2__
    for (; i >= 20; i -= 16) {
        const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i *>(filtered + i - 16));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(filtered + i - 20));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(filtered + i - 16), _mm_sub_epi8(current, left));
    }
#endif
    for (--i; i >= 4; --i) filtered[i] = quint8(filtered[i] - filtered[i - 4]);
}

void StreamingPNG::pump(const uchar *input, qint64 size, bool finishing) {
    z_stream &z = stream_->z;
    z.next_in = const_cast<Bytef *>(input);
    z.avail_in = uInt(size);
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(output_.data());
        z.avail_out = outputSize;
        const int result = deflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            z.next_in = nullptr;
            throw ImageExportError(ImageExportError::encode);
        }
        const int produced = outputSize - int(z.avail_out);
        if (produced > 0) writeChunk("IDAT", QByteArray::fromRawData(output_.constData(), produced));
        if (finishing ? result == Z_STREAM_END : z.avail_in == 0) break;
    }
    z.next_in = nullptr;
}

void StreamingPNG::appendRows(const uchar *pixels, int rows, int rowWidth) {
    if (feed_ == Feed::bands || format_.type != png::ColorType::rgba || format_.depth != 8)
        throw ImageExportError(ImageExportError::encode);
    feed_ = Feed::rows;
    for (int r = 0; r < rows; ++r) {
        if (remaining_ == 0 || rowWidth != width_) throw ImageExportError(ImageExportError::encode);
        filterRow(pixels + qsizetype(r) * width_ * 4, width_, reinterpret_cast<uchar *>(row_.data()));
        pump(reinterpret_cast<const uchar *>(row_.constData()), row_.size(), false);
        --remaining_;
    }
}

void StreamingPNG::finish() {
    if (remaining_ != 0) throw ImageExportError(ImageExportError::encode);
    if (feed_ == Feed::bands) {
        if (!lastBand_) throw ImageExportError(ImageExportError::encode);
        writeChunk("IDAT", be32(bandAdler_)); // the stream's check value
    } else {
        pump(nullptr, 0, true);
    }
    writeChunk("IEND", {});
}

StreamingPNG::Band StreamingPNG::compressBand(const uchar *pixels, int rows, int width, qsizetype stride, bool last,
                                              bool opaque) {
    return compressBand(pixels, rows, width, stride, last,
                        png::PixelFormat{opaque ? png::ColorType::rgb : png::ColorType::rgba, {}});
}

StreamingPNG::Band StreamingPNG::compressBand(const uchar *pixels, int rows, int width, qsizetype stride, bool last,
                                              const png::PixelFormat &format) {
    try {
        return png::compressBand(pixels, rows, width, stride, true, format, last);
    } catch (const png::EncodeError &) {
        throw ImageExportError(ImageExportError::encode);
    }
}

void StreamingPNG::appendBand(const Band &band) {
    if (feed_ == Feed::rows || lastBand_ || band.rows > remaining_ || band.last != (band.rows == remaining_) ||
        band.type != format_.type || band.depth != format_.depth || !band.fits)
        throw ImageExportError(ImageExportError::encode);
    if (feed_ == Feed::none) {
        feed_ = Feed::bands;
        const QByteArray start = png::streamStart();
        write(start.constData(), start.size());
    }
    const QByteArray chunks = png::bandChunks(band, outputSize * 16);
    write(chunks.constData(), chunks.size());
    bandAdler_ = png::combineAdler(bandAdler_, band.adler, band.length);
    remaining_ -= band.rows;
    lastBand_ = band.last;
}

} // namespace tessaron
