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
    : fd_(fd), stream_(std::make_unique<Stream>()), remaining_(height), width_(width), output_(outputSize, '\0'),
      opaque_(opaque) {
    if (width < 1 || width > maxSide || height < 1 || height > maxSide)
        throw ImageExportError(ImageExportError::dimensions);
    if (deflateInit(&stream_->z, Z_DEFAULT_COMPRESSION) != Z_OK) throw ImageExportError(ImageExportError::encode);
    stream_->started = true;
    row_.resize(qsizetype(width) * 4 + 1);

    static const char signature[] = "\x89PNG\r\n\x1a\n";
    write(signature, 8);
    QByteArray ihdr = be32(quint32(width)) + be32(quint32(height));
    ihdr.append(char(8)).append(char(opaque ? 2 : 6)).append(char(0)).append(char(0)).append(char(0));
    writeChunk("IHDR", ihdr);

    if (colorSpace == QColorSpace(QColorSpace::SRgb)) {
        writeChunk("sRGB", QByteArray(1, '\0'));
    } else {
        const QByteArray icc = colorSpace.iccProfile();
        if (icc.isEmpty()) throw ImageExportError(ImageExportError::encode);
        uLongf length = compressBound(uLong(icc.size()));
        QByteArray compressed(qsizetype(length), Qt::Uninitialized);
        if (compress(reinterpret_cast<Bytef *>(compressed.data()), &length,
                     reinterpret_cast<const Bytef *>(icc.constData()), uLong(icc.size())) != Z_OK)
            throw ImageExportError(ImageExportError::encode);
        compressed.truncate(qsizetype(length));
        QByteArray data("Tessaron ICC");
        data.append('\0').append('\0').append(compressed);
        writeChunk("iCCP", data);
    }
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

namespace {

// (C' * 255 + A / 2) / A capped at 255, for every A of 1...255 and C' of 0...255
// (row 0 stays zero, as make_unique clears it: a transparent pixel's colour is 0).
const quint8 *unpremultiplyTable() {
    static const auto table = [] {
        auto t = std::make_unique<quint8[]>(256 * 256);
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c < 256; ++c) t[a * 256 + c] = quint8(std::min(255, (c * 255 + a / 2) / a));
        return t;
    }();
    return table.get();
}

void unpremultiply(const quint8 *table, const uchar *p, uchar *out) {
    const quint8 *row = table + p[3] * 256;
    out[0] = row[p[0]];
    out[1] = row[p[1]];
    out[2] = row[p[2]];
    out[3] = p[3];
}

// Straight-alpha copy of a premultiplied row. Screenshots are mostly opaque,
// and an opaque pixel converts to itself, so four of them are copied at once.
void unpremultiplyRow(const uchar *in, int width, uchar *out) {
    const quint8 *table = unpremultiplyTable();
    int x = 0;
#ifdef __SSE2__
    const __m128i full = _mm_set1_epi8(char(0xff));
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + qsizetype(x) * 4));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, full)) & 0x8888) == 0x8888) // every alpha byte 255
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + qsizetype(x) * 4), v);
        else
            for (int i = x; i < x + 4; ++i) unpremultiply(table, in + qsizetype(i) * 4, out + qsizetype(i) * 4);
    }
#endif
    for (; x < width; ++x) unpremultiply(table, in + qsizetype(x) * 4, out + qsizetype(x) * 4);
}

} // namespace

void StreamingPNG::filterRow(const uchar *in, int width, uchar *out) {
    out[0] = 1; // Sub
    uchar *filtered = out + 1;
    unpremultiplyRow(in, width, filtered);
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

namespace {

// The five filters of one row, and the cost of each: the sum of its bytes
// read as signed, as encoders choose (the filter whose output lies nearest
// zero compresses best). `above` is the straight row above, null where the
// row is the first one of its band; only None and Sub need no row above.
inline int absSigned(uchar v) {
    return v < 128 ? v : 256 - v;
}

inline uchar paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uchar(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void filterAdaptive(const uchar *row, const uchar *above, qsizetype length, int bpp, uchar *out, uchar *scratch) {
    uchar *candidate[5] = {scratch, scratch + length, scratch + 2 * length, scratch + 3 * length, scratch + 4 * length};
    long cost[5] = {0, 0, 0, 0, 0};
    for (qsizetype i = 0; i < length; ++i) {
        const int x = row[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        candidate[0][i] = uchar(x);
        candidate[1][i] = uchar(x - a);
        cost[0] += absSigned(uchar(x));
        cost[1] += absSigned(uchar(x - a));
    }
    int tried = 2;
    if (above) {
        tried = 5;
        for (qsizetype i = 0; i < length; ++i) {
            const int x = row[i], b = above[i];
            const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
            candidate[2][i] = uchar(x - b);
            candidate[3][i] = uchar(x - ((a + b) >> 1));
            candidate[4][i] = uchar(x - paeth(a, b, c));
            cost[2] += absSigned(candidate[2][i]);
            cost[3] += absSigned(candidate[3][i]);
            cost[4] += absSigned(candidate[4][i]);
        }
    }
    int best = 0;
    for (int f = 1; f < tried; ++f)
        if (cost[f] < cost[best]) best = f;
    out[0] = uchar(best);
    std::memcpy(out + 1, candidate[best], size_t(length));
}

} // namespace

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
    if (feed_ == Feed::bands || opaque_) throw ImageExportError(ImageExportError::encode);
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
    Band band;
    band.rows = rows;
    band.last = last;
    band.opaque = opaque;
    const int bpp = opaque ? 3 : 4;
    const qsizetype rowBytes = qsizetype(width) * bpp + 1;
    QByteArray filtered(rowBytes * rows, Qt::Uninitialized);
    // Each row with the filter that suits it (the band's first row has no
    // row above it here: None or Sub).
    std::vector<uchar> straight(size_t(rowBytes - 1) * 2), scratch(size_t(rowBytes - 1) * 5);
    uchar *current = straight.data(), *previous = straight.data() + (rowBytes - 1);
    for (int r = 0; r < rows; ++r) {
        const uchar *in = pixels + stride * r;
        if (opaque) {
            // An opaque pixel is its own straight colour; the alpha is dropped.
            uchar all = 255;
            for (int x = 0; x < width; ++x) {
                const uchar *p = in + qsizetype(x) * 4;
                uchar *o = current + qsizetype(x) * 3;
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
                all &= p[3];
            }
            band.translucent = band.translucent || all != 255;
        } else {
            unpremultiplyRow(in, width, current);
        }
        filterAdaptive(current, r > 0 ? previous : nullptr, rowBytes - 1, bpp,
                       reinterpret_cast<uchar *>(filtered.data()) + rowBytes * r, scratch.data());
        std::swap(current, previous);
    }
    band.length = filtered.size();
    band.adler = quint32(adler32_z(1, reinterpret_cast<const Bytef *>(filtered.constData()), size_t(filtered.size())));

    Stream stream;
    z_stream &z = stream.z;
    // Raw deflate: the one header is written before the first band.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ImageExportError(ImageExportError::encode);
    stream.started = true;
    band.deflated.resize(qsizetype(deflateBound(&z, uLong(filtered.size()))) + 16);
    z.next_in = reinterpret_cast<Bytef *>(filtered.data());
    z.avail_in = uInt(filtered.size());
    z.next_out = reinterpret_cast<Bytef *>(band.deflated.data());
    z.avail_out = uInt(band.deflated.size());
    // A sync flush ends the band on a byte boundary without ending the stream.
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last ? result != Z_STREAM_END : (result != Z_OK || z.avail_in != 0))
        throw ImageExportError(ImageExportError::encode);
    band.deflated.truncate(band.deflated.size() - qsizetype(z.avail_out));
    return band;
}

void StreamingPNG::appendBand(const Band &band) {
    if (feed_ == Feed::rows || lastBand_ || band.rows > remaining_ || band.last != (band.rows == remaining_) ||
        band.opaque != opaque_ || band.translucent)
        throw ImageExportError(ImageExportError::encode);
    if (feed_ == Feed::none) {
        feed_ = Feed::bands;
        writeChunk("IDAT", QByteArray("\x78\x9c", 2)); // deflate, 32 KB window, default level
    }
    for (qsizetype at = 0; at < band.deflated.size(); at += outputSize * 16)
        writeChunk("IDAT", QByteArray::fromRawData(band.deflated.constData() + at,
                                                   std::min<qsizetype>(outputSize * 16, band.deflated.size() - at)));
    bandAdler_ = quint32(adler32_combine(bandAdler_, band.adler, z_off_t(band.length)));
    remaining_ -= band.rows;
    lastBand_ = band.last;
}

} // namespace tessaron
