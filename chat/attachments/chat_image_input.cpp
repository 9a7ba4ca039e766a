#include "chat/attachments/chat_image_input.h"

#include "chat/attachments/chat_file_read.h"
#include "chat/transport/chat_request.h"
#include "core/hashing.h"
#include "core/on_demand_libraries.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <libheif/heif.h>

#include <cmath>
#include <memory>

namespace tessaron {

namespace {

using Limits = ChatImageInputError;
constexpr int kStoredSide = kChatImageSideLimit;
const char *const kPasteTypes[] = {"image/png", "image/tiff", "image/jpeg", "image/heic"};

enum class Container { none, png, jpeg, heif, tiff, gif, webp };

Container containerOf(const QByteArray &b) {
    if (b.startsWith("\x89PNG\r\n\x1a\n")) return Container::png;
    if (b.startsWith("\xff\xd8\xff")) return Container::jpeg;
    if (b.startsWith("II*\0") || b.startsWith(QByteArray("MM\0*", 4))) return Container::tiff;
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return Container::gif;
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return Container::webp;
    if (b.size() >= 12 && b.mid(4, 4) == "ftyp") {
        const QByteArray brand = b.mid(8, 4);
        for (const char *heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (brand == heif) return Container::heif;
    }
    return Container::none;
}

struct HeifImage {
    QImage image;
    int width = 0, height = 0;
    bool sequence = false;
};

// Decodes the primary image; with `sizeOnly` only its size and count are read.
// libheif applies the stored orientation, so the size is the upright one.
std::optional<HeifImage> readHeif(const QByteArray &bytes, bool sizeOnly) {
    if (OnDemand::heif()) return std::nullopt; // libheif could not be loaded
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    HeifImage out;
    out.width = heif_image_handle_get_width(handle.get());
    out.height = heif_image_handle_get_height(handle.get());
    out.sequence = heif_context_get_number_of_top_level_images(context.get()) > 1;
    if (sizeOnly) return out;
    if (out.width <= 0 || out.height <= 0 || qint64(out.width) * out.height > ChatImageLimits::maxArea)
        return std::nullopt;
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels) return std::nullopt;
    out.image = QImage(pixels, out.width, out.height, stride, QImage::Format_RGBA8888).copy();
    return out;
}

const char *qtFormat(Container c) {
    switch (c) {
    case Container::png:
        return "png";
    case Container::jpeg:
        return "jpeg";
    case Container::tiff:
        return "tiff";
    case Container::gif:
        return "gif";
    case Container::webp:
        return "webp";
    default:
        return "";
    }
}

void checkCancelled(const std::atomic_bool *cancelled) {
    throwIfCancelled(cancelled);
}

void checkSize(qint64 w, qint64 h) {
    if (w > ChatImageLimits::maxSide || h > ChatImageLimits::maxSide || w * h > ChatImageLimits::maxArea)
        throw ChatImageInputError(ChatImageInputError::tooLarge);
}

QByteArray encode(const QImage &image, const char *format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return {};
    return bytes;
}

ChatContext finish(const QImage &image, const QString &title, bool resized, bool firstFrameOnly,
                   const std::atomic_bool *cancelled) {
    checkCancelled(cancelled);
    ChatImageAttachment attachment;
    attachment.data = encode(image, "PNG");
    if (attachment.data.isEmpty()) throw ChatImageInputError(ChatImageInputError::invalid);
    attachment.mimeType = QStringLiteral("image/png");
    if (attachment.data.size() > kChatImageByteLimit) {
        QImage flat(image.size(), QImage::Format_RGB32);
        if (flat.isNull()) throw ChatImageInputError(ChatImageInputError::invalid);
        flat.fill(Qt::white);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, image);
        }
        attachment.data = encode(flat, "JPEG", 85);
        if (attachment.data.isEmpty()) throw ChatImageInputError(ChatImageInputError::invalid);
        if (attachment.data.size() > kChatImageByteLimit) attachment.data = encode(flat, "JPEG", 70);
        if (attachment.data.size() > kChatImageByteLimit) throw ChatImageInputError(ChatImageInputError::tooLarge);
        attachment.mimeType = QStringLiteral("image/jpeg");
    }
    attachment.width = image.width();
    attachment.height = image.height();
    attachment.resized = resized;
    attachment.firstFrameOnly = firstFrameOnly;
    attachment.digest = core::sha256Hex(attachment.data);
    ChatContext item;
    item.title = title;
    item.image = attachment;
    return item;
}

ChatContext fromBytes(const QByteArray &bytes, const QString &title, const std::atomic_bool *cancelled) {
    if (bytes.isEmpty() || bytes.size() > ChatImageLimits::inputBytes)
        throw ChatImageInputError(ChatImageInputError::tooLarge);
    const Container container = containerOf(bytes);
    if (container == Container::none) throw ChatImageInputError(ChatImageInputError::invalid);
    if (container == Container::heif) {
        if (const std::optional<LibraryLoadFailure> failure = OnDemand::heif())
            throw OnDemandLibraryUnavailable(*failure);
        const auto size = readHeif(bytes, true);
        if (!size || size->width <= 0 || size->height <= 0) throw ChatImageInputError(ChatImageInputError::invalid);
        checkSize(size->width, size->height);
        checkCancelled(cancelled);
        const auto decoded = readHeif(bytes, false);
        if (!decoded || decoded->image.isNull()) throw ChatImageInputError(ChatImageInputError::invalid);
        QImage image = decoded->image;
        const bool resized = std::max(image.width(), image.height()) > kStoredSide;
        if (resized) image = image.scaled(kStoredSide, kStoredSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return finish(image, title, resized, decoded->sequence, cancelled);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormat(container));
    reader.setAutoTransform(true);
    reader.setAllocationLimit(256);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.width() <= 0 || stored.height() <= 0)
        throw ChatImageInputError(ChatImageInputError::invalid);
    checkSize(stored.width(), stored.height());
    checkCancelled(cancelled);
    const int longest = std::max(stored.width(), stored.height());
    const bool resized = longest > kStoredSide;
    // Decoded straight to the stored size where the format can (JPEG); the
    // size is in stored orientation, which the reader applies afterwards.
    if (resized) reader.setScaledSize(stored.scaled(kStoredSide, kStoredSide, Qt::KeepAspectRatio));
    const bool firstFrameOnly = reader.imageCount() > 1;
    QImage image = reader.read();
    if (image.isNull()) throw ChatImageInputError(ChatImageInputError::invalid);
    return finish(image, title, resized, firstFrameOnly, cancelled);
}

ChatContext fromPixels(const QImage &source, const QString &title, const std::atomic_bool *cancelled) {
    const qint64 w = source.width(), h = source.height();
    if (w <= 0 || h <= 0) throw ChatImageInputError(ChatImageInputError::tooLarge);
    checkSize(w, h);
    checkCancelled(cancelled);
    const double scale = std::min(double(kStoredSide) / double(std::max(w, h)), 1.0);
    const int tw = std::max(1, int(std::floor(double(w) * scale)));
    const int th = std::max(1, int(std::floor(double(h) * scale)));
    QImage target(tw, th, QImage::Format_ARGB32_Premultiplied);
    if (target.isNull()) throw ChatImageInputError(ChatImageInputError::invalid);
    target.fill(Qt::transparent);
    {
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, tw, th), source);
    }
    return finish(target, title, double(kStoredSide) / double(std::max(w, h)) < 1.0, false, cancelled);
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
        return L10n::ai(AIUIKey::attachment_noExtractableText);
    case tooMany:
        return L10n::ai(AIUIKey::attachment_tooMany);
    }
    return std::nullopt;
}

ChatImageInput ChatImageInput::fromData(QByteArray bytes, QString name) {
    ChatImageInput in;
    in.kind = Kind::data;
    in.data = std::move(bytes);
    in.name = std::move(name);
    return in;
}

ChatImageInput ChatImageInput::fromFile(QString path) {
    ChatImageInput in;
    in.kind = Kind::file;
    in.file = std::move(path);
    return in;
}

ChatImageInput ChatImageInput::fromPixels(QImage image, QString name) {
    ChatImageInput in;
    in.kind = Kind::pixels;
    in.pixels = std::move(image);
    in.name = std::move(name);
    return in;
}

const QSet<QString> &chatImageFileExtensions() {
    static const QSet<QString> extensions{QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                          QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tif"),
                                          QStringLiteral("tiff"), QStringLiteral("gif"),  QStringLiteral("webp")};
    return extensions;
}

bool offersChatImages(const QMimeData *mime) {
    if (!mime) return false;
    if (mime->hasUrls())
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile()) return true;
    for (const char *type : kPasteTypes)
        if (mime->hasFormat(QLatin1String(type))) return true;
    return false;
}

QList<ChatImageInput> readChatPasteboard(const QMimeData *mime) {
    QList<ChatImageInput> inputs;
    if (!mime) throw ChatImageInputError(ChatImageInputError::invalid);
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile()) inputs.append(ChatImageInput::fromFile(url.toLocalFile()));
        if (inputs.size() > ChatImageLimits::pasteboardImages) throw ChatAttachmentError(ChatAttachmentError::tooMany);
        if (!inputs.isEmpty()) return inputs;
    }
    // A Qt clipboard holds one item; it offers each image type at most once.
    for (const char *type : kPasteTypes)
        if (mime->hasFormat(QLatin1String(type))) {
            const QByteArray data = mime->data(QLatin1String(type));
            if (data.size() > ChatImageLimits::inputBytes) throw ChatImageInputError(ChatImageInputError::tooLarge);
            if (data.isEmpty()) continue;
            inputs.append(ChatImageInput::fromData(data));
            break;
        }
    if (inputs.isEmpty()) throw ChatImageInputError(ChatImageInputError::invalid);
    return inputs;
}

ChatContext importChatImage(const ChatImageInput &input, const std::atomic_bool *cancelled) {
    switch (input.kind) {
    case ChatImageInput::Kind::pixels:
        return fromPixels(input.pixels, input.name, cancelled);
    case ChatImageInput::Kind::data:
        return fromBytes(input.data, input.name.isEmpty() ? L10n::ai(AIUIKey::chatImage_pasted) : input.name,
                         cancelled);
    case ChatImageInput::Kind::file: {
        const QFileInfo info(input.file);
        if (input.file.isEmpty() || info.isRelative() || !chatImageFileExtensions().contains(info.suffix().toLower()))
            throw ChatImageInputError(ChatImageInputError::unsupported);
        QByteArray bytes;
        switch (readChatFile(input.file, ChatImageLimits::inputBytes, cancelled, &bytes)) {
        case ChatFileRead::ok:
            break;
        case ChatFileRead::tooLarge:
            throw ChatImageInputError(ChatImageInputError::tooLarge);
        default:
            throw ChatImageInputError(ChatImageInputError::invalid);
        }
        return fromBytes(bytes, info.fileName(), cancelled);
    }
    }
    throw ChatImageInputError(ChatImageInputError::invalid);
}

QString chatImageContainer(const QByteArray &bytes) {
    switch (containerOf(bytes)) {
    case Container::png:
        return QStringLiteral("png");
    case Container::jpeg:
        return QStringLiteral("jpeg");
    case Container::gif:
        return QStringLiteral("gif");
    case Container::webp:
        return QStringLiteral("webp");
    case Container::heif:
        return QStringLiteral("heif");
    case Container::tiff:
        return QStringLiteral("tiff");
    case Container::none:
        break;
    }
    if (bytes.startsWith("BM")) return QStringLiteral("bmp");
    return {};
}

QSize chatImagePixelSize(const QByteArray &bytes) {
    if (containerOf(bytes) == Container::heif) {
        const auto header = readHeif(bytes, true);
        return header ? QSize(header->width, header->height) : QSize();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.size();
}

QImage decodeChatImage(const QByteArray &bytes, bool *firstFrameOnly) {
    const Container container = containerOf(bytes);
    if (container == Container::heif) {
        const auto decoded = readHeif(bytes, false);
        if (firstFrameOnly) *firstFrameOnly = decoded && decoded->sequence;
        return decoded ? decoded->image : QImage();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(256);
    if (firstFrameOnly) *firstFrameOnly = reader.imageCount() > 1;
    return reader.read();
}

QImage decodeChatAttachment(const QByteArray &bytes, int maxPixels) {
    if (bytes.isEmpty()) return {};
    if (containerOf(bytes) == Container::heif) {
        QImage image = decodeChatImage(bytes);
        if (!image.isNull() && maxPixels > 0 && std::max(image.width(), image.height()) > maxPixels)
            image = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(256);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    if (maxPixels > 0 && std::max(size.width(), size.height()) > maxPixels)
        reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace tessaron
