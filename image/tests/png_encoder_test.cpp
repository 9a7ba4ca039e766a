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
    };
    const Case cases[] = {
        {"opaque grey ramp",
         [](int x, int y) {
             const int v = (x + y) & 255;
             return qRgb(v, v, v);
         },
         0},
        {"two opaque colours",
         [](int x, int y) { return ((x / 7 + y / 5) & 1) ? qRgb(40, 120, 200) : qRgb(250, 200, 40); }, 3},
        {"256 opaque colours", [](int x, int y) { return qRgb((x + y * 3) & 255, 17, 99); }, 3},
        {"257 opaque colours",
         [](int x, int y) { return x == 0 && y == 0 ? qRgb(1, 2, 3) : qRgb((x + y * 3) & 255, 17, 99); }, 2},
        {"few colours, some translucent",
         [](int x, int y) {
             return (x + y) % 3 == 0 ? qRgba(0, 0, 0, 0) : (x % 5 ? qRgba(200, 30, 30, 128) : qRgb(9, 9, 200));
         },
         3},
        {"grey with many alphas",
         [](int x, int y) {
             const int v = (x * 3) & 255;
             return qRgba(v, v, v, (y + x) & 255);
         },
         4},
        {"opaque noise",
         [](int x, int y) {
             const quint32 v = noise(x, y);
             return qRgb(v & 255, (v >> 8) & 255, (v >> 16) & 255);
         },
         2},
        {"translucent noise", [](int x, int y) { return QRgb(noise(x, y) | 0x01000000u); }, 6},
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
            } else {
                EXPECT_TRUE(colorType(png) == 0 || colorType(png) == 2 || colorType(png) == 3) << colorType(png);
                if (grey) {
                    EXPECT_EQ(colorType(png), 0);
                }
            }
            EXPECT_EQ(bitDepth(png), 8);
            EXPECT_TRUE(pngcheckPasses(png));
            const bool premultiplied =
                layout == QImage::Format_ARGB32_Premultiplied || layout == QImage::Format_RGBA8888_Premultiplied;
            // The source as its own layout holds it, as the reference.
            EXPECT_EQ(wrongPixels(source, png, premultiplied ? 1 : 0), 0);
        }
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
