// The bench's image reader gives what QImage gives, whichever path reads the file.
#include "ocr/bench/png_image_reader.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace tessaron::bench {
namespace {

// Pixels that tell channels, rows and columns apart.
QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb((x * 7) % 256, (y * 23) % 256, (x * y + 5) % 256));
    return image;
}

void expectSame(const QImage &read, const QImage &qt, const QString &what) {
    EXPECT_EQ(read.isNull(), qt.isNull()) << qPrintable(what);
    EXPECT_EQ(read.format(), qt.format()) << qPrintable(what);
    EXPECT_EQ(read.size(), qt.size()) << qPrintable(what);
    EXPECT_TRUE(read == qt) << qPrintable(what);
    EXPECT_EQ(read.dotsPerMeterX(), qt.dotsPerMeterX()) << qPrintable(what);
    EXPECT_EQ(read.dotsPerMeterY(), qt.dotsPerMeterY()) << qPrintable(what);
    EXPECT_EQ(read.colorSpace(), qt.colorSpace()) << qPrintable(what);
    EXPECT_EQ(read.text(), qt.text()) << qPrintable(what);
}

TEST(BenchImageReader, ReadsEveryKindOfFileAsQtDoes) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char *name;
        std::function<QImage(QImage)> make;
    };
    const std::vector<Case> cases{
        {"rgb", [](QImage i) { return i; }},
        {"rgba",
         [](QImage i) {
             i = i.convertToFormat(QImage::Format_ARGB32);
             for (int x = 0; x < i.width(); ++x) i.setPixel(x, 0, qRgba(x % 256, 10, 200, (x * 31) % 256));
             return i;
         }},
        {"grey", [](QImage i) { return i.convertToFormat(QImage::Format_Grayscale8); }},
        {"palette", [](QImage i) { return i.convertToFormat(QImage::Format_Indexed8); }},
        {"one bit", [](QImage i) { return i.convertToFormat(QImage::Format_Mono); }},
        {"grey 16-bit", [](QImage i) { return i.convertToFormat(QImage::Format_Grayscale16); }},
        {"rgba 16-bit", [](QImage i) { return i.convertToFormat(QImage::Format_RGBA64); }},
        {"density",
         [](QImage i) {
             i.setDotsPerMeterX(5669);
             i.setDotsPerMeterY(2834);
             return i;
         }},
        {"text",
         [](QImage i) {
             i.setText(QStringLiteral("Title"), QStringLiteral("Window"));
             return i;
         }},
        {"colour space",
         [](QImage i) {
             i.setColorSpace(QColorSpace::DisplayP3);
             return i;
         }},
    };
    for (const QSize size : {QSize(1, 1), QSize(37, 11), QSize(300, 7)})
        for (const Case &c : cases) {
            const QString what =
                QStringLiteral("%1 %2x%3").arg(QLatin1String(c.name)).arg(size.width()).arg(size.height());
            const QString path = folder.filePath(QStringLiteral("image.png"));
            ASSERT_TRUE(c.make(pattern(size.width(), size.height())).save(path, "PNG")) << qPrintable(what);
            expectSame(readImage(path), QImage(path), what);
        }
}

TEST(BenchImageReader, BrokenMissingAndOtherFilesAreQtsToRead) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString png = folder.filePath(QStringLiteral("whole.png"));
    ASSERT_TRUE(pattern(200, 120).save(png, "PNG"));
    QFile whole(png);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const auto written = [&](const char *name, const QByteArray &data) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        return path;
    };
    QByteArray badChecksum = bytes;
    badChecksum[bytes.size() / 2] = char(badChecksum[bytes.size() / 2] ^ 0x55);
    const QString bmp = folder.filePath(QStringLiteral("image.bmp"));
    ASSERT_TRUE(pattern(20, 10).save(bmp, "BMP"));
    for (const QString &path : {written("cut.png", bytes.left(bytes.size() / 2)),
                                written("header only.png", bytes.left(40)), written("bad checksum.png", badChecksum),
                                written("empty.png", {}), bmp, folder.filePath(QStringLiteral("missing.png"))})
        expectSame(readImage(path), QImage(path), path);
}

} // namespace
} // namespace tessaron::bench
