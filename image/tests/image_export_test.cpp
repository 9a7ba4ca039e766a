// The streamed PNG writer byte for byte, checked by pngcheck and decoded
// back; the full-size export of composed documents on real files.

#include "image/document/image_document.h"
#include "image/export/image_export_error.h"
#include "image/export/gif_palette.h"
#include "image/export/image_native_export.h"
#include "image/export/streaming_png.h"
#include "image/render/image_composition.h"
#include "imaging/image_encoding.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <stdexcept>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace tessaron;

namespace {

QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

QByteArray chunk(const char *type, const QByteArray &data) {
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(quint32(data.size())) + body +
           be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

// The IDAT chunks of filtered rows fed to deflate one row per call and then
// finished: one chunk per call that produced output (zlib hands out its
// two-byte header on the first call).
QByteArray idatChunks(const QByteArray &rows, int rowLength) {
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    QByteArray out, buffer(65536, '\0');
    auto call = [&](const char *data, int size, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = uInt(size);
        int result;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = 65536;
            result = deflate(&z, flush);
            const int produced = 65536 - int(z.avail_out);
            if (produced > 0) out += chunk("IDAT", buffer.left(produced));
        } while (flush == Z_FINISH ? result != Z_STREAM_END : z.avail_in > 0);
    };
    for (int at = 0; at < rows.size(); at += rowLength) call(rows.constData() + at, rowLength, Z_NO_FLUSH);
    call(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

QByteArray zlibDefault(const QByteArray &data) {
    uLongf length = compressBound(uLong(data.size()));
    QByteArray out(int(length), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(data.constData()),
             uLong(data.size()));
    out.truncate(int(length));
    return out;
}

struct TempDir {
    QTemporaryDir dir{tessaron::testing::testHome() + QStringLiteral("/export-XXXXXX")};
    QString path(const QString &name) const { return dir.path() + "/" + name; }
};

QByteArray writePng(const QString &path, int w, int h, const QColorSpace &space, const QByteArray &premultiplied) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    {
        StreamingPNG png(fd, w, h, space);
        png.appendRows(reinterpret_cast<const uchar *>(premultiplied.constData()), h, w);
        png.finish();
    }
    ::close(fd);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

bool pngcheckPasses(const QString &path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pngcheck is not installed (./dev deps)";
        return false;
    }
    QProcess p;
    p.start(tool, {QStringLiteral("-q"), path});
    p.waitForFinished(60000);
    if (p.exitCode() != 0) ADD_FAILURE() << p.readAllStandardOutput().constData();
    return p.exitCode() == 0;
}

// The straight-alpha bytes of one premultiplied pixel, rounded as the file
// format asks: (C' * 255 + A / 2) / A capped at 255, all zero when A is 0.
void straighten(const uchar *p, uchar *out) {
    const int a = p[3];
    for (int c = 0; c < 3; ++c) out[c] = a == 0 ? 0 : uchar(std::min(255, (p[c] * 255 + a / 2) / a));
    out[3] = uchar(a);
}

// Rows as the writer must hand them to deflate: filter byte 1, then each
// straight byte minus the same channel of the straight pixel to its left.
QByteArray referenceRows(const QByteArray &premultiplied, int w, int h) {
    QByteArray rows;
    for (int y = 0; y < h; ++y) {
        rows.append(char(1));
        uchar left[4] = {0, 0, 0, 0};
        for (int x = 0; x < w; ++x) {
            uchar straight[4];
            straighten(reinterpret_cast<const uchar *>(premultiplied.constData()) + (qsizetype(y) * w + x) * 4,
                       straight);
            for (int c = 0; c < 4; ++c) {
                rows.append(char(uchar(straight[c] - left[c])));
                left[c] = straight[c];
            }
        }
    }
    return rows;
}

enum class Alpha { opaque, any, mostlyOpaque };

// Premultiplied bytes of a fixed pseudo-random picture; "any" also has colour
// bytes above their alpha, which a premultiplied source should not hold but
// the writer must still cap.
QByteArray pixelsOf(int w, int h, Alpha alpha, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray pixels(qsizetype(w) * h * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < qsizetype(w) * h; ++i) {
        const quint32 v = random.generate();
        uchar *p = reinterpret_cast<uchar *>(pixels.data()) + i * 4;
        p[0] = uchar(v);
        p[1] = uchar(v >> 8);
        p[2] = uchar(v >> 16);
        p[3] = alpha == Alpha::opaque ? 255 : alpha == Alpha::any || random.bounded(7) == 0 ? uchar(v >> 24) : 255;
        if (alpha == Alpha::mostlyOpaque && p[3] != 255)
            for (int c = 0; c < 3; ++c) p[c] = uchar(p[c] * p[3] / 255);
    }
    return pixels;
}

} // namespace

// Every alpha with every colour value in one row: the filtered bytes are the
// reference conversion's.
TEST(ImageExport, StreamingWriterFiltersEveryAlphaAndColourValue) {
    QByteArray row(256 * 256 * 4, Qt::Uninitialized);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            uchar *p = reinterpret_cast<uchar *>(row.data()) + (a * 256 + c) * 4;
            p[0] = uchar(c);
            p[1] = uchar(255 - c);
            p[2] = uchar(c ^ 0x5a);
            p[3] = uchar(a);
        }
    QByteArray filtered(row.size() + 1, Qt::Uninitialized);
    StreamingPNG::filterRow(reinterpret_cast<const uchar *>(row.constData()), 256 * 256,
                            reinterpret_cast<uchar *>(filtered.data()));
    EXPECT_EQ(filtered, referenceRows(row, 256 * 256, 1));
}

// Odd and even sizes, opaque and translucent pictures: the file is the
// reference rows' stream byte for byte, passes pngcheck and decodes (through
// Qt's libpng reader) to the straight pixels.
TEST(ImageExport, StreamingWriterFilesForSizesAndAlpha) {
    TempDir tmp;
    const QSize sizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 1}, {5, 7}, {7, 5}, {17, 9}, {33, 4}, {258, 3}, {1023, 2}};
    quint32 seed = 1;
    for (const QSize size : sizes)
        for (const Alpha alpha : {Alpha::opaque, Alpha::any, Alpha::mostlyOpaque}) {
            const int w = size.width(), h = size.height();
            const QString name = QStringLiteral("%1x%2-%3.png").arg(w).arg(h).arg(int(alpha));
            SCOPED_TRACE(name.toStdString());
            const QByteArray pixels = pixelsOf(w, h, alpha, seed++);
            const QByteArray written = writePng(tmp.path(name), w, h, QColorSpace(QColorSpace::SRgb), pixels);
            const QByteArray expected =
                QByteArray::fromHex("89504e470d0a1a0a") +
                chunk("IHDR", be32(quint32(w)) + be32(quint32(h)) + QByteArray::fromHex("0806000000")) +
                chunk("sRGB", QByteArray(1, '\0')) + idatChunks(referenceRows(pixels, w, h), w * 4 + 1) +
                chunk("IEND", {});
            EXPECT_EQ(written, expected);
            EXPECT_TRUE(pngcheckPasses(tmp.path(name)));
            const QImage decoded = QImage(tmp.path(name)).convertToFormat(QImage::Format_RGBA8888);
            ASSERT_EQ(decoded.size(), size);
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uchar straight[4];
                    straighten(reinterpret_cast<const uchar *>(pixels.constData()) + (qsizetype(y) * w + x) * 4,
                               straight);
                    wrong += std::memcmp(decoded.constScanLine(y) + x * 4, straight, 4) != 0;
                }
            EXPECT_EQ(wrong, 0);
        }
}

// A 3 x 2 picture: opaque, half-transparent (premultiplied), fully transparent
// with stray colour bytes, and a colour value above its alpha.
TEST(ImageExport, StreamingWriterBytesForBothColourChunks) {
    TempDir tmp;
    const QByteArray pixels = QByteArray::fromHex("ff000080"   // R=255 A=128: above alpha, caps at 255
                                                  "00800080"   // G=128 A=128 -> 255
                                                  "102030ff"   // opaque
                                                  "c8000064"   // C'=200 A=100 -> 255
                                                  "aabbcc00"   // transparent: 0,0,0,0
                                                  "40404040"); // 64/64 -> 255
    const QByteArray rows = QByteArray::fromHex("01"
                                                "ff000080" // first pixel as is
                                                "01ff0000" // 0-255, 255-0, 0-0, 128-128
                                                "1021307f" // 16-0, 32-255, 48-0, 255-128
                                                "01"
                                                "ff000064"
                                                "0100009c"   // 0-255, 0, 0, 0-100
                                                "ffffff40"); // 255-0 ... 64-0
    QByteArray ihdr = be32(3) + be32(2) + QByteArray::fromHex("0806000000");
    const QByteArray head = QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr);
    const QByteArray tail = idatChunks(rows, 13) + chunk("IEND", {});
    // The image data is the single zlib stream of the filtered rows.
    QByteArray joined;
    for (qsizetype at = 0; at < tail.size() - 12;) {
        const quint32 n = qFromBigEndian<quint32>(tail.constData() + at);
        joined += tail.mid(at + 8, n);
        at += 12 + n;
    }
    EXPECT_EQ(joined, zlibDefault(rows));

    const QByteArray srgb = writePng(tmp.path("srgb.png"), 3, 2, QColorSpace(QColorSpace::SRgb), pixels);
    EXPECT_EQ(srgb.toHex(), (head + chunk("sRGB", QByteArray(1, '\0')) + tail).toHex());

    const QColorSpace p3(QColorSpace::DisplayP3);
    const QByteArray iccp = writePng(tmp.path("p3.png"), 3, 2, p3, pixels);
    const QByteArray iccData = QByteArray("Tessaron ICC") + QByteArray(2, '\0') + zlibDefault(p3.iccProfile());
    EXPECT_EQ(iccp.toHex(), (head + chunk("iCCP", iccData) + tail).toHex());

    for (const char *name : {"srgb.png", "p3.png"}) {
        EXPECT_TRUE(pngcheckPasses(tmp.path(name)));
        QImage decoded(tmp.path(name));
        ASSERT_EQ(decoded.size(), QSize(3, 2)) << name;
        decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
        EXPECT_EQ(decoded.pixelColor(0, 0), QColor(255, 0, 0, 128));
        EXPECT_EQ(decoded.pixelColor(2, 0), QColor(16, 32, 48, 255));
        EXPECT_EQ(decoded.pixelColor(1, 1), QColor(0, 0, 0, 0));
        EXPECT_EQ(decoded.pixelColor(2, 1), QColor(255, 255, 255, 64));
    }
    EXPECT_EQ(QImage(tmp.path("p3.png")).colorSpace(), p3);
}

TEST(ImageExport, StreamingWriterRefusesWrongUse) {
    TempDir tmp;
    const int fd = ::open(QFile::encodeName(tmp.path("bad.png")).constData(), O_WRONLY | O_CREAT, 0600);
    auto kind = [](auto f) {
        try {
            f();
        } catch (const ImageExportError &e) {
            return int(e.kind());
        }
        return 0;
    };
    EXPECT_EQ(kind([&] { StreamingPNG(fd, 48001, 1, QColorSpace(QColorSpace::SRgb)); }), ImageExportError::dimensions);
    EXPECT_EQ(kind([&] { StreamingPNG(fd, 1, 0, QColorSpace(QColorSpace::SRgb)); }), ImageExportError::dimensions);
    EXPECT_EQ(QFileInfo(tmp.path("bad.png")).size(), 0);                                       // nothing written
    EXPECT_EQ(kind([&] { StreamingPNG(fd, 2, 2, QColorSpace()); }), ImageExportError::encode); // no ICC data
    const QByteArray row(8, '\x7f');
    StreamingPNG png(fd, 2, 2, QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(kind([&] { png.appendRows(reinterpret_cast<const uchar *>(row.constData()), 1, 3); }),
              ImageExportError::encode);
    png.appendRows(reinterpret_cast<const uchar *>(row.constData()), 1, 2);
    EXPECT_EQ(kind([&] { png.finish(); }), ImageExportError::encode); // one row short
    png.appendRows(reinterpret_cast<const uchar *>(row.constData()), 1, 2);
    EXPECT_EQ(kind([&] { png.appendRows(reinterpret_cast<const uchar *>(row.constData()), 1, 2); }),
              ImageExportError::encode);
    png.finish();
    ::close(fd);
}

// Bands compressed apart, out of order of their making, join into one stream
// that decodes to the rows; a band that would end the stream early, a second
// last band and rows after bands are refused.
TEST(ImageExport, BandsCompressedApartMakeOneStream) {
    TempDir tmp;
    const int w = 97, h = 50;
    const QByteArray pixels = pixelsOf(w, h, Alpha::mostlyOpaque, 7);
    const auto *data = reinterpret_cast<const uchar *>(pixels.constData());
    const qsizetype stride = qsizetype(w) * 4;
    std::vector<StreamingPNG::Band> bands(3);
    // Made last to first, as workers may finish them.
    bands[2] = StreamingPNG::compressBand(data + stride * 40, 10, w, stride, true);
    bands[1] = StreamingPNG::compressBand(data + stride * 17, 23, w, stride, false);
    bands[0] = StreamingPNG::compressBand(data, 17, w, stride, false);
    const QString path = tmp.path("bands.png");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const auto refused = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const ImageExportError &e) {
            return e.kind() == ImageExportError::encode;
        }
        return false;
    };
    {
        StreamingPNG png(fd, w, h, QColorSpace(QColorSpace::SRgb));
        EXPECT_TRUE(refused([&] { png.appendBand(bands[2]); })); // the last band before the others
        png.appendBand(bands[0]);
        EXPECT_TRUE(refused([&] { png.appendRows(data, 1, w); }));
        png.appendBand(bands[1]);
        EXPECT_TRUE(refused([&] { png.finish(); })); // the end is missing
        png.appendBand(bands[2]);
        EXPECT_TRUE(refused([&] { png.appendBand(bands[2]); }));
        png.finish();
    }
    ::close(fd);
    EXPECT_TRUE(pngcheckPasses(path));
    const QImage decoded = QImage(path).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(decoded.size(), QSize(w, h));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uchar straight[4];
            straighten(data + (qsizetype(y) * w + x) * 4, straight);
            wrong += std::memcmp(decoded.constScanLine(y) + x * 4, straight, 4) != 0;
        }
    EXPECT_EQ(wrong, 0);
}

// Rows of a band each take the filter that suits them, and whatever they
// take the bands decode to the picture: a picture whose rows repeat gets Up
// for every row but a band's first (which has no row above it in the band),
// one of single-coloured rows gets Paeth (its first pixel from the one above,
// the rest from the left), and smooth and noisy pictures, with
// any alpha, come back pixel for pixel.
TEST(ImageExport, BandRowsTakeTheFilterThatSuitsThemAndDecodeExactly) {
    const int w = 61, h = 40;
    struct Case {
        const char *name;
        std::function<void(int x, int y, uchar *p)> pixel;
        std::optional<int> filterAfterTheFirstRow;
    };
    const Case cases[] = {
        {"rows alike",
         [](int x, int, uchar *p) { p[0] = uchar(x * 37), p[1] = uchar(x * 11), p[2] = uchar(x * 5), p[3] = 255; }, 2},
        {"single-coloured rows",
         [](int, int y, uchar *p) { p[0] = uchar(y * 29), p[1] = uchar(y * 13), p[2] = uchar(y * 3), p[3] = 255; }, 4},
        {"diagonal ramp",
         [](int x, int y, uchar *p) {
             p[0] = uchar(x + y), p[1] = uchar(2 * x + y), p[2] = uchar(x + 3 * y), p[3] = 255;
         },
         std::nullopt},
        {"noise with any alpha",
         [](int x, int y, uchar *p) {
             const quint32 v = quint32(x * 2654435761u) ^ quint32(y * 40503u);
             p[3] = uchar(v >> 24);
             for (int c = 0; c < 3; ++c) p[c] = uchar(((v >> (8 * c)) & 0xff) * p[3] / 255);
         },
         std::nullopt},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray pixels(qsizetype(w) * h * 4, Qt::Uninitialized);
        auto *data = reinterpret_cast<uchar *>(pixels.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) c.pixel(x, y, data + (qsizetype(y) * w + x) * 4);
        const qsizetype stride = qsizetype(w) * 4;
        const StreamingPNG::Band first = StreamingPNG::compressBand(data, 25, w, stride, false);
        const StreamingPNG::Band second = StreamingPNG::compressBand(data + stride * 25, 15, w, stride, true);
        if (c.filterAfterTheFirstRow) {
            // The filter bytes, as the bands' own deflate data says.
            QByteArray raw(qsizetype(first.length), Qt::Uninitialized);
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(first.deflated.constData()));
            z.avail_in = uInt(first.deflated.size());
            z.next_out = reinterpret_cast<Bytef *>(raw.data());
            z.avail_out = uInt(raw.size());
            inflate(&z, Z_SYNC_FLUSH);
            inflateEnd(&z);
            ASSERT_EQ(z.avail_out, 0u);
            for (int r = 1; r < 25; ++r)
                EXPECT_EQ(int(raw[qsizetype(r) * (stride + 1)]), *c.filterAfterTheFirstRow) << r;
        }
        const QString path = tmp.path("filters.png");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        {
            StreamingPNG png(fd, w, h, QColorSpace(QColorSpace::SRgb));
            png.appendBand(first);
            png.appendBand(second);
            png.finish();
        }
        ::close(fd);
        EXPECT_TRUE(pngcheckPasses(path));
        const QImage decoded = QImage(path).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(decoded.size(), QSize(w, h));
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uchar straight[4];
                straighten(data + (qsizetype(y) * w + x) * 4, straight);
                wrong += std::memcmp(decoded.constScanLine(y) + x * 4, straight, 4) != 0;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Pictures are stored in the narrowest format that holds them, as encoders
// store them: opaque ones without alpha, grey ones as grey, few colours as a
// palette; a picture that is not so throughout is stored wider, also when
// only its background or the room its pieces leave is not. Each comes back
// pixel for pixel.
TEST(ImageExport, OpaquePicturesAreStoredWithoutAlphaAndOthersKeepIt) {
    QImage opaque(300, 200, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&opaque);
        QLinearGradient ramp(0, 0, 300, 200);
        ramp.setColorAt(0, QColor(40, 120, 200));
        ramp.setColorAt(1, QColor(250, 200, 40));
        p.fillRect(opaque.rect(), ramp);
        p.fillRect(QRect(30, 20, 100, 90), QColor(250, 200, 40));
    }
    QImage holed = opaque;
    holed.setPixelColor(150, 100, QColor(0, 0, 0, 0));
    holed.setPixelColor(151, 100, QColor(10, 20, 30, 128));
    QImage twoColours(300, 200, QImage::Format_ARGB32_Premultiplied);
    twoColours.fill(QColor(40, 120, 200));
    QPainter(&twoColours).fillRect(QRect(30, 20, 100, 90), QColor(250, 200, 40));
    const QImage grey = opaque.convertToFormat(QImage::Format_Grayscale8);
    struct Case {
        const char *name;
        std::vector<QImage> pieces;
        std::function<void(ImageDocument &)> shape;
        int colorType;
    };
    const Case cases[] = {
        {"one opaque screenshot", {opaque}, [](ImageDocument &) {}, 2},
        {"one picture of two colours", {twoColours}, [](ImageDocument &) {}, 3},
        {"one grey picture", {grey}, [](ImageDocument &) {}, 0},
        {"grey pieces on a coloured board",
         {grey, grey},
         [](ImageDocument &d) {
             d.appearance = ImageAppearance::forLook(ImageLook::report);
             d.appearance.background = ImageInk{{0.9, 0.5, 0.2, 1}};
         },
         2},
        {"one screenshot with transparent pixels", {holed}, [](ImageDocument &) {}, 6},
        {"opaque pieces on a filled board",
         {opaque, opaque},
         [](ImageDocument &d) { d.appearance = ImageAppearance::forLook(ImageLook::report); },
         2},
        {"opaque pieces on a transparent board",
         {opaque, opaque},
         [](ImageDocument &d) {
             d.appearance = ImageAppearance::forLook(ImageLook::report);
             d.appearance.background = ImageInk{{1, 1, 1, 0}};
         },
         6},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImagePiece> pieces;
        QHash<QUuid, QImage> images;
        for (const QImage &image : c.pieces) {
            pieces.push_back(makeImagePiece(QSizeF(image.size()), {}));
            images.insert(pieces.back().id, image);
        }
        ImageDocument d = ImageDocument::make(pieces, "Alpha");
        c.shape(d);
        const QString path = tmp.path("alpha.png");
        const QSize size = ImageNativeExport::writeNativePNG(d, images, path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GT(bytes.size(), 26);
        EXPECT_EQ(int(uchar(bytes[25])), c.colorType);
        EXPECT_TRUE(pngcheckPasses(path));
        // The same pixels as the composition drawn in one piece.
        const QImage expected = ImageComposition::renderImage(d, images, false).convertToFormat(QImage::Format_ARGB32);
        const QImage decoded = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(decoded.size(), size);
        ASSERT_EQ(expected.size(), size);
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = expected.pixel(x, y), b = decoded.pixel(x, y);
                if (qAlpha(a) != qAlpha(b) ||
                    (qAlpha(a) > 0 && (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                                       std::abs(qBlue(a) - qBlue(b)) > 2)))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A folder the user may not write to: the export says so, not the general
// sentence, and leaves the old file. File modes bind only an unprivileged
// user, so the export runs as one (also when the tests run as the super-user).
TEST(ImageExport, AReadOnlyDestinationIsDescribedAsSuch) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.png"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    if (::geteuid() == 0)
        for (const QString &owned : {dir.path(), path})
            (void)!::chown(QFile::encodeName(owned).constData(), tessaron::testing::unprivilegedUser(),
                           tessaron::testing::unprivilegedUser());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0500);
    ImagePiece piece = makeImagePiece(QSizeF(40, 30), {});
    QImage red(40, 30, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const ImageDocument d = ImageDocument::make({piece}, "Read-only");
    const QString general = L10n::describe(std::runtime_error("something"));
    const QString denied = L10n::describe(posixError(EACCES));
    const int outcome = tessaron::testing::runUnprivileged([&] {
        try {
            ImageNativeExport::writeNativePNG(d, {{piece.id, red}}, path);
            return false;
        } catch (const std::exception &error) {
            const QString said = L10n::describe(error);
            return said == denied && said != general;
        }
    });
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    if (outcome < 0) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(outcome, 1) << denied.toStdString();
    EXPECT_NE(denied, general);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

TEST(ImageExport, FileNamesBandsAndSizeLimits) {
    EXPECT_EQ(ImageNativeExport::proposedFileName("a/b:c"), "a-b-c.png");
    EXPECT_EQ(ImageNativeExport::proposedFileName("//::\n"), "Tessaron.png");
    EXPECT_EQ(ImageNativeExport::proposedFileName(QString(300, 'x')), QString(100, 'x') + ".png");
    EXPECT_EQ(ImageNativeExport::bandHeight(48000), 20);
    EXPECT_EQ(ImageNativeExport::bandHeight(7812), 128);
    EXPECT_EQ(ImageNativeExport::bandHeight(7813), 127);
    try {
        ImageNativeExport::pixelSize(QSizeF(24000, 24000), 1.0);
        ADD_FAILURE() << "no error";
    } catch (const ImageNativeExportError &e) {
        EXPECT_EQ(e.width(), 24000);
        EXPECT_EQ(e.height(), 24000);
    }
    // A zero-sized frame gives an infinite scale: refused, not turned into a size.
    EXPECT_THROW(ImageNativeExport::pixelSize(QSizeF(100, 100), std::numeric_limits<double>::infinity()),
                 ImageNativeExportError);
    EXPECT_EQ(ImageNativeExport::pixelSize(QSizeF(100.2, 50), 2), QSize(201, 100));
}

TEST(ImageExport, NativeScaleOfPieces) {
    ImagePiece piece = makeImagePiece(QSizeF(1000, 500), {});
    ImageDocument d = ImageDocument::make({piece}, "S");
    QHash<QUuid, QImage> images{{piece.id, QImage(2000, 1000, QImage::Format_ARGB32)}};
    ImageLayout layout{QSizeF(600, 350), {{piece.id, QRectF(50, 50, 500, 250)}}, {}, {}};
    EXPECT_DOUBLE_EQ(ImageComposition::nativeScale(d, layout, images), 4.0);
    images[piece.id] = QImage(100, 50, QImage::Format_ARGB32);
    EXPECT_DOUBLE_EQ(ImageComposition::nativeScale(d, layout, images), 1.0);
    // Fitted inside a frame of another shape: measured against the fitted size.
    d.pieces[0].fillsFrame = true;
    d.pieces[0].fitsImageInFrame = true;
    images[piece.id] = QImage(2000, 1000, QImage::Format_ARGB32);
    layout.pieces[0].image = QRectF(0, 0, 500, 500);
    EXPECT_DOUBLE_EQ(ImageComposition::nativeScale(d, layout, images), 4.0);
    EXPECT_THROW(ImageComposition::nativeScale(d, layout, {}), ImageEditingError);
}

// A 20,000 x 300 board of two pieces exported in bands decodes to the
// expected size with each piece's pixels where the layout puts them; an
// existing destination is replaced only by a verified file, and nothing
// temporary stays behind.
TEST(ImageExport, NativeExportOfAWideBoardInBands) {
    TempDir tmp;
    ImagePiece left = makeImagePiece(QSizeF(10000, 300), {});
    ImagePiece right = makeImagePiece(QSizeF(10000, 300), {});
    QImage red(10000, 300, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue(10000, 300, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ImageDocument d = ImageDocument::make({left, right}, "Wide");
    d.arrangement = ImageArrangement::horizontal;
    d.gap = 0;
    d.appearance.padding = 0;
    d.appearance.radius = 0;
    const QHash<QUuid, QImage> images{{left.id, red}, {right.id, blue}};
    const QString destination = tmp.path("wide.png");
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    EXPECT_EQ(ImageNativeExport::writeNativePNG(d, images, destination), QSize(20000, 300));
    EXPECT_TRUE(pngcheckPasses(destination));
    QImageReader reader(destination);
    EXPECT_EQ(reader.size(), QSize(20000, 300));
    const QImage decoded = reader.read().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(decoded.pixelColor(5000, 150), QColor(Qt::red));
    EXPECT_EQ(decoded.pixelColor(15000, 299), QColor(Qt::blue));
    EXPECT_EQ(QDir(tmp.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"wide.png"});
    EXPECT_EQ(QFileInfo(destination).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A missing piece image and a cancelled run leave the old file and no temporary.
    EXPECT_THROW(ImageNativeExport::writeNativePNG(d, {{left.id, red}}, destination), ImageEditingError);
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(ImageNativeExport::writeNativePNG(d, images, destination, &cancelled), ImageExportCancelled);
    EXPECT_EQ(QDir(tmp.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"wide.png"});
    EXPECT_EQ(QImageReader(destination).size(), QSize(20000, 300));
}

// One translucent piece drawn at its own size, exported in bands of 128 rows
// (127 for the 7,813-pixel width): heights on both sides of a band's end and
// odd widths; every band of the file holds the source's pixels, straight.
TEST(ImageExport, NativeExportKeepsThePixelsOfEveryBand) {
    TempDir tmp;
    const QSize sizes[] = {{5, 4}, {333, 128}, {333, 129}, {101, 385}, {7813, 300}};
    quint32 seed = 100;
    for (const QSize size : sizes) {
        const int w = size.width(), h = size.height();
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(w).arg(h).toStdString());
        const QByteArray pixels = pixelsOf(w, h, Alpha::mostlyOpaque, seed++);
        const QImage source = QImage(reinterpret_cast<const uchar *>(pixels.constData()), w, h, w * 4,
                                     QImage::Format_RGBA8888_Premultiplied)
                                  .copy();
        ImagePiece piece = makeImagePiece(QSizeF(w, h), {});
        const ImageDocument d = ImageDocument::make({piece}, "Bands");
        const QString destination = tmp.path("bands.png");
        ASSERT_EQ(ImageNativeExport::writeNativePNG(d, {{piece.id, source}}, destination), size);
        EXPECT_TRUE(pngcheckPasses(destination));
        const QImage decoded = QImage(destination).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(decoded.size(), size);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uchar straight[4];
                straighten(reinterpret_cast<const uchar *>(pixels.constData()) + (qsizetype(y) * w + x) * 4, straight);
                wrong += std::memcmp(decoded.constScanLine(y) + x * 4, straight, 4) != 0;
            }
        EXPECT_EQ(wrong, 0);
    }
}

namespace {
// A sprite of `colours` opaque colours in blocks, each cell upscaled to 8 x 8, as pixel art is.
QImage pixelArt(int colours, int cells) {
    QImage sprite(cells, cells, QImage::Format_RGB32);
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            const int i = ((x / 3) * 5 + (y / 2) * 3 + x * y) % colours;
            sprite.setPixel(x, y, qRgb(30 + (i * 41) % 220, 60 + (i * 13) % 190, 10 + (i * 7) % 240));
        }
    return sprite.scaled(cells * 8, cells * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Straight 16-bit samples, none of them an 8-bit one repeated.
QImage deepStraight(int w, int h, bool translucent) {
    QImage image(w, h, QImage::Format_RGBA64);
    for (int y = 0; y < h; ++y) {
        auto *o = reinterpret_cast<quint16 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x, o += 4) {
            o[0] = quint16((x * 977 + y * 131) | 0x0100);
            o[1] = quint16((x * 311 + y * 1013 + 4099) | 0x0100);
            o[2] = quint16((x * 53 + y * 577 + 999) | 0x0100);
            o[3] = translucent ? quint16(0x9000 + ((x + y) % 64) * 401) : 0xffff;
        }
    }
    return image;
}

// The samples written into `layout` by hand (Qt 6.4's conversion into
// RGBA64_Premultiplied multiplies alpha by itself at a row's end).
QImage inLayout(const QImage &straight, QImage::Format layout) {
    if (layout != QImage::Format_RGBA64_Premultiplied) return straight.convertToFormat(layout);
    QImage out(straight.size(), layout);
    for (int y = 0; y < straight.height(); ++y) {
        const auto *in = reinterpret_cast<const quint16 *>(straight.constScanLine(y));
        auto *o = reinterpret_cast<quint16 *>(out.scanLine(y));
        for (int i = 0; i < straight.width() * 4; i += 4) {
            for (int c = 0; c < 3; ++c) o[i + c] = quint16((in[i + c] * quint32(in[i + 3]) + 0x7fff) / 0xffff);
            o[i + 3] = in[i + 3];
        }
    }
    return out;
}

// Samples of the file against straight `expected` ones, at 16 bits, each within `tolerance`.
int wrongSamples(const QImage &expected, const QString &path, int tolerance) {
    const QImage decoded = QImage(path).convertToFormat(QImage::Format_RGBA64);
    if (decoded.size() != expected.size()) return -1;
    int wrong = 0;
    for (int y = 0; y < expected.height(); ++y) {
        const auto *a = reinterpret_cast<const quint16 *>(expected.constScanLine(y));
        const auto *b = reinterpret_cast<const quint16 *>(decoded.constScanLine(y));
        for (int i = 0; i < expected.width() * 4; ++i) wrong += std::abs(int(a[i]) - int(b[i])) > tolerance;
    }
    return wrong;
}

struct Header {
    int depth = -1, colorType = -1;
};
Header headerOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.read(26);
    if (bytes.size() < 26) return {};
    return {int(uchar(bytes[24])), int(uchar(bytes[25]))};
}
} // namespace

// One piece exported at its own size in the narrowest form that holds it:
// pixel art and other pictures of few colours as packed indices, few grey
// levels in fewer bits, 16-bit pictures at 16 bits in each colour type (and
// in 8 when their samples are 8-bit ones); every sample back, over heights of
// several bands and widths that leave a packed row's last byte part-filled.
TEST(ImageExport, NativeExportStoresEachPictureAtItsDepth) {
    QImage fourGreys(301, 300, QImage::Format_Grayscale8);
    for (int y = 0; y < fourGreys.height(); ++y)
        for (int x = 0; x < fourGreys.width(); ++x) fourGreys.scanLine(y)[x] = uchar(((x / 4 + y / 3) % 4) * 85);
    QImage twoColours(301, 260, QImage::Format_ARGB32);
    twoColours.fill(QColor(40, 120, 200));
    QPainter(&twoColours).fillRect(QRect(30, 20, 100, 190), QColor(250, 200, 40));
    const QImage opaqueDeep = deepStraight(203, 300, false), translucentDeep = deepStraight(203, 300, true);
    const QImage greyDeep = opaqueDeep.convertToFormat(QImage::Format_Grayscale16);
    const QImage narrow =
        deepStraight(203, 150, false).convertToFormat(QImage::Format_RGBX8888).convertToFormat(QImage::Format_RGBX64);
    struct Case {
        const char *name;
        QImage source;
        QImage expected; // straight; the source itself when none
        int colorType;
        int depth;
        int tolerance; // of 65,535
    };
    const Case cases[] = {
        {"pixel art of 12 colours", pixelArt(12, 40), {}, 3, 4, 0},
        {"pixel art of 40 colours", pixelArt(40, 41), {}, 3, 8, 0},
        {"pixel art of 4 colours", pixelArt(4, 39), {}, 3, 2, 0},
        {"two colours", twoColours, {}, 3, 1, 0},
        {"four grey levels", fourGreys, {}, 0, 2, 0},
        {"16-bit RGB", inLayout(opaqueDeep, QImage::Format_RGBX64), opaqueDeep, 2, 16, 0},
        {"16-bit grey", greyDeep, {}, 0, 16, 0},
        {"16-bit RGBA", translucentDeep, {}, 6, 16, 2},
        {"16-bit RGBA premultiplied", inLayout(translucentDeep, QImage::Format_RGBA64_Premultiplied), translucentDeep,
         6, 16, 2},
        {"8-bit samples in 16 bits", narrow, {}, 2, 8, 0},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePiece piece = makeImagePiece(QSizeF(c.source.size()), {});
        const ImageDocument d = ImageDocument::make({piece}, "Depth");
        const QString destination = tmp.path("depth.png");
        ASSERT_EQ(ImageNativeExport::writeNativePNG(d, {{piece.id, c.source}}, destination), c.source.size());
        const Header header = headerOf(destination);
        EXPECT_EQ(header.colorType, c.colorType);
        EXPECT_EQ(header.depth, c.depth);
        EXPECT_TRUE(pngcheckPasses(destination));
        const QImage expected = (c.expected.isNull() ? c.source : c.expected).convertToFormat(QImage::Format_RGBA64);
        EXPECT_EQ(wrongSamples(expected, destination, c.tolerance), 0);
    }

    // A 16-bit grey piece beside an 8-bit coloured one on a board: 16 bits in colour.
    ImagePiece deep = makeImagePiece(QSizeF(203, 300), {}), coloured = makeImagePiece(QSizeF(301, 260), {});
    ImageDocument board = ImageDocument::make({deep, coloured}, "Board");
    board.arrangement = ImageArrangement::horizontal;
    const QString destination = tmp.path("board.png");
    ImageNativeExport::writeNativePNG(board, {{deep.id, greyDeep}, {coloured.id, twoColours}}, destination);
    EXPECT_EQ(headerOf(destination).depth, 16);
    EXPECT_TRUE(headerOf(destination).colorType == 2 || headerOf(destination).colorType == 6);
    EXPECT_TRUE(pngcheckPasses(destination));
}

// Many colours each in a few places cost more as a palette than the indices
// save: such a picture is written as samples, by the export and by
// encodePNG alike, and the same colours scattered over many pixels as a palette.
TEST(ImageExport, APaletteIsKeptOnlyWhereItIsSmaller) {
    const auto colour = [](int i) { return qRgb((i * 97) % 256, 30 + (i * 57) % 226, 20 + (i * 31) % 236); };
    QImage distinct(16, 16, QImage::Format_RGB32), scattered(256, 64, QImage::Format_RGB32),
        translucent(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            distinct.setPixel(x, y, colour(y * 16 + x));
            const QRgb c = colour(y * 16 + x);
            translucent.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), 100 + (x * 16 + y) % 150));
        }
    // Each colour in many places, in no order.
    for (int y = 0; y < scattered.height(); ++y)
        for (int x = 0; x < scattered.width(); ++x)
            scattered.setPixel(x, y, colour(int((x * 2654435761u ^ y * 40503u) >> 7) & 255));
    struct Case {
        const char *name;
        QImage picture;
        int colorType;
        int tolerance; // of 65,535: translucent pixels are drawn premultiplied
    };
    const Case cases[] = {
        {"256 colours, one pixel each", distinct, 2, 0},
        {"256 translucent colours, one pixel each", translucent, 6, 2 * 257},
        {"256 colours scattered over many pixels", scattered, 3, 0},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePiece piece = makeImagePiece(QSizeF(c.picture.size()), {});
        const QString destination = tmp.path("palette.png");
        ImageNativeExport::writeNativePNG(ImageDocument::make({piece}, "Palette"), {{piece.id, c.picture}},
                                          destination);
        EXPECT_EQ(headerOf(destination).colorType, c.colorType);
        EXPECT_TRUE(pngcheckPasses(destination));
        const QImage expected = c.picture.convertToFormat(QImage::Format_RGBA64);
        EXPECT_EQ(wrongSamples(expected, destination, c.tolerance), 0);
        const QByteArray encoded = encodePNG(c.picture);
        ASSERT_GT(encoded.size(), 26);
        EXPECT_EQ(int(uchar(encoded[25])), c.colorType);
        EXPECT_EQ(QImage::fromData(encoded).convertToFormat(QImage::Format_ARGB32),
                  c.picture.convertToFormat(QImage::Format_ARGB32));
    }
}

namespace {
QImage stripes(const std::vector<std::pair<QColor, int>> &bands) {
    int width = 0;
    for (const auto &band : bands) width += band.second;
    QImage image(width, 2, QImage::Format_ARGB32);
    int x = 0;
    for (const auto &[color, w] : bands)
        for (int i = 0; i < w; ++i, ++x)
            for (int y = 0; y < 2; ++y) image.setPixelColor(x, y, color);
    return image;
}
} // namespace

TEST(ImageExport, GifQuantizerOnFixedImages) {
    // One colour: one palette entry, every index 0, whatever is asked.
    for (int asked : {-3, 0, 1, 16, 1000}) {
        const QImage q = GIFPalette::quantize(stripes({{QColor(10, 200, 30), 5}}), asked);
        EXPECT_EQ(q.colorCount(), 1) << asked;
        EXPECT_EQ(q.pixelIndex(4, 1), 0);
    }
    // Two colours that share a 5-bit bin become one: their truncated mean.
    const QImage shared = GIFPalette::quantize(stripes({{QColor(8, 8, 8), 1}, {QColor(15, 15, 15), 1}}), 16);
    ASSERT_EQ(shared.colorCount(), 1);
    EXPECT_EQ(shared.color(0), qRgb(11, 11, 11));
    // Fewer occupied bins than asked: one colour per bin; requests are bounded to 2...256.
    const QImage three =
        GIFPalette::quantize(stripes({{QColor(255, 0, 0), 3}, {QColor(0, 255, 0), 2}, {QColor(0, 0, 255), 1}}), 64);
    EXPECT_EQ(three.colorCount(), 3);
    EXPECT_EQ(GIFPalette::quantize(stripes({{Qt::red, 1}, {Qt::green, 1}, {Qt::blue, 1}}), 1).colorCount(), 2);
    // Equal red and green extents split along red.
    const GIFPalette::Box box = GIFPalette::measureBox({{0, 0, 0, 0, 1}, {1, 100, 100, 50, 1}});
    EXPECT_EQ(box.axis, 0);
    EXPECT_EQ(box.score, 200);
    // A semi-transparent pixel counts as composited over black.
    QImage half(1, 1, QImage::Format_ARGB32);
    half.setPixelColor(0, 0, QColor(200, 100, 40, 128));
    const QRgb composited = GIFPalette::quantize(half, 8).color(0);
    EXPECT_NEAR(qRed(composited), 100, 2);
    EXPECT_NEAR(qGreen(composited), 50, 2);
    // A gradient reduced to 8 colours: the same palette and indices every time.
    QImage gradient(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) gradient.setPixel(x, y, qRgb(x * 4, y * 4, (x + y) * 2));
    const QImage a = GIFPalette::quantize(gradient, 8), b = GIFPalette::quantize(gradient, 8);
    EXPECT_EQ(a.colorCount(), 8);
    EXPECT_EQ(a.colorTable(), b.colorTable());
    EXPECT_EQ(a, b);
    // The first split of the gradient is along red (its widest channel), so the
    // two halves of the image start with different indices.
    EXPECT_NE(a.pixelIndex(0, 0), a.pixelIndex(63, 0));
    EXPECT_THROW(GIFPalette::quantize(QImage(), 8), ImageExportError);
}
