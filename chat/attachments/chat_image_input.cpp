#include "chat/attachments/chat_image_input.h"

#include "chat/transport/chat_request.h"
#include "core/files.h"
#include "core/hashing.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <libheif/heif.h>

#include <memory>

namespace tessaron {

namespace {

constexpr qint64 kPasteLimit = 24'000'000;
const char *const kImageTypes[] = {"image/png", "image/tiff", "image/jpeg", "image/heic"};

bool isHeic(const QByteArray &bytes) {
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") return false;
    const QByteArray brand = bytes.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" ||
           brand == "heis" || brand == "hevc";
}

QImage decodeHeic(const QByteArray &bytes) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return {};
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || qint64(width) * height > 100'000'000) return {};
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels) return {};
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

QByteArray encode(const QImage &image, const char *format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace

ChatAttachmentError::ChatAttachmentError(Case c)
    : Error(QStringLiteral("chat-attachment"), c, QStringLiteral("attachment")) {}

std::optional<QString> ChatAttachmentError::errorDescription() const {
    switch (kind()) {
    case unsupported:
        return L10n::ai(AIUIKey::attachment_unsupported);
    case tooLarge:
        return L10n::ai(AIUIKey::attachment_tooLarge);
    case unreadable:
        return L10n::ai(AIUIKey::attachment_unreadable);
    case noText:
        return L10n::ai(AIUIKey::attachment_noText);
    case tooMany:
        return L10n::ai(AIUIKey::attachment_tooMany);
    }
    return std::nullopt;
}

bool offersChatImages(const QMimeData *mime) {
    if (!mime) return false;
    if (mime->hasUrls())
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile()) return true;
    for (const char *type : kImageTypes)
        if (mime->hasFormat(QLatin1String(type))) return true;
    return mime->hasImage();
}

QList<ChatImageInput> readChatPasteboard(const QMimeData *mime) {
    QList<ChatImageInput> inputs;
    if (mime && mime->hasUrls()) {
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile()) inputs.append({ChatImageInput::Kind::file, {}, {}, url.toLocalFile(), {}});
        if (inputs.size() > 3) throw ChatAttachmentError(ChatAttachmentError::tooMany);
        if (!inputs.isEmpty()) return inputs;
    }
    if (mime) {
        for (const char *type : kImageTypes)
            if (mime->hasFormat(QLatin1String(type))) {
                const QByteArray data = mime->data(QLatin1String(type));
                if (data.size() > kPasteLimit) throw ChatImageInputError(ChatImageInputError::tooLarge);
                if (!data.isEmpty()) {
                    inputs.append({ChatImageInput::Kind::data, data, {}, {}, {}});
                    break;
                }
            }
        if (inputs.isEmpty() && mime->hasImage())
            inputs.append({ChatImageInput::Kind::pixels, {}, {}, {}, qvariant_cast<QImage>(mime->imageData())});
    }
    if (inputs.isEmpty()) throw ChatImageInputError(ChatImageInputError::invalid);
    return inputs;
}

QImage decodeChatImage(const QByteArray &bytes, bool *firstFrameOnly) {
    if (isHeic(bytes)) return decodeHeic(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(512);
    if (firstFrameOnly) *firstFrameOnly = reader.supportsAnimation() && reader.imageCount() > 1;
    return reader.read();
}

ChatContext importChatImage(const ChatImageInput &input) {
    QImage image;
    bool firstFrameOnly = false;
    QString title = input.name;
    switch (input.kind) {
    case ChatImageInput::Kind::pixels:
        image = input.pixels;
        break;
    case ChatImageInput::Kind::file: {
        const QFileInfo info(input.file);
        title = info.fileName();
        QByteArray bytes;
        try {
            bytes = core::readFileLimited(input.file, kPasteLimit);
        } catch (const core::FileError &e) {
            if (e.code() == core::FileError::TooLarge) throw ChatImageInputError(ChatImageInputError::tooLarge);
            throw ChatAttachmentError(ChatAttachmentError::unreadable);
        }
        image = decodeChatImage(bytes, &firstFrameOnly);
        break;
    }
    case ChatImageInput::Kind::data:
        if (input.data.size() > kPasteLimit) throw ChatImageInputError(ChatImageInputError::tooLarge);
        image = decodeChatImage(input.data, &firstFrameOnly);
        break;
    }
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw ChatImageInputError(ChatImageInputError::unsupported);
    bool resized = false;
    if (std::max(image.width(), image.height()) > kChatImageSideLimit) {
        image = image.scaled(kChatImageSideLimit, kChatImageSideLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        resized = true;
    }
    ChatImageAttachment attachment;
    attachment.data = encode(image, "PNG");
    attachment.mimeType = QStringLiteral("image/png");
    for (int quality : {90, 80, 65, 50}) {
        if (attachment.data.size() <= kChatImageByteLimit) break;
        attachment.data = encode(image.convertToFormat(QImage::Format_RGB32), "JPEG", quality);
        attachment.mimeType = QStringLiteral("image/jpeg");
    }
    while (attachment.data.size() > kChatImageByteLimit && image.width() > 64) {
        image =
            image.scaled(image.width() * 3 / 4, image.height() * 3 / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        attachment.data = encode(image.convertToFormat(QImage::Format_RGB32), "JPEG", 70);
        resized = true;
    }
    attachment.width = image.width();
    attachment.height = image.height();
    attachment.resized = resized;
    attachment.firstFrameOnly = firstFrameOnly;
    attachment.digest = core::sha256Hex(attachment.data);
    ChatContext item;
    item.title = title.isEmpty() ? L10n::ai(AIUIKey::chatImage_pasted) : title;
    item.image = attachment;
    return item;
}

} // namespace tessaron
