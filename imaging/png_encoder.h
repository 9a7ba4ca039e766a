#pragma once

// The application's one PNG encoder. Pixels are stored in the narrowest form
// that holds them all, as encoders choose (grey, grey with alpha, a palette
// of up to 256 colours, RGB, RGBA; 1, 2 or 4 bits for a small palette or a
// few grey levels, 16 bits a sample for pictures that need them), each row
// with the filter whose bytes have the least signed sum (None for packed
// and palette rows), and rows are compressed in bands that can be made on
// several threads at once: each band is a run of deflate blocks ending on a
// byte boundary, and the bands of an image, in order, make its one zlib
// stream.
//
// Input rows are 4 bytes a pixel in R, G, B, A order (QImage's RGBA8888 or
// RGBA8888_Premultiplied layout), or for a 16-bit format 8 bytes a pixel,
// four native 16-bit samples (RGBA64 or RGBA64_Premultiplied).

#include <QByteArray>
#include <QColorSpace>
#include <QImage>

#include <stdexcept>
#include <vector>

namespace tessaron::png {

// The encoder could not go on (deflate failed, an unusable colour space).
class EncodeError : public std::runtime_error {
  public:
    EncodeError() : std::runtime_error("PNG encoding failed") {}
};

enum class ColorType : quint8 { gray = 0, rgb = 2, palette = 3, grayAlpha = 4, rgba = 6 };

struct PixelFormat {
    ColorType type = ColorType::rgba;
    // For a palette: the input pixels (4 bytes as they come, read as one
    // native 32-bit word) in index order, translucent ones first.
    std::vector<quint32> palette;
    // Bits a sample (an index for a palette): 1, 2 or 4 only for a palette
    // or grey, 16 only for rows of 16-bit samples.
    int depth = 8;
    int bytesPerPixel() const;           // as the filters step: at least 1
    qsizetype rowBytes(int width) const; // without the filter byte
    int inputBytes() const { return depth == 16 ? 8 : 4; }
};

// What rows hold, to choose their format; the surveys of an image's bands merge.
struct PixelSurvey {
    bool opaque = true;
    bool gray = true;
    bool manyColors = false;     // more than 256 distinct pixels
    std::vector<quint32> colors; // the distinct pixels while there are at most 256
    bool deep = false;           // rows of 16-bit samples were added
    bool narrow = true;          // every 16-bit sample is an 8-bit one (v * 257)
    void add(const uchar *pixels, int rows, int width, qsizetype stride);
    // Rows of four native 16-bit samples a pixel.
    void addDeep(const uchar *pixels, int rows, int width, qsizetype stride);
    void merge(const PixelSurvey &other);
    // The narrowest format: opaque grey, else a palette, else grey with
    // alpha, RGB or RGBA; 16 bits a sample when deep rows were added.
    PixelFormat format() const;
    // The narrowest format without a palette.
    PixelFormat samples() const;
};
// Whether samples may come out smaller than `format`'s palette for a
// picture of `pixels`: a palette of many colours, each in few places, costs
// more in its PLTE than the indices save. Such pictures are small enough to
// be compressed both ways.
bool paletteMayLose(const PixelFormat &format, qint64 pixels);
// The bytes of the PLTE and tRNS chunks of `format`.
qsizetype paletteChunkBytes(const PixelFormat &format);
// The survey of a whole picture's pixels as `layout` (RGBA8888,
// RGBA8888_Premultiplied, RGBA64 or RGBA64_Premultiplied) holds them, on the
// leaf pool beside this thread.
PixelSurvey survey(const QImage &image, QImage::Format layout);
// Whether a picture's layout holds more than 8 bits a sample.
bool isDeep(QImage::Format format);

struct Band {
    QByteArray deflated;
    quint32 adler = 1; // of the filtered bytes
    qint64 length = 0; // filtered bytes
    int rows = 0;
    bool last = false;
    ColorType type = ColorType::rgba;
    int depth = 8;
    bool fits = true; // false: a pixel the format cannot hold (the band is not usable)
};

// Any thread. `rows` rows `stride` bytes apart; `above`, when given, is the
// input row just above the first (for the filters that read it; without it
// the first row takes None or Sub). Throws EncodeError.
Band compressBand(const uchar *pixels, int rows, int width, qsizetype stride, bool premultiplied,
                  const PixelFormat &format, bool last, const uchar *above = nullptr);

// Signature, IHDR, the colour chunk (sRGB, iCCP named "Tessaron ICC", none
// for an invalid colour space), PLTE and tRNS for a palette. Throws EncodeError.
QByteArray header(int width, int height, const PixelFormat &format, bool premultiplied, const QColorSpace &colorSpace);
QByteArray chunk(const char type[4], const char *data, qsizetype size);
// The first IDAT of bands: the zlib header.
QByteArray streamStart();
// A band's data as IDAT chunks of at most `chunkSize` bytes.
QByteArray bandChunks(const Band &band, qsizetype chunkSize = 1 << 20);
// The stream's check value and IEND.
QByteArray trailer(quint32 adler);
quint32 combineAdler(quint32 first, quint32 second, qint64 secondLength);

// One straight-alpha copy of a premultiplied row (exposed for checks).
void unpremultiplyRow(const uchar *in, int width, uchar *out);

// Where the bands of a picture are made: on the leaf pool beside the calling
// thread, or on the calling thread alone (work kept at that thread's priority).
enum class Helpers { leafPool, none };

// A whole picture; empty when it cannot be encoded (a null image included).
// Images of more than 8 bits a sample keep 16 bits unless every sample is an
// 8-bit one. The bytes do not depend on `helpers`.
QByteArray encode(const QImage &image, Helpers helpers = Helpers::leafPool);

} // namespace tessaron::png
