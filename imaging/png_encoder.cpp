#include "imaging/png_encoder.h"

#include "core/leaf_pool.h"

#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessaron::png {

namespace {
int channels(ColorType type) {
    switch (type) {
    case ColorType::gray:
    case ColorType::palette:
        return 1;
    case ColorType::grayAlpha:
        return 2;
    case ColorType::rgb:
        return 3;
    case ColorType::rgba:
        return 4;
    }
    return 4;
}
} // namespace

int PixelFormat::bytesPerPixel() const {
    return std::max(1, channels(type) * depth / 8);
}

qsizetype PixelFormat::rowBytes(int width) const {
    return (qsizetype(width) * channels(type) * depth + 7) / 8;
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

inline void unpremultiply(const quint8 *table, const uchar *p, uchar *out) {
    const quint8 *row = table + p[3] * 256;
    out[0] = row[p[0]];
    out[1] = row[p[1]];
    out[2] = row[p[2]];
    out[3] = p[3];
}

inline quint32 word(const uchar *p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Pixel to palette index: open addressing over 1024 slots.
class PaletteIndex {
  public:
    explicit PaletteIndex(const std::vector<quint32> &palette) {
        std::fill(std::begin(index_), std::end(index_), -1);
        for (size_t i = 0; i < palette.size(); ++i) {
            quint32 slot = hash(palette[i]);
            while (index_[slot] >= 0) slot = (slot + 1) & 1023;
            keys_[slot] = palette[i];
            index_[slot] = int(i);
        }
    }
    int find(quint32 key) const {
        for (quint32 slot = hash(key);; slot = (slot + 1) & 1023) {
            if (index_[slot] < 0) return -1;
            if (keys_[slot] == key) return index_[slot];
        }
    }

  private:
    static quint32 hash(quint32 key) { return (key * 2654435761u) >> 22; }
    quint32 keys_[1024] = {};
    int index_[1024];
};

// Indices or grey levels of `depth` bits, packed from the high bits of
// each byte down, as the format packs them; in place (a packed byte is never
// ahead of the values it holds).
void pack(uchar *values, int width, int depth) {
    uint acc = 0;
    int bits = 0;
    qsizetype o = 0;
    for (int x = 0; x < width; ++x) {
        acc = (acc << depth) | values[x];
        bits += depth;
        if (bits == 8) {
            values[o++] = uchar(acc);
            acc = 0;
            bits = 0;
        }
    }
    if (bits > 0) values[o] = uchar(acc << (8 - bits));
}

inline void putBE16(uchar *out, quint16 v) {
    out[0] = uchar(v >> 8);
    out[1] = uchar(v);
}

// (C' * 65535 + A / 2) / A capped at 65535 (fits 32 bits: 65535 * 65535 + 32767 < 2^32).
inline quint16 unpremultiply16(quint16 c, quint16 a) {
    if (a == 0xffff) return c;
    if (a == 0) return 0;
    return quint16(std::min<quint32>(0xffff, (quint32(c) * 0xffff + a / 2) / a));
}

// 16-bit rows: four native samples a pixel in, big-endian samples out.
bool convertDeepRow(const uchar *input, int width, bool premultiplied, ColorType type, uchar *out) {
    const auto *in = reinterpret_cast<const quint16 *>(input);
    bool fits = true;
    for (int x = 0; x < width; ++x, in += 4) {
        const quint16 a = in[3];
        quint16 r = in[0], g = in[1], b = in[2];
        if (premultiplied && a != 0xffff) {
            r = unpremultiply16(r, a);
            g = unpremultiply16(g, a);
            b = unpremultiply16(b, a);
        }
        switch (type) {
        case ColorType::rgba:
            putBE16(out, r), putBE16(out + 2, g), putBE16(out + 4, b), putBE16(out + 6, a);
            out += 8;
            break;
        case ColorType::rgb:
            putBE16(out, r), putBE16(out + 2, g), putBE16(out + 4, b);
            out += 6;
            fits = fits && a == 0xffff;
            break;
        case ColorType::grayAlpha:
            putBE16(out, r), putBE16(out + 2, a);
            out += 4;
            fits = fits && in[0] == in[1] && in[1] == in[2];
            break;
        case ColorType::gray:
            putBE16(out, r);
            out += 2;
            fits = fits && in[0] == in[1] && in[1] == in[2] && a == 0xffff;
            break;
        case ColorType::palette:
            return false;
        }
    }
    return fits;
}

// Converts one input row to the format's bytes; false when a pixel does not fit.
bool convertRow(const uchar *in, int width, bool premultiplied, const PixelFormat &format, const PaletteIndex *index,
                uchar *out) {
    if (format.depth == 16) return convertDeepRow(in, width, premultiplied, format.type, out);
    const quint8 *table = unpremultiplyTable();
    switch (format.type) {
    case ColorType::rgba:
        if (premultiplied)
            unpremultiplyRow(in, width, out);
        else
            std::memcpy(out, in, size_t(width) * 4);
        return true;
    case ColorType::rgb: {
        // Only an opaque pixel fits, and it is its own straight colour.
        uchar all = 255;
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            all &= in[3];
        }
        return all == 255;
    }
    case ColorType::gray: {
        bool fits = true;
        for (int x = 0; x < width; ++x, in += 4) {
            out[x] = in[0];
            fits = fits && in[0] == in[1] && in[1] == in[2] && in[3] == 255;
        }
        if (fits && format.depth < 8) {
            const int step = 255 / ((1 << format.depth) - 1);
            for (int x = 0; x < width; ++x) {
                if (out[x] % step != 0) return false;
                out[x] = uchar(out[x] / step);
            }
            pack(out, width, format.depth);
        }
        return fits;
    }
    case ColorType::grayAlpha: {
        bool fits = true;
        for (int x = 0; x < width; ++x, in += 4, out += 2) {
            out[0] = premultiplied ? table[in[3] * 256 + in[0]] : in[0];
            out[1] = in[3];
            fits = fits && in[0] == in[1] && in[1] == in[2];
        }
        return fits;
    }
    case ColorType::palette: {
        quint32 lastKey = 0;
        int last = -1;
        for (int x = 0; x < width; ++x, in += 4) {
            const quint32 key = word(in);
            if (last < 0 || key != lastKey) {
                last = index->find(key);
                if (last < 0 || last >= (1 << format.depth)) return false;
                lastKey = key;
            }
            out[x] = uchar(last);
        }
        if (format.depth < 8) pack(out, width, format.depth);
        return true;
    }
    }
    return false;
}

inline int absSigned(uchar v) {
    return v < 128 ? v : 256 - v;
}

inline uchar paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uchar(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One filtered byte: `type` 0...4, `a` the byte a pixel to the left, `b`
// the one above, `c` above and to the left (zero where there is none).
inline uchar filtered(int type, int x, int a, int b, int c) {
    switch (type) {
    case 0:
        return uchar(x);
    case 1:
        return uchar(x - a);
    case 2:
        return uchar(x - b);
    case 3:
        return uchar(x - ((a + b) >> 1));
    default:
        return uchar(x - paeth(a, b, c));
    }
}

#ifdef __SSE2__
// Sixteen bytes at a time, as the scalar forms above.
inline __m128i absSigned16(__m128i v) {
    return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}
inline quint64 byteSum(__m128i v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return quint64(_mm_cvtsi128_si64(s)) + quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}
inline __m128i average16(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}
inline __m128i pick(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// Paeth on 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a
// on the least, then b, then c, as the format's ties go.
inline __m128i paethHalf(__m128i a, __m128i b, __m128i c) {
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    const __m128i pc = abs16(_mm_add_epi16(pa, pb));
    pa = abs16(pa);
    pb = abs16(pb);
    const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    return pick(_mm_cmpeq_epi16(least, pa), a, pick(_mm_cmpeq_epi16(least, pb), b, c));
}
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i z = _mm_setzero_si128();
    return _mm_packus_epi16(paethHalf(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z)),
                            paethHalf(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z)));
}
inline __m128i load(const uchar *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
#endif

// The filter of least signed byte sum for one row (None and Sub without a
// row above), written to `out` after its filter byte.
void filterAdaptive(const uchar *row, const uchar *above, qsizetype length, int bpp, uchar *out) {
    quint64 cost[5] = {0, 0, 0, 0, 0};
    const int tried = above ? 5 : 2;
    const auto scalarCosts = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const int x = row[i], a = i >= bpp ? row[i - bpp] : 0;
            const int b = above ? above[i] : 0, c = above && i >= bpp ? above[i - bpp] : 0;
            for (int f = 0; f < tried; ++f) cost[f] += quint64(absSigned(filtered(f, x, a, b, c)));
        }
    };
    qsizetype i = std::min<qsizetype>(bpp, length);
    scalarCosts(0, i);
#ifdef __SSE2__
    for (; i + 16 <= length; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - bpp);
        cost[0] += byteSum(absSigned16(x));
        cost[1] += byteSum(absSigned16(_mm_sub_epi8(x, a)));
        if (above) {
            const __m128i b = load(above + i), c = load(above + i - bpp);
            cost[2] += byteSum(absSigned16(_mm_sub_epi8(x, b)));
            cost[3] += byteSum(absSigned16(_mm_sub_epi8(x, average16(a, b))));
            cost[4] += byteSum(absSigned16(_mm_sub_epi8(x, paeth16(a, b, c))));
        }
    }
#endif
    scalarCosts(i, length);
    int best = 0;
    for (int f = 1; f < tried; ++f)
        if (cost[f] < cost[best]) best = f;
    out[0] = uchar(best);
    uchar *o = out + 1;
    if (best == 0) {
        std::memcpy(o, row, size_t(length));
        return;
    }
    const auto scalarOut = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k)
            o[k] = filtered(best, row[k], k >= bpp ? row[k - bpp] : 0, above ? above[k] : 0,
                            above && k >= bpp ? above[k - bpp] : 0);
    };
    i = std::min<qsizetype>(bpp, length);
    scalarOut(0, i);
#ifdef __SSE2__
    for (; i + 16 <= length; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - bpp);
        __m128i v;
        switch (best) {
        case 1:
            v = _mm_sub_epi8(x, a);
            break;
        case 2:
            v = _mm_sub_epi8(x, load(above + i));
            break;
        case 3:
            v = _mm_sub_epi8(x, average16(a, load(above + i)));
            break;
        default:
            v = _mm_sub_epi8(x, paeth16(a, load(above + i), load(above + i - bpp)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
    }
#endif
    scalarOut(i, length);
}

void filterRow(const uchar *row, const uchar *above, qsizetype length, int bpp, bool none, uchar *out) {
    if (none) {
        out[0] = 0;
        std::memcpy(out + 1, row, size_t(length));
        return;
    }
    filterAdaptive(row, above, length, bpp, out);
}

// Owns a deflate state on every exit.
struct Deflater {
    z_stream z{};
    bool started = false;
    Deflater() = default;
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    ~Deflater() {
        if (started) deflateEnd(&z);
    }
};

void putBE32(char *out, quint32 v) {
    qToBigEndian(v, out);
}

QByteArray be32(quint32 v) {
    QByteArray out(4, Qt::Uninitialized);
    putBE32(out.data(), v);
    return out;
}

} // namespace

void unpremultiplyRow(const uchar *in, int width, uchar *out) {
    const quint8 *table = unpremultiplyTable();
    int x = 0;
#ifdef __SSE2__
    // Screenshots are mostly opaque, and an opaque pixel converts to itself.
    const __m128i full = _mm_set1_epi8(char(0xff));
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + qsizetype(x) * 4));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, full)) & 0x8888) == 0x8888)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + qsizetype(x) * 4), v);
        else
            for (int i = x; i < x + 4; ++i) unpremultiply(table, in + qsizetype(i) * 4, out + qsizetype(i) * 4);
    }
#endif
    for (; x < width; ++x) unpremultiply(table, in + qsizetype(x) * 4, out + qsizetype(x) * 4);
}

void PixelSurvey::add(const uchar *pixels, int rows, int width, qsizetype stride) {
    // Colours are kept in a small open-addressed set while there are few.
    quint32 keys[1024];
    bool used[1024] = {};
    for (quint32 c : colors) {
        quint32 slot = (c * 2654435761u) >> 22;
        while (used[slot]) slot = (slot + 1) & 1023;
        used[slot] = true;
        keys[slot] = c;
    }
    for (int r = 0; r < rows; ++r) {
        if (manyColors && !gray && !opaque) return; // nothing narrower is left
        const uchar *p = pixels + stride * r;
        quint32 last = ~word(p);
        for (int x = 0; x < width; ++x, p += 4) {
            const quint32 key = word(p);
            if (key == last) continue;
            last = key;
            opaque = opaque && p[3] == 255;
            gray = gray && p[0] == p[1] && p[1] == p[2];
            if (manyColors) continue;
            quint32 slot = (key * 2654435761u) >> 22;
            while (used[slot] && keys[slot] != key) slot = (slot + 1) & 1023;
            if (used[slot]) continue;
            if (colors.size() == 256) {
                manyColors = true;
                colors.clear();
                continue;
            }
            used[slot] = true;
            keys[slot] = key;
            colors.push_back(key);
        }
    }
}

void PixelSurvey::addDeep(const uchar *pixels, int rows, int width, qsizetype stride) {
    deep = true;
    manyColors = true; // colours are counted in 8-bit rows only
    colors.clear();
    for (int r = 0; r < rows; ++r) {
        if (!gray && !opaque && !narrow) return;
        const auto *p = reinterpret_cast<const quint16 *>(pixels + stride * r);
        bool rowOpaque = true, rowGray = true;
        quint16 wide = 0; // a bit where some sample's two bytes differ
        for (int x = 0; x < width; ++x, p += 4) {
            rowOpaque = rowOpaque && p[3] == 0xffff;
            rowGray = rowGray && p[0] == p[1] && p[1] == p[2];
            wide |= quint16((p[0] ^ (p[0] >> 8)) | (p[1] ^ (p[1] >> 8)) | (p[2] ^ (p[2] >> 8)) | (p[3] ^ (p[3] >> 8)));
        }
        opaque = opaque && rowOpaque;
        gray = gray && rowGray;
        narrow = narrow && (wide & 0xff) == 0;
    }
}

void PixelSurvey::merge(const PixelSurvey &other) {
    opaque = opaque && other.opaque;
    gray = gray && other.gray;
    deep = deep || other.deep;
    narrow = narrow && other.narrow;
    manyColors = manyColors || other.manyColors || deep;
    if (manyColors) {
        colors.clear();
        return;
    }
    for (quint32 c : other.colors)
        if (std::find(colors.begin(), colors.end(), c) == colors.end()) {
            if (colors.size() == 256) {
                manyColors = true;
                colors.clear();
                return;
            }
            colors.push_back(c);
        }
}

namespace {
// The fewest bits an index of `count` colours takes.
int indexDepth(size_t count) {
    return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
}
// The fewest bits that hold every grey level exactly (levels of n bits are
// multiples of 255 / (2^n - 1)).
int grayDepth(const std::vector<quint32> &colors) {
    for (int depth : {1, 2, 4}) {
        const int step = 255 / ((1 << depth) - 1);
        if (std::all_of(colors.begin(), colors.end(),
                        [step](quint32 c) { return reinterpret_cast<const uchar *>(&c)[0] % step == 0; }))
            return depth;
    }
    return 8;
}
} // namespace

PixelFormat PixelSurvey::format() const {
    PixelFormat f;
    if (deep) {
        f.depth = 16;
        f.type = gray && opaque ? ColorType::gray
                 : gray         ? ColorType::grayAlpha
                 : opaque       ? ColorType::rgb
                                : ColorType::rgba;
        return f;
    }
    const bool fewColors = !manyColors && !colors.empty();
    if (gray && opaque && fewColors && indexDepth(colors.size()) < grayDepth(colors)) {
        // A few grey levels that grey samples cannot hold as narrowly: indices.
        f.type = ColorType::palette;
    } else if (gray && opaque) {
        f.type = ColorType::gray;
        f.depth = fewColors ? grayDepth(colors) : 8;
        return f;
    } else if (fewColors) {
        f.type = ColorType::palette;
    } else if (gray) {
        f.type = ColorType::grayAlpha;
        return f;
    } else {
        f.type = opaque ? ColorType::rgb : ColorType::rgba;
        return f;
    }
    f.palette = colors;
    f.depth = indexDepth(colors.size());
    // Translucent entries first, so that tRNS stops at the last of them.
    std::stable_partition(f.palette.begin(), f.palette.end(),
                          [](quint32 c) { return reinterpret_cast<const uchar *>(&c)[3] != 255; });
    return f;
}

PixelFormat PixelSurvey::samples() const {
    PixelSurvey wide = *this;
    wide.manyColors = true;
    wide.colors.clear();
    return wide.format();
}

bool paletteMayLose(const PixelFormat &format, qint64 pixels) {
    return format.type == ColorType::palette && format.palette.size() > 16 && pixels <= 4'000'000;
}

qsizetype paletteChunkBytes(const PixelFormat &format) {
    if (format.type != ColorType::palette) return 0;
    const auto translucent = std::count_if(format.palette.begin(), format.palette.end(),
                                           [](quint32 c) { return reinterpret_cast<const uchar *>(&c)[3] != 255; });
    return 12 + qsizetype(format.palette.size()) * 3 + (translucent > 0 ? 12 + translucent : 0);
}

Band compressBand(const uchar *pixels, int rows, int width, qsizetype stride, bool premultiplied,
                  const PixelFormat &format, bool last, const uchar *above) {
    Band band;
    band.rows = rows;
    band.last = last;
    band.type = format.type;
    band.depth = format.depth;
    const int bpp = format.bytesPerPixel();
    const qsizetype rowBytes = format.rowBytes(width) + 1;
    // As encoders filter palettes and packed rows, whose bytes are no samples.
    const bool none = format.type == ColorType::palette || format.depth < 8;
    std::unique_ptr<PaletteIndex> index;
    if (format.type == ColorType::palette) index = std::make_unique<PaletteIndex>(format.palette);

    QByteArray filtered(rowBytes * rows, Qt::Uninitialized);
    // Packed rows are converted a byte a pixel first.
    const qsizetype rowSpace = std::max<qsizetype>(rowBytes - 1, width);
    std::vector<uchar> converted(size_t(rowSpace) * 2);
    uchar *current = converted.data(), *previous = converted.data() + rowSpace;
    bool hasAbove = false;
    if (above && !none) hasAbove = convertRow(above, width, premultiplied, format, index.get(), previous);
    for (int r = 0; r < rows; ++r) {
        if (!convertRow(pixels + stride * r, width, premultiplied, format, index.get(), current)) {
            band.fits = false;
            return band;
        }
        uchar *out = reinterpret_cast<uchar *>(filtered.data()) + rowBytes * r;
        if (none && format.depth == 8 && hasAbove && std::memcmp(current, previous, size_t(rowBytes - 1)) == 0) {
            // A row of indices that repeats the one above: Up, all zeros,
            // which deflate takes in longer runs than the repeated row
            // (upscaled pixel art about a fifth smaller).
            out[0] = 2;
            std::memset(out + 1, 0, size_t(rowBytes - 1));
        } else {
            filterRow(current, hasAbove ? previous : nullptr, rowBytes - 1, bpp, none, out);
        }
        std::swap(current, previous);
        hasAbove = true;
    }
    band.length = filtered.size();
    band.adler = quint32(adler32_z(1, reinterpret_cast<const Bytef *>(filtered.constData()), size_t(filtered.size())));

    Deflater deflater;
    z_stream &z = deflater.z;
    // Raw deflate: the one zlib header goes before the first band. Filtered
    // rows favour literals over short matches, as encoders compress them.
    // Indices are a quarter of the bytes of their pixels or fewer and repeat
    // in long patterns: the deepest search costs little there and takes
    // pixel art about a fifth smaller than the default level. 16-bit
    // samples take level 7 untuned: a smooth 16-bit gradient comes out an
    // eighth smaller than with the tuning below, for a fifth more time
    // (photos the same either way); deeper levels cost several times that.
    const int level = none ? 9 : format.depth == 16 ? 7 : Z_DEFAULT_COMPRESSION;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, none ? Z_DEFAULT_STRATEGY : Z_FILTERED) != Z_OK)
        throw EncodeError();
    deflater.started = true;
    // A shorter search than the default level's, but matches run to their
    // full length and are chosen lazily over a longer stretch: smooth
    // gradients, whose rows repeat their neighbours in long runs, come out
    // about 13 % smaller for no more time, photos and screenshots alike.
    if (!none && format.depth == 8) deflateTune(&z, 8, 32, 258, 64);
    band.deflated.resize(qsizetype(deflateBound(&z, uLong(filtered.size()))) + 16);
    z.next_in = reinterpret_cast<Bytef *>(filtered.data());
    z.avail_in = uInt(filtered.size());
    z.next_out = reinterpret_cast<Bytef *>(band.deflated.data());
    z.avail_out = uInt(band.deflated.size());
    // A sync flush ends the band on a byte boundary without ending the stream.
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last ? result != Z_STREAM_END : (result != Z_OK || z.avail_in != 0)) throw EncodeError();
    band.deflated.truncate(band.deflated.size() - qsizetype(z.avail_out));
    return band;
}

QByteArray chunk(const char type[4], const char *data, qsizetype size) {
    QByteArray out(size + 12, Qt::Uninitialized);
    putBE32(out.data(), quint32(size));
    std::memcpy(out.data() + 4, type, 4);
    if (size > 0) std::memcpy(out.data() + 8, data, size_t(size));
    const quint32 crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(out.constData() + 4), size_t(size) + 4));
    putBE32(out.data() + 8 + size, crc);
    return out;
}

QByteArray header(int width, int height, const PixelFormat &format, bool premultiplied, const QColorSpace &colorSpace) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr = be32(quint32(width)) + be32(quint32(height));
    ihdr.append(char(format.depth)).append(char(format.type)).append(char(0)).append(char(0)).append(char(0));
    out += chunk("IHDR", ihdr.constData(), ihdr.size());

    if (colorSpace.isValid()) {
        if (colorSpace == QColorSpace(QColorSpace::SRgb)) {
            out += chunk("sRGB", "\0", 1);
        } else {
            const QByteArray icc = colorSpace.iccProfile();
            if (icc.isEmpty()) throw EncodeError();
            uLongf length = compressBound(uLong(icc.size()));
            QByteArray compressed(qsizetype(length), Qt::Uninitialized);
            if (compress(reinterpret_cast<Bytef *>(compressed.data()), &length,
                         reinterpret_cast<const Bytef *>(icc.constData()), uLong(icc.size())) != Z_OK)
                throw EncodeError();
            compressed.truncate(qsizetype(length));
            QByteArray data("Tessaron ICC");
            data.append('\0').append('\0').append(compressed);
            out += chunk("iCCP", data.constData(), data.size());
        }
    }

    if (format.type == ColorType::palette) {
        QByteArray plte, trns;
        const quint8 *table = unpremultiplyTable();
        for (quint32 c : format.palette) {
            const auto *p = reinterpret_cast<const uchar *>(&c);
            uchar straight[4] = {p[0], p[1], p[2], p[3]};
            if (premultiplied) unpremultiply(table, p, straight);
            plte.append(char(straight[0])).append(char(straight[1])).append(char(straight[2]));
            if (p[3] != 255) trns.append(char(p[3]));
        }
        out += chunk("PLTE", plte.constData(), plte.size());
        if (!trns.isEmpty()) out += chunk("tRNS", trns.constData(), trns.size());
    }
    return out;
}

QByteArray streamStart() {
    return chunk("IDAT", "\x78\x9c", 2); // deflate, 32 KB window
}

QByteArray bandChunks(const Band &band, qsizetype chunkSize) {
    QByteArray out;
    out.reserve(band.deflated.size() + (band.deflated.size() / chunkSize + 1) * 12);
    for (qsizetype at = 0; at < band.deflated.size(); at += chunkSize)
        out += chunk("IDAT", band.deflated.constData() + at, std::min(chunkSize, band.deflated.size() - at));
    return out;
}

quint32 combineAdler(quint32 first, quint32 second, qint64 secondLength) {
    return quint32(adler32_combine(first, second, z_off_t(secondLength)));
}

QByteArray trailer(quint32 adler) {
    const QByteArray check = be32(adler);
    return chunk("IDAT", check.constData(), 4) + chunk("IEND", nullptr, 0);
}

namespace {

// Runs `work` for 0...count-1 on the leaf pool and on this thread, which
// takes bands itself rather than only waiting (so an encoder called on a
// pool thread never waits for work queued behind it), and waits only for
// bands already taken. Rethrows the first failure.
void forEachBand(int count, std::function<void(int)> work, Helpers use = Helpers::leafPool) {
    struct State {
        std::function<void(int)> work;
        int count = 0;
        std::atomic<int> next{0};
        std::mutex lock;
        std::condition_variable finished;
        int done = 0;
        std::exception_ptr failure;
        void run() {
            for (;;) {
                const int i = next.fetch_add(1);
                if (i >= count) return;
                std::exception_ptr failed;
                try {
                    work(i);
                } catch (...) {
                    failed = std::current_exception();
                }
                std::lock_guard guard(lock);
                if (failed && !failure) failure = failed;
                if (++done == count) finished.notify_all();
            }
        }
    };
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    state->count = count;
    if (use == Helpers::leafPool) {
        QThreadPool &pool = core::leafPool();
        const int helpers = std::min(count - 1, pool.maxThreadCount());
        for (int i = 0; i < helpers; ++i) pool.start([state] { state->run(); });
    }
    state->run();
    std::unique_lock lock(state->lock);
    state->finished.wait(lock, [&] { return state->done == state->count; });
    if (state->failure) std::rethrow_exception(state->failure);
}

} // namespace

bool isDeep(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

PixelSurvey survey(const QImage &image, QImage::Format layout) {
    if (image.isNull()) return {};
    const bool deepLayout = layout == QImage::Format_RGBA64 || layout == QImage::Format_RGBA64_Premultiplied;
    const int pixelBytes = deepLayout ? 8 : 4;
    const QImage source = image.depth() == pixelBytes * 8 ? image : image.convertToFormat(layout);
    const int rowsPerPart = std::max(1, (1 << 20) / std::max(1, source.width() * pixelBytes));
    const int count = (source.height() + rowsPerPart - 1) / rowsPerPart;
    std::vector<PixelSurvey> parts(static_cast<size_t>(count));
    forEachBand(count, [&](int i) {
        const int y = i * rowsPerPart, rows = std::min(rowsPerPart, source.height() - y);
        QImage converted;
        const uchar *pixels = source.constScanLine(y);
        qsizetype stride = source.bytesPerLine();
        if (source.format() != layout) {
            converted = QImage(pixels, source.width(), rows, stride, source.format()).convertToFormat(layout);
            pixels = converted.constBits();
            stride = converted.bytesPerLine();
        }
        if (deepLayout)
            parts[size_t(i)].addDeep(pixels, rows, source.width(), stride);
        else
            parts[size_t(i)].add(pixels, rows, source.width(), stride);
    });
    PixelSurvey all;
    for (const PixelSurvey &p : parts) all.merge(p);
    return all;
}

namespace {

// The layout whose rows the bands read (R, G, B, A order, 8 or 16 bits a
// sample); 32-bit and 64-bit formats convert band by band on the workers,
// the rest up front into `image`.
QImage::Format bandLayout(const QImage &source, QImage &image) {
    switch (source.format()) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX64:
        return source.format();
    case QImage::Format_ARGB32:
        return QImage::Format_RGBA8888;
    case QImage::Format_ARGB32_Premultiplied:
        return QImage::Format_RGBA8888_Premultiplied;
    case QImage::Format_RGB32:
        return QImage::Format_RGBX8888;
    case QImage::Format_Grayscale16:
        return QImage::Format_RGBX64;
    default:
        break;
    }
    const bool deep = isDeep(source.format());
    const QImage::Format target = deep ? (source.hasAlphaChannel() ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                       : (source.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    image = source.convertToFormat(target);
    return target;
}

// The same samples in 8 bits, when each 16-bit one is an 8-bit one repeated.
QImage::Format narrowLayout(QImage::Format deep) {
    switch (deep) {
    case QImage::Format_Grayscale16:
        return QImage::Format_Grayscale8;
    case QImage::Format_RGBA64_Premultiplied:
        return QImage::Format_RGBA8888_Premultiplied;
    case QImage::Format_RGBX64:
        return QImage::Format_RGBX8888;
    default:
        return QImage::Format_RGBA8888;
    }
}

} // namespace

QByteArray encode(const QImage &source, Helpers helpers) {
    if (source.isNull()) return {};
    QImage image = source;
    const QImage::Format target = bandLayout(source, image);
    if (image.isNull()) return {};
    const bool deepRows = target == QImage::Format_RGBA64 || target == QImage::Format_RGBA64_Premultiplied ||
                          target == QImage::Format_RGBX64;
    const bool premultiplied =
        target == QImage::Format_RGBA8888_Premultiplied || target == QImage::Format_RGBA64_Premultiplied;
    const int width = image.width(), height = image.height();
    const qsizetype rowBytes = qsizetype(width) * (deepRows ? 8 : 4);
    // Bands of at least 256 KB (the window a band starts without matters
    // little), enough of them for every worker, at most 4 MB each.
    const int threads = std::max(1, core::leafPool().maxThreadCount() + 1);
    const int minRows = int(std::max<qsizetype>(1, (256 << 10) / rowBytes));
    const int maxRows = int(std::max<qsizetype>(1, (4 << 20) / rowBytes));
    const int bandRows = std::max(minRows, std::min(maxRows, (height + 4 * threads - 1) / (4 * threads)));
    const int count = (height + bandRows - 1) / bandRows;

    // The rows of a band, with the row above it, in R, G, B, A order.
    const auto rowsOf = [&](int first, int rows, QImage &holder) -> std::pair<const uchar *, qsizetype> {
        if (target == image.format()) return {image.constScanLine(first), image.bytesPerLine()};
        const QImage view(image.constScanLine(first), width, rows, image.bytesPerLine(), image.format());
        holder = view.convertToFormat(target);
        if (holder.isNull()) throw EncodeError();
        return {holder.constBits(), holder.bytesPerLine()};
    };

    try {
        std::vector<PixelSurvey> surveys(static_cast<size_t>(count));
        forEachBand(
            count,
            [&](int i) {
                const int y = i * bandRows, rows = std::min(bandRows, height - y);
                QImage holder;
                const auto [pixels, stride] = rowsOf(y, rows, holder);
                if (deepRows)
                    surveys[size_t(i)].addDeep(pixels, rows, width, stride);
                else
                    surveys[size_t(i)].add(pixels, rows, width, stride);
            },
            helpers);
        PixelSurvey survey;
        for (const PixelSurvey &s : surveys) survey.merge(s);
        // 16 bits that hold only 8-bit samples lose nothing in 8 bits.
        if (survey.deep && survey.narrow) {
            const QImage narrow = image.convertToFormat(narrowLayout(image.format()));
            return narrow.isNull() ? QByteArray() : encode(narrow, helpers);
        }
        PixelFormat format = survey.format();

        const auto compressAll = [&](const PixelFormat &f) {
            std::vector<Band> all(static_cast<size_t>(count));
            forEachBand(
                count,
                [&](int i) {
                    const int y = i * bandRows, rows = std::min(bandRows, height - y);
                    const int from = y > 0 ? y - 1 : y;
                    QImage holder;
                    const auto [pixels, stride] = rowsOf(from, rows + (y - from), holder);
                    const uchar *first = pixels + stride * (y - from);
                    all[size_t(i)] = compressBand(first, rows, width, stride, premultiplied, f, i == count - 1,
                                                  y > 0 ? pixels : nullptr);
                    if (!all[size_t(i)].fits) throw EncodeError();
                },
                helpers);
            return all;
        };
        const auto dataBytes = [](const std::vector<Band> &all) {
            qsizetype total = 0;
            for (const Band &b : all) total += b.deflated.size();
            return total;
        };
        std::vector<Band> bands = compressAll(format);
        if (paletteMayLose(format, qint64(width) * height)) {
            const PixelFormat wide = survey.samples();
            std::vector<Band> wideBands = compressAll(wide);
            if (dataBytes(wideBands) < dataBytes(bands) + paletteChunkBytes(format)) {
                bands = std::move(wideBands);
                format = wide;
            }
        }

        QByteArray out = header(width, height, format, premultiplied, image.colorSpace());
        // The picture's resolution, as Qt's writer keeps it (text drawn on it later follows it).
        if (source.dotsPerMeterX() > 0 && source.dotsPerMeterY() > 0) {
            char phys[9];
            qToBigEndian(quint32(source.dotsPerMeterX()), phys);
            qToBigEndian(quint32(source.dotsPerMeterY()), phys + 4);
            phys[8] = 1; // per metre
            out += chunk("pHYs", phys, 9);
        }
        out += streamStart();
        qsizetype total = out.size() + 24;
        for (const Band &b : bands) total += b.deflated.size() + (b.deflated.size() >> 20) * 12 + 12;
        out.reserve(total);
        quint32 adler = 1;
        for (Band &b : bands) {
            out += bandChunks(b);
            adler = combineAdler(adler, b.adler, b.length);
            b.deflated = {};
        }
        out += trailer(adler);
        return out;
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace tessaron::png
