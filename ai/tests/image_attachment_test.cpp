// Image attachments: the byte and pixel limits read before decoding, the
// longer side cut to 2,000 pixels, long images scaled towards 1,400 wide with
// their own size errors, and the second encoding at 640 for large PNGs.
#include "ai/vision_question.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "imaging/image_encoding.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QByteArray flat(int w, int h) {
    QImage image(w, h, QImage::Format_Grayscale8);
    image.fill(200);
    return encodePNG(image);
}

QByteArray noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return encodePNG(image);
}

QSize sizeOf(const ContentAttachment &a) {
    return QImage::fromData(a.png).size();
}

} // namespace

TEST(ImageAttachment, SizesFromTheLimits) {
    struct Case {
        int w, h;
        QSize expected;
    };
    const Case cases[] = {
        {4000, 3000, {2000, 1500}}, // ordinary: the longer side cut to 2,000
        {1000, 3000, {667, 2000}},  // exactly three times is not long
        {2800, 9000, {1400, 4500}}, // long: scaled towards 1,400 wide
        {1000, 3001, {1000, 3001}}, // long and narrow enough: kept
        {500, 10000, {500, 10000}}, // kept at its own width
        {300, 200, {300, 200}},     // small pictures are never enlarged
    };
    for (const Case &c : cases) {
        const ContentAttachment a = makeImageAttachment(flat(c.w, c.h), QStringLiteral("p"));
        EXPECT_EQ(sizeOf(a), c.expected) << c.w << "x" << c.h;
        EXPECT_TRUE(a.valid());
        EXPECT_EQ(a.kind, ContentAttachment::Kind::image);
    }
}

TEST(ImageAttachment, LongImagesFailWithTheirOwnSizeError) {
    for (const QSize size : {QSize(1000, 30000), QSize(600, 20000)}) {
        try {
            makeImageAttachment(flat(size.width(), size.height()), QStringLiteral("long"));
            ADD_FAILURE() << "accepted " << size.width() << "x" << size.height();
        } catch (const StudioImageSizeError &error) {
            EXPECT_EQ(error.errorCase(), StudioImageSizeError::longImage);
            // Said as a size problem of the picture, not as a missing AI service.
            EXPECT_EQ(L10n::describe(error), L10n::knowledge(KnowledgeUIKey::media_longImage));
        }
    }
    try {
        makeImageAttachment(noise(1400, 4500), QStringLiteral("busy"));
        ADD_FAILURE() << "a long PNG above 2,000,000 bytes was accepted";
    } catch (const StudioImageSizeError &error) {
        EXPECT_EQ(error.errorCase(), StudioImageSizeError::tooMuchContent);
    }
    // An ordinary picture that stays too large is encoded again at 640.
    const ContentAttachment photo = makeImageAttachment(noise(2400, 1800), QStringLiteral("photo"));
    EXPECT_EQ(sizeOf(photo), QSize(640, 480));
    EXPECT_LE(photo.png.size(), ContentAttachment::maxPNGBytes);
}

TEST(ImageAttachment, RefusedBeforeDecoding) {
    auto invalid = [](const QByteArray &data) {
        try {
            makeImageAttachment(data, QString());
        } catch (const StudioMediaError &error) {
            return error.code() == StudioMediaError::invalid;
        }
        return false;
    };
    EXPECT_TRUE(invalid(QByteArray()));
    EXPECT_TRUE(invalid(QByteArray("not an image")));
    QByteArray huge = flat(10, 10);
    huge.append(QByteArray(64'000'001 - huge.size(), '\0'));
    EXPECT_TRUE(invalid(huge));
    QImage wide(8001, 8000, QImage::Format_Mono);
    wide.fill(1);
    EXPECT_TRUE(invalid(encodePNG(wide)));
    QImage square(8000, 8000, QImage::Format_Mono);
    square.fill(1);
    EXPECT_EQ(sizeOf(makeImageAttachment(encodePNG(square), QString())), QSize(2000, 2000));
}

TEST(ImageAttachment, JudgedByStoredSizeAndTurnedUpright) {
    // Stored 300 x 80 with the orientation "rotate 90": not long, and upright once made.
    QImage image(300, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(image));
    if (!writer.supportsOption(QImageIOHandler::ImageTransformation)) GTEST_SKIP() << "no EXIF orientation writer";
    EXPECT_EQ(sizeOf(makeImageAttachment(jpeg, QString())), QSize(80, 300));
}
