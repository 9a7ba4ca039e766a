#include "vault/session/private_vault_image_worker.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libheif/heif.h>

using namespace tessaron::vault;

namespace {

QImage sample() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    return image;
}

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// A HEIC file made with libheif's own encoder; empty when it has none.
QByteArray heic(const QImage &source) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    QByteArray out;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(source.width(), source.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, source.width(), source.height(), 8).code ==
            heif_error_Ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < rgba.height(); ++y) memcpy(plane + y * stride, rgba.constScanLine(y), rgba.width() * 4);
        heif_encoder_set_lossy_quality(encoder, 90);
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
            heif_writer writer{1, [](heif_context *, const void *data, size_t size, void *user) {
                                   static_cast<QByteArray *>(user)->append(static_cast<const char *>(data),
                                                                           qsizetype(size));
                                   return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                               }};
            heif_context_write(context, &writer, &out);
        }
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

} // namespace

TEST(PrivateVaultImageWorker, DecodesEveryFormatAndScalesThumbnails) {
    const QImage source = sample();
    struct Case {
        const char *what;
        QByteArray data;
    };
    QList<Case> cases{
        {"PNG", encoded(source, "PNG")}, {"JPEG", encoded(source, "JPG")}, {"BMP", encoded(source, "BMP")}};
    if (const QByteArray h = heic(source); !h.isEmpty()) cases.append({"HEIC", h});
    for (const Case &c : cases) {
        const QImage image = PrivateVaultImageWorker::decode(c.data);
        ASSERT_FALSE(image.isNull()) << c.what;
        EXPECT_EQ(image.size(), source.size()) << c.what;
        const QColor middle = image.pixelColor(32, 24);
        EXPECT_NEAR(middle.red(), 200, 12) << c.what;
        EXPECT_NEAR(middle.green(), 40, 12) << c.what;
        EXPECT_EQ(PrivateVaultImageWorker::decode(c.data, 16).width(), 16) << c.what;
    }
    EXPECT_TRUE(PrivateVaultImageWorker::decode("not a picture").isNull());
    EXPECT_TRUE(PrivateVaultImageWorker::decode(QByteArray("\0\0\0\x18"
                                                           "ftypheic"
                                                           "broken",
                                                           18))
                    .isNull());
    const QImage back = PrivateVaultImageWorker::decode(PrivateVaultImageWorker::encodePNG(source));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), source);
}

namespace {

// What Tesseract reads in an image, upper-cased; empty when it is not installed.
QString readText(const QImage &image, const QString &folder) {
    const QString path = folder + QStringLiteral("/ocr.png");
    if (!image.save(path)) return {};
    QProcess tesseract;
    tesseract.start(QStringLiteral("tesseract"), {path, QStringLiteral("stdout")});
    if (!tesseract.waitForStarted() || !tesseract.waitForFinished(120000)) return {};
    return QString::fromUtf8(tesseract.readAllStandardOutput()).toUpper();
}

} // namespace

// A vault thumbnail shows an item's colours, never its content.
TEST(PrivateVaultImageWorker, ThumbnailsShowNoContent) {
    QImage secret(1200, 500, QImage::Format_RGB32);
    secret.fill(Qt::white);
    {
        QPainter painter(&secret);
        painter.fillRect(0, 0, 1200, 80, QColor(200, 30, 30));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(160);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 80, 1200, 420), Qt::AlignCenter, QStringLiteral("TOP SECRET"));
    }
    const QByteArray png = PrivateVaultImageWorker::encodePNG(secret);
    const QImage thumbnail = PrivateVaultImageWorker::makeBlurredThumbnail(png);
    ASSERT_FALSE(thumbnail.isNull());
    // 240 pixels on the longest side, in the proportions of the 8-pixel decode.
    EXPECT_EQ(thumbnail.width(), 240);
    EXPECT_NEAR(thumbnail.height(), 100, 12);
    // Nothing but slow colour changes: no edge a letter could make.
    int steepest = 0;
    for (int y = 0; y < thumbnail.height(); ++y) {
        for (int x = 1; x < thumbnail.width(); ++x) {
            const QColor a = thumbnail.pixelColor(x - 1, y), b = thumbnail.pixelColor(x, y);
            steepest = std::max({steepest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                 std::abs(a.blue() - b.blue())});
        }
    }
    EXPECT_LE(steepest, 3);
    // The colours are still the item's: red along the top, light below.
    EXPECT_GT(thumbnail.pixelColor(120, 2).red(), thumbnail.pixelColor(120, 2).green() + 20);
    EXPECT_GT(thumbnail.pixelColor(120, thumbnail.height() - 3).lightness(), 150);
    // A reader of text finds the words in the item and nothing in its thumbnail.
    QTemporaryDir folder;
    const QString original = readText(secret, folder.path());
    if (original.isEmpty()) GTEST_SKIP() << "tesseract is not installed";
    EXPECT_TRUE(original.contains(QStringLiteral("SECRET"))) << original.toStdString();
    const QString shown = readText(thumbnail.scaled(1200, 500), folder.path());
    EXPECT_FALSE(shown.contains(QStringLiteral("SECRET"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("TOP"))) << shown.toStdString();
    EXPECT_TRUE(PrivateVaultImageWorker::makeBlurredThumbnail("not a picture").isNull());
}
