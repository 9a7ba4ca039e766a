#pragma once

// Writes a PNG of up to 48,000 x 48,000 pixels straight to an open file, row
// by row, without holding the image or the compressed stream in memory,
// through the application's PNG encoder: signature, IHDR (8-bit RGBA unless
// a narrower or a 16-bit format is given), one colour chunk (sRGB, or iCCP
// named "Tessaron ICC"), IDAT chunks, IEND. Rows arrive premultiplied RGBA
// (8 bits a sample, or 16 for a 16-bit format) and are stored straight: rows
// appended one by one Sub-filtered (8-bit RGBA only), rows of bands as the
// encoder filters them.
// Not thread-safe (but compressBand is); the caller owns the file.

#include "imaging/png_encoder.h"

#include <QByteArray>
#include <QColorSpace>

#include <memory>

namespace tessaron {

class StreamingPNG {
  public:
    static constexpr int maxSide = 48'000;
    static constexpr int outputSize = 65'536;

    // Writes the header; throws ImageExportError (dimensions before any byte,
    // encode) or core::FileError for a failed write.
    // `opaque`: the rows are stored as RGB (colour type 2), for bands only.
    StreamingPNG(int fd, int width, int height, const QColorSpace &colorSpace, bool opaque = false);
    // Bands only: the rows are stored in `format` (its palette for a palette;
    // bands of a 16-bit format bring rows of RGBA64_Premultiplied).
    StreamingPNG(int fd, int width, int height, const QColorSpace &colorSpace, png::PixelFormat format);
    ~StreamingPNG();
    StreamingPNG(const StreamingPNG &) = delete;
    StreamingPNG &operator=(const StreamingPNG &) = delete;

    // `rows` rows of premultiplied R, G, B, A bytes, back to back, each `rowWidth` * 4 bytes.
    void appendRows(const uchar *pixels, int rows, int rowWidth);
    // Ends the stream and writes IEND; refuses while rows are missing.
    void finish();

    // Rows compressed on their own, so that bands of one image can be
    // compressed on several threads at once: each band is a run of deflate
    // blocks ending on a byte boundary, and the bands of an image, in order,
    // make its one stream (the last band ends it).
    // A band that met a pixel its format cannot hold has `fits` false and is not usable.
    using Band = png::Band;
    // Any thread; `rows` rows of premultiplied R, G, B, A, `stride` bytes apart
    // (16-bit samples for a 16-bit format).
    static Band compressBand(const uchar *pixels, int rows, int width, qsizetype stride, bool last,
                             bool opaque = false);
    static Band compressBand(const uchar *pixels, int rows, int width, qsizetype stride, bool last,
                             const png::PixelFormat &format);
    // In order, instead of appendRows; the band marked last comes last.
    void appendBand(const Band &band);

    int remaining() const { return remaining_; }

    // One converted and filtered row (filter byte first), exposed for checks.
    static void filterRow(const uchar *premultiplied, int width, uchar *out);

  private:
    struct Stream;
    void writeChunk(const char type[4], const QByteArray &data);
    void writeHeader(const QColorSpace &colorSpace);
    void pump(const uchar *input, qint64 size, bool finishing);
    void write(const char *data, qint64 size);

    int fd_;
    std::unique_ptr<Stream> stream_;
    int remaining_;
    int width_;
    QByteArray output_;
    QByteArray row_;
    enum class Feed { none, rows, bands } feed_ = Feed::none;
    quint32 bandAdler_ = 1;
    bool lastBand_ = false;
    png::PixelFormat format_;
};

} // namespace tessaron
