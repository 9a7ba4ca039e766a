#include "chat/attachments/chat_image_input.h"
#include "chat/transport/chat_request.h"
#include "core/hashing.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <variant>

using namespace tessaron;

namespace {

QByteArray encoded(const QImage &image, const char *format, std::optional<QImageIOHandler::Transformation> t = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (t) writer.setTransformation(*t);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage filled(int w, int h, QColor color = Qt::darkCyan) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        // A photo-like picture: smooth colour with grain PNG cannot squeeze.
        for (int x = 0; x < w; ++x) {
            const int grain = int(random->bounded(24));
            line[x] = qRgb((x * 200 / w) + grain, (y * 200 / h) + grain, 120 + grain);
        }
    }
    return image;
}

// A PNG whose header claims a size its (absent) pixel data never backs.
QByteArray pngHeaderOnly(quint32 w, quint32 h) {
    QByteArray ihdr("IHDR");
    for (quint32 v : {w, h}) {
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    }
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out.append(QByteArray("\x00\x00\x00\x0d", 4)).append(ihdr);
    quint32 crc = 0xffffffffu;
    for (const char byte : ihdr) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    // An empty data chunk and the end, so that the header reads as a whole.
    out.append(QByteArray("\x00\x00\x00\x00IDAT\x35\xaf\x06\x1e", 12));
    out.append(QByteArray("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));
    return out;
}

// Two 1x1 frames.
QByteArray animatedGif() {
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    const QByteArray frame(
        "\x21\xf9\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 23);
    gif.append(frame).append(frame).append('\x3b');
    return gif;
}

using Outcome = std::variant<ChatImageInputError::Case, QSize>;

} // namespace

TEST(ChatImageInputTest, InputsBecomeNormalisedAttachmentsOrTheRightError) {
    QTemporaryDir dir;
    auto file = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QByteArray png = encoded(filled(300, 200), "png");
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));
    QFile::link(file(QStringLiteral("real.png"), png), dir.filePath(QStringLiteral("link.png")));

    struct Case {
        const char *name;
        ChatImageInput input;
        Outcome outcome;
    };
    const QList<Case> cases{
        {"empty bytes", ChatImageInput::fromData({}), ChatImageInputError::tooLarge},
        {"bytes that are no image", ChatImageInput::fromData("hello world"), ChatImageInputError::invalid},
        {"png bytes", ChatImageInput::fromData(png), QSize(300, 200)},
        {"upper-case extension",
         ChatImageInput::fromFile(file(QStringLiteral("SHOT.JPG"), encoded(noise(64, 48), "jpeg"))), QSize(64, 48)},
        {"text file", ChatImageInput::fromFile(file(QStringLiteral("notes.txt"), "text")),
         ChatImageInputError::unsupported},
        {"relative path", ChatImageInput::fromFile(QStringLiteral("shot.png")), ChatImageInputError::unsupported},
        {"pdf named png", ChatImageInput::fromFile(file(QStringLiteral("doc.png"), "%PDF-1.4\n%%EOF\n")),
         ChatImageInputError::invalid},
        {"empty png file", ChatImageInput::fromFile(file(QStringLiteral("empty.png"), {})),
         ChatImageInputError::tooLarge},
        {"symbolic link", ChatImageInput::fromFile(dir.filePath(QStringLiteral("link.png"))),
         ChatImageInputError::invalid},
        {"folder named png", ChatImageInput::fromFile(dir.filePath(QStringLiteral("folder.png"))),
         ChatImageInputError::invalid},
        {"40001 wide", ChatImageInput::fromData(pngHeaderOnly(40001, 10)), ChatImageInputError::tooLarge},
        {"48,006,000 pixels", ChatImageInput::fromData(pngHeaderOnly(8000, 6001)), ChatImageInputError::tooLarge},
        // Passes the size checks, then fails to decode.
        {"40000 x 1200 header only", ChatImageInput::fromData(pngHeaderOnly(40000, 1200)),
         ChatImageInputError::invalid},
        {"4096 square", ChatImageInput::fromData(encoded(filled(4096, 4096), "png")), QSize(2048, 2048)},
        {"2048 x 100", ChatImageInput::fromData(encoded(filled(2048, 100), "png")), QSize(2048, 100)},
        {"tiff", ChatImageInput::fromData(encoded(filled(120, 80), "tiff")), QSize(120, 80)},
        {"webp", ChatImageInput::fromData(encoded(filled(90, 60), "webp")), QSize(90, 60)},
        {"pixels 3000 x 1000", ChatImageInput::fromPixels(filled(3000, 1000), QStringLiteral("render")),
         QSize(2048, 682)},
        {"empty pixels", ChatImageInput::fromPixels(QImage(), QStringLiteral("render")), ChatImageInputError::tooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto *size = std::get_if<QSize>(&c.outcome)) {
            const ChatContext item = importChatImage(c.input);
            ASSERT_TRUE(item.image);
            EXPECT_EQ(QSize(item.image->width, item.image->height), *size);
            EXPECT_EQ(item.image->resized,
                      std::max(size->width(), size->height()) == 2048 && QByteArray(c.name) != "2048 x 100");
            EXPECT_TRUE(item.image->isStorable());
            EXPECT_EQ(item.image->digest, core::sha256Hex(item.image->data));
            EXPECT_TRUE(item.text.isEmpty());
            EXPECT_FALSE(item.image->firstFrameOnly);
        } else {
            try {
                importChatImage(c.input);
                ADD_FAILURE() << "no error";
            } catch (const ChatImageInputError &e) {
                EXPECT_EQ(e.kind(), std::get<ChatImageInputError::Case>(c.outcome));
            }
        }
    }
}

TEST(ChatImageInputTest, NamesFramesOrientationAndEncodings) {
    const ChatContext pasted = importChatImage(ChatImageInput::fromData(encoded(filled(10, 10), "png")));
    EXPECT_EQ(pasted.title, L10n::ai(AIUIKey::chatImage_pasted));

    ChatContext gif;
    ASSERT_NO_THROW(gif = importChatImage(ChatImageInput::fromData(animatedGif(), QStringLiteral("spin.gif"))));
    EXPECT_EQ(gif.title, QStringLiteral("spin.gif"));
    EXPECT_TRUE(gif.image->firstFrameOnly);

    // Stored 4000 x 1000, shown rotated a quarter turn: the attachment is upright.
    ChatContext rotated;
    ASSERT_NO_THROW(rotated = importChatImage(ChatImageInput::fromData(
                        encoded(noise(4000, 1000), "jpeg", QImageIOHandler::TransformationRotate90))));
    EXPECT_EQ(QSize(rotated.image->width, rotated.image->height), QSize(512, 2048));
    EXPECT_TRUE(rotated.image->resized);

    // A small transparent screenshot stays PNG with its alpha; a noisy photo becomes JPEG on white.
    QImage transparent(400, 300, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    QPainter(&transparent).fillRect(50, 50, 100, 100, Qt::red);
    const ChatContext screenshot = importChatImage(ChatImageInput::fromData(encoded(transparent, "png")));
    EXPECT_EQ(screenshot.image->mimeType, QStringLiteral("image/png"));
    EXPECT_TRUE(QImage::fromData(screenshot.image->data).hasAlphaChannel());
    const ChatContext photo = importChatImage(ChatImageInput::fromPixels(noise(2048, 2048), QStringLiteral("photo")));
    EXPECT_EQ(photo.image->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_LE(photo.image->data.size(), kChatImageByteLimit);

    // Decoded from JSON, an attachment has no bytes until the store restores them.
    EXPECT_FALSE(ChatImageAttachment::fromJson(photo.image->toJson()).isStorable());
}

TEST(ChatImageInputTest, PasteboardGivesFilesFirstThenOneImage) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.txt")});
    files.setData(QStringLiteral("image/png"), "ignored");
    const auto two = readChatPasteboard(&files);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[1].kind, ChatImageInput::Kind::file);

    QMimeData four;
    four.setUrls({QUrl::fromLocalFile("/a.png"), QUrl::fromLocalFile("/b.png"), QUrl::fromLocalFile("/c.png"),
                  QUrl::fromLocalFile("/d.png")});
    EXPECT_THROW(readChatPasteboard(&four), ChatAttachmentError);

    QMimeData image;
    image.setData(QStringLiteral("image/jpeg"), "jpeg bytes");
    image.setText(QStringLiteral("caption"));
    const auto one = readChatPasteboard(&image);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].kind, ChatImageInput::Kind::data);
    EXPECT_TRUE(one[0].name.isEmpty());

    QMimeData text;
    text.setText(QStringLiteral("only text"));
    EXPECT_FALSE(offersChatImages(&text));
    EXPECT_THROW(readChatPasteboard(&text), ChatImageInputError);
}
