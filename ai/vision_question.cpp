#include "ai/vision_question.h"

#include "core/files.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tessaron {

VisionSupport isVisionCapableModel(AIProviderKind provider, const QString &model) {
    if (provider == AIProviderKind::localCLI)
        return localCLIToolFromRawValue(model) ? VisionSupport::verified : VisionSupport::noImageInput;
    if (provider != AIProviderKind::ollama && !isCloud(provider)) return VisionSupport::noImageInput;
    const QString name = model.trimmed().toLower();
    if (name.isEmpty()) return VisionSupport::unverified;
    for (const char *part : {"embedding", "rerank", "whisper", "-tts"})
        if (name.contains(QLatin1String(part))) return VisionSupport::noImageInput;
    for (const char *exact :
         {"deepseek-chat", "deepseek-reasoner", "qwen-plus", "qwen-max", "qwen-turbo", "glm-4-plus"})
        if (name == QLatin1String(exact)) return VisionSupport::noImageInput;
    for (const char *prefix : {"deepseek-r1", "deepseek-v3", "gpt-3.5"})
        if (name.startsWith(QLatin1String(prefix))) return VisionSupport::noImageInput;
    if (name.startsWith(QLatin1String("moonshot-v1")) && !name.contains(QLatin1String("vision")))
        return VisionSupport::noImageInput;
    if (name == QLatin1String("gpt-4o") || name == QLatin1String("gpt-4.1")) return VisionSupport::verified;
    for (const char *prefix : {"gpt-4o-", "gpt-4.1-", "claude-3", "claude-sonnet-4", "claude-opus-4", "claude-haiku-4",
                               "gemini-2.5-", "qwen-vl-", "qwen2.5-vl", "qwen3-vl", "llava", "llama3.2-vision"})
        if (name.startsWith(QLatin1String(prefix))) return VisionSupport::verified;
    return VisionSupport::unverified;
}

void requireVisionSupport(VisionSupport support, bool allowUnverified) {
    if (support == VisionSupport::verified) return;
    if (support == VisionSupport::unverified && allowUnverified) return;
    throw AIError(AIError::modelUnavailable, support == VisionSupport::noImageInput
                                                 ? L10n::ai(AIUIKey::vision_textOnly)
                                                 : L10n::ai(AIUIKey::vision_unverified));
}

StudioMediaError::StudioMediaError(Case c)
    : Error(QStringLiteral("studio-media"), int(c), QStringLiteral("media error")) {}

std::optional<QString> StudioMediaError::errorDescription() const {
    switch (code()) {
    case invalid:
        return L10n::knowledge(KnowledgeUIKey::media_unreadable);
    case capacity:
        return L10n::knowledge(KnowledgeUIKey::media_capacity);
    case unavailable:
        return L10n::knowledge(KnowledgeUIKey::media_readOnly);
    }
    return std::nullopt;
}

namespace {
// PNG bytes of an image; throws core::FileError when it cannot be encoded.
QByteArray encodedPNG(const QImage &image) {
    QByteArray png = encodePNG(image);
    if (png.isEmpty()) throw core::FileError(EIO, QStringLiteral("cannot encode PNG"));
    return png;
}
} // namespace

StudioImageSizeError::StudioImageSizeError(Case c)
    : Error(QStringLiteral("studio-image-size"), int(c), QStringLiteral("image size error")) {}

std::optional<QString> StudioImageSizeError::errorDescription() const {
    switch (code()) {
    case longImage:
        return L10n::knowledge(KnowledgeUIKey::media_longImage);
    case tooMuchContent:
        return L10n::knowledge(KnowledgeUIKey::media_tooMuchContent);
    }
    return std::nullopt;
}

namespace {

constexpr qint64 kLargestInput = 64'000'000;
constexpr qint64 kLargestPixels = 64'000'000;

// Image 0 of the data decoded so that its longer side (as stored) is at most
// `side`, never enlarged, with its orientation applied; null on failure.
QImage thumbnail(const QByteArray &data, const QSize &stored, int side) {
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(0);
    const int longer = std::max(stored.width(), stored.height());
    if (longer > side) {
        const double f = double(side) / longer;
        reader.setScaledSize(QSize(std::clamp(int(std::lround(stored.width() * f)), 1, side),
                                   std::clamp(int(std::lround(stored.height() * f)), 1, side)));
    }
    return reader.read();
}

QByteArray pngOf(const QImage &image) {
    if (image.isNull()) throw StudioMediaError(StudioMediaError::invalid);
    QByteArray png = encodePNG(image);
    if (png.isEmpty()) throw StudioMediaError(StudioMediaError::invalid);
    return png;
}

} // namespace

ContentAttachment makeImageAttachment(const QByteArray &data, const QString &title, ContentAttachment::Kind kind) {
    if (data.size() > kLargestInput) throw StudioMediaError(StudioMediaError::invalid);
    // The stored dimensions, read from the header alone.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader header(&buffer);
    header.setAutoTransform(false);
    const QSize stored = header.size();
    const qint64 w = stored.width(), h = stored.height();
    if (!stored.isValid() || w <= 0 || h <= 0 || w > kLargestPixels / h)
        throw StudioMediaError(StudioMediaError::invalid);
    const bool isLong = h > 3 * w;
    const int side =
        isLong ? int(std::min<double>(std::trunc(double(h) * std::min(1400.0 / double(w), 1.0)), 16000)) : 2000;
    const QImage first = thumbnail(data, stored, side);
    if (first.isNull()) throw StudioMediaError(StudioMediaError::invalid);
    if (isLong && first.width() < std::min<qint64>(w, 700)) throw StudioImageSizeError(StudioImageSizeError::longImage);
    QByteArray png = pngOf(first);
    if (isLong && png.size() > ContentAttachment::maxPNGBytes)
        throw StudioImageSizeError(StudioImageSizeError::tooMuchContent);
    if (png.size() > ContentAttachment::maxPNGBytes) png = pngOf(thumbnail(data, stored, 640));
    if (png.size() > ContentAttachment::maxPNGBytes) throw StudioMediaError(StudioMediaError::invalid);
    return ContentAttachment::make(title, kind, png);
}

namespace {

constexpr double kVisionTimeout = 150;
constexpr int kMostPictures = 16;

bool isValidAttachment(const ContentAttachment &a) {
    return !a.png.isEmpty() && a.png.size() <= 2'000'000;
}

QString pictureLabel(const ContentAttachment &a) {
    return QStringLiteral("画面：") + a.title + QStringLiteral("；配图标记：") + a.token();
}

QString effectiveModel(const AIClientSnapshot &client) {
    return client.cli ? rawValue(client.cli->tool) : client.model;
}

} // namespace

std::vector<ContentAttachment> prepareVisionAttachments(const std::vector<ContentAttachment> &pictures) {
    std::vector<ContentAttachment> result;
    for (const ContentAttachment &picture : pictures) {
        QImageReader reader;
        QByteArray bytes = picture.png;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        const QSize size = reader.size();
        if (!size.isValid() || size.width() < 1 || size.height() < 1 ||
            qint64(size.width()) * size.height() > 64'000'000)
            throw StudioMediaError(StudioMediaError::invalid);
        if (size.height() > 3 * size.width()) {
            const QImage image = reader.read();
            if (image.isNull()) throw StudioMediaError(StudioMediaError::invalid);
            for (int i = 0, y = 0; y < image.height(); ++i, y = 1480 * i) {
                const QImage slice = image.copy(0, y, image.width(), std::min(1600, image.height() - y));
                if (slice.isNull()) throw StudioMediaError(StudioMediaError::invalid);
                ContentAttachment part = picture;
                part.png = encodedPNG(slice);
                part.title = picture.title.left(56) + QStringLiteral(" · 从上到下第 ") + QString::number(i + 1) +
                             QStringLiteral(" 段");
                result.push_back(part);
            }
        } else {
            result.push_back(picture);
        }
        if (result.size() > size_t(kMostPictures))
            throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::vision_tooManyFrames));
    }
    for (const ContentAttachment &a : result)
        if (!isValidAttachment(a)) throw StudioMediaError(StudioMediaError::capacity);
    return result;
}

AIHTTPRequest buildVisionRequest(const AIClientSnapshot &client, const QString &system, const QString &user,
                                 const std::vector<ContentAttachment> &pictures, bool allowUnverified) {
    requireVisionSupport(isVisionCapableModel(client.provider, effectiveModel(client)), allowUnverified);
    if (pictures.empty() || pictures.size() > size_t(kMostPictures)) throw StudioMediaError(StudioMediaError::capacity);
    for (const ContentAttachment &a : pictures)
        if (!isValidAttachment(a)) throw StudioMediaError(StudioMediaError::capacity);
    if (client.remote) {
        AIHTTPRequest request = client.remote->makeRequest(system, user, std::nullopt, kVisionTimeout);
        QJsonObject body = parseAIReplyObject(request.body);
        QJsonArray parts;
        switch (client.remote->provider) {
        case AIProviderKind::anthropic:
            parts.append(QJsonObject{{"type", "text"}, {"text", user}});
            for (const ContentAttachment &a : pictures) {
                parts.append(QJsonObject{{"type", "text"}, {"text", pictureLabel(a)}});
                parts.append(QJsonObject{{"type", "image"},
                                         {"source", QJsonObject{{"type", "base64"},
                                                                {"media_type", "image/png"},
                                                                {"data", QString::fromLatin1(a.png.toBase64())}}}});
            }
            body["messages"] = QJsonArray{QJsonObject{{"role", "user"}, {"content", parts}}};
            body["max_tokens"] = 8192;
            break;
        case AIProviderKind::gemini:
            parts.append(QJsonObject{{"text", user}});
            for (const ContentAttachment &a : pictures) {
                parts.append(QJsonObject{{"text", pictureLabel(a)}});
                parts.append(QJsonObject{{"inlineData", QJsonObject{{"mimeType", "image/png"},
                                                                    {"data", QString::fromLatin1(a.png.toBase64())}}}});
            }
            body["contents"] = QJsonArray{QJsonObject{{"role", "user"}, {"parts", parts}}};
            body["generationConfig"] = QJsonObject{{"maxOutputTokens", 8192}};
            break;
        default:
            parts.append(QJsonObject{{"type", "text"}, {"text", user}});
            for (const ContentAttachment &a : pictures) {
                parts.append(QJsonObject{{"type", "text"}, {"text", pictureLabel(a)}});
                parts.append(
                    QJsonObject{{"type", "image_url"},
                                {"image_url", QJsonObject{{"url", QStringLiteral("data:image/png;base64,") +
                                                                      QString::fromLatin1(a.png.toBase64())}}}});
            }
            body["messages"] = QJsonArray{QJsonObject{{"role", "system"}, {"content", system}},
                                          QJsonObject{{"role", "user"}, {"content", parts}}};
            break;
        }
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return request;
    }
    if (client.provider == AIProviderKind::ollama) {
        AIHTTPRequest request = makeOllamaChatRequest(client.model, system, user, kVisionTimeout, client.ollamaPort);
        QStringList lines;
        QJsonArray images;
        for (size_t i = 0; i < pictures.size(); ++i) {
            lines << QStringLiteral("图 ") + QString::number(i + 1) + QStringLiteral("：") + pictures[i].token();
            images.append(QString::fromLatin1(pictures[i].png.toBase64()));
        }
        QJsonObject body = parseAIReplyObject(request.body);
        body["messages"] = QJsonArray{QJsonObject{{"role", "system"}, {"content", system}},
                                      QJsonObject{{"role", "user"},
                                                  {"content", user + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))},
                                                  {"images", images}}};
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return request;
    }
    throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::vision_unsupported));
}

QString askWithAttachments(const AIClientSnapshot &client, const QString &system, const QString &question,
                           const std::vector<ContentAttachment> &attachments, bool allowUnverified,
                           const AICancelCheck &cancel) {
    requireVisionSupport(isVisionCapableModel(client.provider, effectiveModel(client)), allowUnverified);
    const std::vector<ContentAttachment> pictures = prepareVisionAttachments(attachments);
    if (cancel && cancel()) throw AICancelledError();
    if (client.cli) {
        if (pictures.empty()) throw StudioMediaError(StudioMediaError::capacity);
        QJsonArray listed;
        std::vector<LocalCLIConfiguration::Image> images;
        for (size_t i = 0; i < pictures.size(); ++i) {
            listed.append(
                QJsonObject{{"number", int(i + 1)}, {"title", pictures[i].title}, {"token", pictures[i].token()}});
            images.push_back({pictures[i].png, QStringLiteral("image/png")});
        }
        const QJsonObject prompt{{"question", question}, {"attached_images", listed}};
        return client.cli->run(system, QString::fromUtf8(QJsonDocument(prompt).toJson(QJsonDocument::Compact)), images,
                               kVisionTimeout, cancel);
    }
    const AIHTTPRequest request = buildVisionRequest(client, system, question, pictures, allowUnverified);
    const QByteArray body = fetchAIResponse(request, cancel);
    return client.remote ? client.remote->parseResponse(body) : parseOllamaResponse(body);
}

QString askWithAttachments(const AIClientSnapshot &client, const QString &system, const QString &question,
                           const std::vector<ContentAttachment> &attachments, bool allowUnverified) {
    return askWithAttachments(client, system, question, attachments, allowUnverified, {});
}

} // namespace tessaron
