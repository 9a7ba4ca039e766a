#pragma once

// Images and files handed to the chat by paste, drop or a file picker, and
// their conversion into context items with a stored image (PNG or JPEG, at
// most 2048 pixels a side and 1,500,000 bytes).

#include "chat/store/chat_records.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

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
    QString name; // empty when read from the clipboard
    QString file;
    QImage pixels;
};

// One to three inputs: file URLs first, else the first image type of each item.
// Throws ChatAttachmentError::tooMany or ChatImageInputError.
QList<ChatImageInput> readChatPasteboard(const QMimeData *mime);
bool offersChatImages(const QMimeData *mime);

// Decodes (PNG, JPEG, TIFF, GIF's first frame, HEIC through libheif), scales
// to at most 2048 a side and stores as PNG, or JPEG when PNG is too large.
ChatContext importChatImage(const ChatImageInput &input);

// Decodes image bytes, HEIC included; a null image when they are no image.
QImage decodeChatImage(const QByteArray &bytes, bool *firstFrameOnly = nullptr);

} // namespace tessaron
