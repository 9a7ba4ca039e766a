#include "workspace/home/home_picture_band.h"

#include "library/store/library_entry.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

// `size`, red in the top `redRows` rows and blue below, in `format`.
QImage striped(QSize size, int redRows, QImage::Format format) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const QRgb colour = y < redRows ? qRgb(220, 30, 30) : qRgb(30, 30, 220);
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + size.width(), colour);
    }
    return format == QImage::Format_Indexed8 ? image.convertToFormat(format, Qt::ThresholdDither)
                                             : image.convertToFormat(format);
}

bool allReddish(const QImage &image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() <= c.blue()) return false;
        }
    return true;
}

} // namespace

// A capture many screens tall shows its start, 4:3 and sharp, whatever the
// PNG's colour type and depth; nothing below the start is part of it.
TEST(HomePictureBand, ALongCaptureShowsItsStart) {
    QTemporaryDir folder;
    const struct {
        const char *name;
        QSize size;
        QImage::Format format;
        QSize band;
    } cases[] = {
        {"RGB", QSize(300, 6000), QImage::Format_RGB32, QSize(300, 225)},
        {"with alpha", QSize(300, 6000), QImage::Format_ARGB32, QSize(300, 225)},
        {"16 bits", QSize(300, 6000), QImage::Format_RGBA64, QSize(300, 225)},
        {"palette", QSize(300, 6000), QImage::Format_Indexed8, QSize(300, 225)},
        {"wide enough to scale", QSize(1600, 8000), QImage::Format_RGB32, QSize(480, 360)},
        {"shorter than a band", QSize(300, 100), QImage::Format_RGB32, QSize(300, 100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        const int redRows = std::min(c.size.height(), c.size.width() * 3 / 4);
        ASSERT_TRUE(striped(c.size, redRows, c.format).save(path, "PNG"));
        const QImage band = pictureBand(path, 4.0 / 3.0, 480);
        ASSERT_FALSE(band.isNull());
        EXPECT_EQ(band.size(), c.band);
        EXPECT_TRUE(allReddish(band));
    }
    EXPECT_TRUE(pictureBand(folder.filePath(QStringLiteral("missing.png")), 4.0 / 3.0, 480).isNull());
    const QString notPng = folder.filePath(QStringLiteral("text.png"));
    QFile file(notPng);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    EXPECT_TRUE(pictureBand(notPng, 4.0 / 3.0, 480).isNull());
}

// Only a picture far taller than wide is shown by its start; any other
// keeps the library's thumbnail, and so does one whose file is unreadable.
TEST(HomePictureBand, OtherPicturesKeepTheLibraryThumbnail) {
    QTemporaryDir folder;
    const QImage thumb = striped(QSize(24, 240), 240, QImage::Format_RGB32).scaled(QSize(200, 100));
    ASSERT_TRUE(thumb.save(folder.filePath(QStringLiteral("T@240.png")), "PNG"));
    const struct {
        const char *name;
        QSize size;
        bool band;
    } cases[] = {
        {"screen", QSize(1366, 768), false},
        {"portrait", QSize(768, 1366), false},
        {"three times taller", QSize(400, 1200), false},
        {"taller still", QSize(400, 1201), true},
        {"wide", QSize(6000, 300), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LibraryEntry entry;
        entry.file = QStringLiteral("%1.png").arg(QString::fromLatin1(c.name));
        entry.thumb = QStringLiteral("T@240.png");
        entry.width = c.size.width();
        entry.height = c.size.height();
        ASSERT_TRUE(striped(c.size, 10, QImage::Format_RGB32).save(folder.filePath(entry.file), "PNG"));
        const QImage shown = homePictureThumbnail(entry, folder.path());
        ASSERT_FALSE(shown.isNull());
        if (c.band)
            EXPECT_EQ(shown.size(), QSize(400, 300));
        else
            EXPECT_EQ(shown.size(), thumb.size());
    }
    LibraryEntry gone;
    gone.file = QStringLiteral("gone.png");
    gone.thumb = QStringLiteral("T@240.png");
    gone.width = 100;
    gone.height = 5000;
    EXPECT_EQ(homePictureThumbnail(gone, folder.path()).size(), thumb.size());
}
