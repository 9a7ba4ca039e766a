#pragma once

// Images handed to the chat (bytes pasted or dropped, an image file, a bitmap
// another view rendered) and their conversion into context items that carry
// a small normalised copy: at most 2048 pixels a side, PNG or JPEG of at most
// 1,500,000 bytes, named by the SHA-256 of those bytes.

#include "chat/store/chat_records.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>

class QMimeData;

namespace tessaron {

class ChatAttachmentError : public Error, public LocalizedError {
  public:
    enum Case { unsupported = 1, tooLarge, unreadable, noText, tooMany };
    explicit ChatAttachmentError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

struct ChatImageInput {
    enum class Kind { data, file, pixels };
    Kind kind = Kind::data;
    QByteArray data;
    QString name; // display name; empty for pasted bytes
    QString file; // local path of a `file` input
    QImage pixels;

    static ChatImageInput fromData(QByteArray bytes, QString name = {});
    static ChatImageInput fromFile(QString path);
    static ChatImageInput fromPixels(QImage image, QString name);
};

namespace ChatImageLimits {
inline constexpr qint64 inputBytes = 24'000'000;
inline constexpr int maxSide = 40'000;
inline constexpr qint64 maxArea = 48'000'000;
inline constexpr int pasteboardImages = 3;
} // namespace ChatImageLimits

// Lower-case extensions a file input may have.
const QSet<QString> &chatImageFileExtensions();

// One to three inputs: local file URLs first (each a `file` input), else one
// `data` input per pasted image (PNG, TIFF, JPEG, HEIC, in that preference).
// Throws ChatAttachmentError::tooMany or ChatImageInputError (tooLarge, invalid).
QList<ChatImageInput> readChatPasteboard(const QMimeData *mime);
bool offersChatImages(const QMimeData *mime);

// Blocking: reads, checks, decodes (first frame, orientation applied), scales
// to at most 2048 a side and encodes as PNG, or JPEG on white when the PNG is
// too large. Throws ChatImageInputError, or OperationCancelled when `cancelled` is set.
ChatContext importChatImage(const ChatImageInput &input, const std::atomic_bool *cancelled = nullptr);

// The container the bytes are in, from their first bytes: "png", "jpeg",
// "gif", "webp", "heif", "tiff", "bmp", or empty when none is recognised.
QString chatImageContainer(const QByteArray &bytes);
// The pixel size of the first image, read from its header only (no decoding);
// invalid when it cannot be read.
QSize chatImagePixelSize(const QByteArray &bytes);

// Decodes image bytes, HEIC included; a null image when they are no image.
QImage decodeChatImage(const QByteArray &bytes, bool *firstFrameOnly = nullptr);

// Decodes an attachment's stored bytes into a picture no larger than `maxPixels`
// a side (0: full size); a null image when they cannot be decoded.
QImage decodeChatAttachment(const QByteArray &bytes, int maxPixels = 0);

} // namespace tessaron
