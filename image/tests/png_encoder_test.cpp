// The application's one PNG encoder: the narrowest format for the pixels,
// every source layout, bands across workers, colour chunks, and the
// encoders of the product's PNG files (export, clipboard, capture save)
// going through it.

#include "core/leaf_pool.h"
#include "image/export/image_export_model.h"
#include "library/store/library_store.h"
#include "tests/support/test_environment.h"
#include "imaging/image_encoding.h"
#include "imaging/png_encoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <functional>

using namespace tessaron;

namespace {

int colorType(const QByteArray &png) {
    return png.size() > 25 ? int(uchar(png[25])) : -1;
}
int bitDepth(const QByteArray &png) {
    return png.size() > 24 ? int(uchar(png[24])) : -1;
}
bool hasChunk(const QByteArray &png, const char *type) {
    return png.indexOf(QByteArray(type, 4)) > 0;
}

bool pngcheckPasses(const QByteArray &png) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pngcheck is not installed (./dev deps)";
        return false;
    }
    QTemporaryDir dir(tessaron::testing::testHome() + QStringLiteral("/png-XXXXXX"));
    QFile f(dir.filePath(QStringLiteral("p.png")));
    f.open(QIODevice::WriteOnly);
    f.write(png);
    f.close();
    QProcess p;
    p.start(tool, {QStringLiteral("-q"), f.fileName()});
    p.waitForFinished(60000);
    if (p.exitCode() != 0) ADD_FAILURE() << p.readAllStandardOutput().constData();
    return p.exitCode() == 0;
}

// Straight pixels decoded by Qt's libpng reader against the source's own.
int wrongPixels(const QImage &source, const QByteArray &png, int tolerance) {
    const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    const QImage expected = source.convertToFormat(QImage::Format_ARGB32);
    if (decoded.size() != expected.size()) return -1;
    int wrong = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = expected.pixel(x, y), b = decoded.pixel(x, y);
            if (qAlpha(a) != qAlpha(b) || (qAlpha(a) > 0 && (std::abs(qRed(a) - qRed(b)) > tolerance ||
                                                             std::abs(qGreen(a) - qGreen(b)) > tolerance ||
                                                             std::abs(qBlue(a) - qBlue(b)) > tolerance)))
                ++wrong;
        }
    return wrong;
}

using Painter = std::function<QRgb(int x, int y)>;

QImage picture(int w, int h, const Painter &pixel) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = pixel(x, y);
    }
    return image;
}

quint32 noise(int x, int y) {
    return quint32(x * 2654435761u) ^ quint32(y * 40503u) ^ quint32((x ^ y) * 97u);
}

} // namespace

// Each kind of picture in each layout a QImage may have: the narrowest
// colour type for its pixels, a file pngcheck accepts, the pixels back (a
// premultiplied source within the rounding of its own conversion), over
// enough rows for several bands.
TEST(PngEncoder, NarrowestFormatForEveryKindOfPictureAndLayout) {
    const int w = 301, h = 997;
    struct Case {
        const char *name;
        Painter pixel;
        int colorType;
        int depth;
    };
    const Case cases[] = {
        {"opaque grey ramp",
         [](int x, int y) {
             const int v = (x + y) & 255;
             return qRgb(v, v, v);
         },
         0, 8},
        {"two opaque colours",
         [](int x, int y) { return ((x / 7 + y / 5) & 1) ? qRgb(40, 120, 200) : qRgb(250, 200, 40); }, 3, 1},
        {"256 opaque colours", [](int x, int y) { return qRgb((x + y * 3) & 255, 17, 99); }, 3, 8},
        {"257 opaque colours",
         [](int x, int y) { return x == 0 && y == 0 ? qRgb(1, 2, 3) : qRgb((x + y * 3) & 255, 17, 99); }, 2, 8},
        {"few colours, some translucent",
         [](int x, int y) {
             return (x + y) % 3 == 0 ? qRgba(0, 0, 0, 0) : (x % 5 ? qRgba(200, 30, 30, 128) : qRgb(9, 9, 200));
         },
         3, 2},
        {"grey with many alphas",
         [](int x, int y) {
             const int v = (x * 3) & 255;
             return qRgba(v, v, v, (y + x) & 255);
         },
         4, 8},
        {"opaque noise",
         [](int x, int y) {
             const quint32 v = noise(x, y);
             return qRgb(v & 255, (v >> 8) & 255, (v >> 16) & 255);
         },
         2, 8},
        {"translucent noise", [](int x, int y) { return QRgb(noise(x, y) | 0x01000000u); }, 6, 8},
    };
    const QImage::Format layouts[] = {
        QImage::Format_ARGB32,    QImage::Format_ARGB32_Premultiplied,   QImage::Format_RGB32,
        QImage::Format_RGBA8888,  QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGB888,
        QImage::Format_Grayscale8};
    for (const Case &c : cases) {
        const QImage straight = picture(w, h, c.pixel);
        for (const QImage::Format layout : layouts) {
            SCOPED_TRACE(std::string(c.name) + " as layout " + std::to_string(int(layout)));
            const QImage source = straight.convertToFormat(layout);
            const QByteArray png = encodePNG(source);
            ASSERT_FALSE(png.isEmpty());
            const bool dropsAlpha = !source.hasAlphaChannel();
            const bool grey = layout == QImage::Format_Grayscale8;
            if (!dropsAlpha) {
                EXPECT_EQ(colorType(png), c.colorType);
                EXPECT_EQ(bitDepth(png), c.depth);
            } else {
                EXPECT_TRUE(colorType(png) == 0 || colorType(png) == 2 || colorType(png) == 3) << colorType(png);
                // Grey, or indices into a few grey levels when they are narrower.
                if (grey) {
                    EXPECT_TRUE(colorType(png) == 0 || (colorType(png) == 3 && bitDepth(png) < 8)) << colorType(png);
                }
            }
            EXPECT_TRUE(pngcheckPasses(png));
            const bool premultiplied =
                layout == QImage::Format_ARGB32_Premultiplied || layout == QImage::Format_RGBA8888_Premultiplied;
            // The source as its own layout holds it, as the reference.
            EXPECT_EQ(wrongPixels(source, png, premultiplied ? 1 : 0), 0);
        }
    }
}

namespace {
// `count` distinct opaque colours, none of them grey, in runs of `run` pixels.
QRgb ofColours(int count, int x, int y, int run = 3) {
    const int i = ((x / run) + y * 7) % count;
    return qRgb(20 + (i * 37) % 200, 10 + (i * 11) % 240, 5 + i % 250);
}
QRgb greyLevel(int v) {
    return qRgb(v, v, v);
}
} // namespace

// Every colour type at every depth it can take, around each step of the
// palette (1, 2, 3, 4, 5, 16, 17, 256, 257 colours) and of grey levels, with
// and without translucent pixels: the narrowest colour type and depth, a file
// pngcheck accepts and every pixel back exactly, over widths that leave a
// packed row's last byte part-filled and heights of several bands.
TEST(PngEncoder, EveryColourTypeAndDepthRoundTripsExactly) {
    struct Case {
        const char *name;
        Painter pixel;
        int colorType;
        int depth;
    };
    const Case cases[] = {
        {"1 colour", [](int, int) { return qRgb(40, 120, 200); }, 3, 1},
        {"1 colour, black", [](int, int) { return greyLevel(0); }, 0, 1},
        {"2 colours", [](int x, int y) { return ofColours(2, x, y); }, 3, 1},
        {"3 colours", [](int x, int y) { return ofColours(3, x, y); }, 3, 2},
        {"4 colours", [](int x, int y) { return ofColours(4, x, y); }, 3, 2},
        {"5 colours", [](int x, int y) { return ofColours(5, x, y); }, 3, 4},
        {"16 colours", [](int x, int y) { return ofColours(16, x, y); }, 3, 4},
        {"17 colours", [](int x, int y) { return ofColours(17, x, y); }, 3, 8},
        {"256 colours", [](int x, int y) { return ofColours(256, x, y, 1); }, 3, 8},
        {"257 colours", [](int x, int y) { return ofColours(257, x, y, 1); }, 2, 8},
        {"2 colours, one transparent", [](int x, int y) { return (x + y) % 4 ? qRgb(200, 30, 30) : qRgba(0, 0, 0, 0); },
         3, 1},
        {"16 colours, some translucent",
         [](int x, int y) {
             const QRgb c = ofColours(8, x, y);
             return (x / 2 + y) % 2 ? c : qRgba(qRed(c), qGreen(c), qBlue(c), 100);
         },
         3, 4},
        {"256 colours, some translucent",
         [](int x, int y) {
             const QRgb c = ofColours(128, x, y, 1);
             return (x + y) % 2 ? c : qRgba(qRed(c), qGreen(c), qBlue(c), 60);
         },
         3, 8},
        {"black and white", [](int x, int y) { return greyLevel((x / 3 + y) % 2 ? 255 : 0); }, 0, 1},
        {"4 grey levels of 2 bits", [](int x, int y) { return greyLevel(((x + y) % 4) * 85); }, 0, 2},
        {"16 grey levels of 4 bits", [](int x, int y) { return greyLevel(((x + y * 3) % 16) * 17); }, 0, 4},
        {"3 grey levels off the 2-bit steps", [](int x, int y) { return greyLevel(((x + y) % 3) * 100); }, 3, 2},
        {"17 grey levels of 4-bit steps and one more",
         [](int x, int y) { return greyLevel(x == 0 && y == 0 ? 1 : ((x + y) % 16) * 17); }, 0, 8},
        {"256 grey levels", [](int x, int y) { return greyLevel((x + y) & 255); }, 0, 8},
        {"grey with alpha", [](int x, int y) { return qRgba((x * 3) & 255, (x * 3) & 255, (x * 3) & 255, y & 255); }, 4,
         8},
        {"opaque colour", [](int x, int y) { return qRgb(x & 255, y & 255, (x ^ y) & 255); }, 2, 8},
        {"translucent colour", [](int x, int y) { return qRgba(x & 255, y & 255, (x * y) & 255, (x + y) | 1); }, 6, 8},
    };
    const QSize sizes[] = {{1, 1}, {3, 2}, {7, 5}, {13, 9}, {301, 997}};
    const QImage::Format layouts[] = {QImage::Format_ARGB32, QImage::Format_RGBA8888,
                                      QImage::Format_ARGB32_Premultiplied};
    for (const Case &c : cases)
        for (const QSize size : sizes) {
            const QImage straight = picture(size.width(), size.height(), c.pixel);
            for (const QImage::Format layout : layouts) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()) + " x " +
                             std::to_string(size.height()) + " as layout " + std::to_string(int(layout)));
                const QImage source = straight.convertToFormat(layout);
                const QByteArray png = encodePNG(source);
                ASSERT_FALSE(png.isEmpty());
                // A small picture may hold fewer colours than its case names.
                if (size.width() * size.height() >= 1000) {
                    EXPECT_EQ(colorType(png), c.colorType);
                    EXPECT_EQ(bitDepth(png), c.depth);
                }
                EXPECT_TRUE(pngcheckPasses(png));
                const bool premultiplied = layout == QImage::Format_ARGB32_Premultiplied;
                EXPECT_EQ(wrongPixels(source, png, premultiplied ? 1 : 0), 0);
                // Made on the calling thread alone, the file is the same.
                EXPECT_EQ(png::encode(source, png::Helpers::none), png);
            }
        }
}

namespace {
// 16-bit samples that 8 bits cannot hold (no sample is v * 257).
quint16 deepSample(int x, int y, int channel) {
    return quint16((x * 977 + y * 131 + channel * 4099) % 65536) | 0x0100u;
}

// The 16-bit pixels decoded by Qt's libpng reader against straight
// `expected` ones, each sample within `tolerance` (colour unread where alpha is 0).
int wrongDeepPixels(const QImage &expected, const QByteArray &png, int tolerance) {
    const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGBA64);
    if (decoded.size() != expected.size()) return -1;
    int wrong = 0;
    for (int y = 0; y < expected.height(); ++y) {
        const auto *a = reinterpret_cast<const quint16 *>(expected.constScanLine(y));
        const auto *b = reinterpret_cast<const quint16 *>(decoded.constScanLine(y));
        for (int x = 0; x < expected.width() * 4; x += 4) {
            bool same = a[x + 3] == b[x + 3];
            for (int k = 0; k < 3 && same && a[x + 3] != 0; ++k)
                same = std::abs(int(a[x + k]) - int(b[x + k])) <= tolerance;
            wrong += !same;
        }
    }
    return wrong;
}

// The samples written straight into `layout` (premultiplied and grey by
// hand: Qt 6.4's conversions into RGBA64_Premultiplied multiply alpha by
// itself at a row's end, and into grey weigh the channels).
QImage deepImage(const QImage &straight, QImage::Format layout) {
    QImage out(straight.size(), layout);
    for (int y = 0; y < straight.height(); ++y) {
        const auto *in = reinterpret_cast<const quint16 *>(straight.constScanLine(y));
        auto *o = reinterpret_cast<quint16 *>(out.scanLine(y));
        for (int x = 0; x < straight.width(); ++x, in += 4) {
            if (layout == QImage::Format_Grayscale16) {
                o[x] = in[0];
                continue;
            }
            const bool premultiply = layout == QImage::Format_RGBA64_Premultiplied;
            for (int c = 0; c < 3; ++c)
                o[x * 4 + c] = premultiply ? quint16((in[c] * quint32(in[3]) + 0x7fff) / 0xffff) : in[c];
            o[x * 4 + 3] = layout == QImage::Format_RGBX64 ? 0xffff : in[3];
        }
    }
    return out;
}
} // namespace

// Pictures of 16 bits a sample keep them in each colour type (grey, grey
// with alpha, RGB, RGBA, premultiplied or not), with every sample back; 16
// bits that hold only 8-bit samples are stored in 8.
TEST(PngEncoder, SixteenBitPicturesKeepTheirDepth) {
    using Fill = std::function<QRgba64(int x, int y)>;
    struct Case {
        const char *name;
        QImage::Format layout;
        Fill pixel;
        int colorType;
        int depth;
        int tolerance;
    };
    const auto grey = [](int x, int y) {
        const quint16 v = deepSample(x, y, 0);
        return QRgba64::fromRgba64(v, v, v, 0xffff);
    };
    const auto rgb = [](int x, int y) {
        return QRgba64::fromRgba64(deepSample(x, y, 0), deepSample(x, y, 1), deepSample(x, y, 2), 0xffff);
    };
    const auto rgba = [](int x, int y) {
        return QRgba64::fromRgba64(deepSample(x, y, 0), deepSample(x, y, 1), deepSample(x, y, 2),
                                   (x + y) % 5 ? quint16(0x8000 + x * 7) : 0);
    };
    const auto greyAlpha = [](int x, int y) {
        const quint16 v = deepSample(x, y, 0);
        return QRgba64::fromRgba64(v, v, v, quint16(0x4000 + y * 31));
    };
    const auto eightBit = [](int x, int y) {
        return QRgba64::fromRgba64(quint16(((x * 3) & 255) * 257), quint16((y & 255) * 257),
                                   quint16(((x ^ y) & 255) * 257), 0xffff);
    };
    const Case cases[] = {
        {"grey", QImage::Format_Grayscale16, grey, 0, 16, 0},
        {"grey as RGBX64", QImage::Format_RGBX64, grey, 0, 16, 0},
        {"RGB", QImage::Format_RGBX64, rgb, 2, 16, 0},
        {"RGB in an alpha layout", QImage::Format_RGBA64, rgb, 2, 16, 0},
        {"RGBA", QImage::Format_RGBA64, rgba, 6, 16, 0},
        {"grey with alpha", QImage::Format_RGBA64, greyAlpha, 4, 16, 0},
        {"RGBA premultiplied", QImage::Format_RGBA64_Premultiplied, rgba, 6, 16, 2},
        {"8-bit samples in 16 bits", QImage::Format_RGBX64, eightBit, 2, 8, 0},
        {"8-bit samples with alpha in 16 bits", QImage::Format_RGBA64,
         [&](int x, int y) {
             QRgba64 c = eightBit(x, y);
             c.setAlpha(quint16(((x * 7 + y) & 255) * 257));
             return c;
         },
         6, 8, 0},
        {"8-bit grey in 16 bits", QImage::Format_Grayscale16,
         [](int x, int y) {
             const quint16 v = quint16(((x + y) & 255) * 257);
             return QRgba64::fromRgba64(v, v, v, 0xffff);
         },
         0, 8, 0},
    };
    for (const Case &c : cases)
        for (const QSize size : {QSize(1, 1), QSize(5, 3), QSize(301, 611)}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()) + " x " +
                         std::to_string(size.height()));
            QImage straight(size, QImage::Format_RGBA64);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) straight.setPixelColor(x, y, QColor::fromRgba64(c.pixel(x, y)));
            const QImage source = deepImage(straight, c.layout);
            const QByteArray png = encodePNG(source);
            ASSERT_FALSE(png.isEmpty());
            // A small picture may fit a palette.
            if (size.width() * size.height() >= 1000) {
                EXPECT_EQ(colorType(png), c.colorType);
                EXPECT_EQ(bitDepth(png), c.depth);
            }
            EXPECT_TRUE(pngcheckPasses(png));
            EXPECT_EQ(wrongDeepPixels(straight, png, c.tolerance), 0);
        }
}

// Colour chunks: sRGB for sRGB, the profile for another space, none for an
// image without one; the resolution kept; a deeper image keeps its 16 bits; a null image gives nothing.
TEST(PngEncoder, ColourChunksDepthAndNullImages) {
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 200));
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    QByteArray png = encodePNG(image);
    EXPECT_TRUE(hasChunk(png, "sRGB"));
    EXPECT_FALSE(hasChunk(png, "iCCP"));
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    png = encodePNG(image);
    EXPECT_TRUE(hasChunk(png, "iCCP"));
    EXPECT_EQ(QImage::fromData(png).colorSpace().primaries(), QColorSpace::Primaries::DciP3D65);
    image.setColorSpace(QColorSpace());
    image.setDotsPerMeterX(5669); // 144 dpi, kept as Qt's writer keeps it
    image.setDotsPerMeterY(5669);
    png = encodePNG(image);
    EXPECT_EQ(QImage::fromData(png).dotsPerMeterX(), 5669);
    EXPECT_FALSE(hasChunk(png, "sRGB") || hasChunk(png, "iCCP"));
    EXPECT_TRUE(pngcheckPasses(png));

    QImage deep(20, 10, QImage::Format_RGBA64);
    deep.fill(QColor::fromRgba64(1000, 20000, 65535, 40000));
    png = encodePNG(deep);
    EXPECT_EQ(bitDepth(png), 16);
    EXPECT_EQ(QImage::fromData(png).pixelColor(3, 3).rgba64(), QRgba64::fromRgba64(1000, 20000, 65535, 40000));

    EXPECT_TRUE(encodePNG(QImage()).isEmpty());
    EXPECT_FALSE(encodePNG(QImage(1, 1, QImage::Format_ARGB32)).isEmpty());
}

// The encoder called from jobs that hold every thread of the leaf pool still
// finishes: the calling thread takes bands itself.
TEST(PngEncoder, EncodesFromJobsThatHoldEveryWorker) {
    QImage image(1200, 2000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, noise(x, y) | 0xff000000u);
    const int jobs = core::leafPool().maxThreadCount() + 2;
    std::vector<QFuture<QByteArray>> futures;
    for (int i = 0; i < jobs; ++i)
        futures.push_back(QtConcurrent::run(&core::leafPool(), [image] { return encodePNG(image); }));
    for (QFuture<QByteArray> &f : futures) {
        f.waitForFinished();
        EXPECT_EQ(wrongPixels(image, f.result(), 0), 0);
    }
}

// A library copy made on its own thread alone (as the copy of a capture read
// with Recognize Text is) has the files and digest of one made on the pools,
// so a capture archived both ways is one entry.
TEST(PngEncoder, LibraryFilesMadeOnOneThreadAreTheSame) {
    const QSize sizes[] = {{1, 1}, {240, 90}, {320, 200}, {990, 760}, {1200, 2000}};
    for (const QSize size : sizes)
        for (const bool opaque : {true, false}) {
            SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                         (opaque ? " opaque" : " translucent"));
            const QImage image = picture(size.width(), size.height(), [opaque](int x, int y) {
                const quint32 n = noise(x / 7, y / 5);
                return opaque ? (n | 0xff000000u) : (n | 0x20000000u);
            });
            const LibraryImageFiles alone = makeLibraryImageFiles(image, true);
            const LibraryImageFiles pooled = makeLibraryImageFiles(image, false);
            EXPECT_FALSE(alone.png.isEmpty());
            EXPECT_EQ(alone.png, pooled.png);
            EXPECT_EQ(alone.png, encodeLibraryPNG(image));
            EXPECT_EQ(alone.thumbnail, pooled.thumbnail);
            EXPECT_EQ(alone.hash, pooled.hash);
            EXPECT_EQ(alone.digest, pooled.digest);
            EXPECT_EQ(wrongPixels(image, alone.png, 0), 0);
        }
}

// The product's PNG files go through the encoder: the export sheet's PNG and
// the capture save and library archive are the encoder's bytes for the same
// picture.
TEST(PngEncoder, TheProductsPngFilesComeFromTheEncoder) {
    QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    image.fill(QColor(245, 246, 248));
    {
        QPainter p(&image);
        p.fillRect(20, 20, 100, 60, QColor(40, 120, 200));
        p.drawText(30, 150, QStringLiteral("Window text"));
    }
    const QByteArray expected = encodePNG(image);
    EXPECT_EQ(encodeLibraryPNG(image), expected);
    ImageExportOptions options;
    options.format = ImageExportFormat::png;
    options.width = image.width();
    options.height = image.height();
    EXPECT_EQ(encodeExport(image, options).data, expected);
}
