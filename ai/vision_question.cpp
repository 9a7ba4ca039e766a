#include "ai/vision_question.h"

#include "core/files.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QImageReader>

#include <cerrno>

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

QString ContentAttachment::token() const {
    return QStringLiteral("![") + title + QStringLiteral("](tovik-asset:") +
           id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char(')');
}

StudioMediaError::StudioMediaError(Case c)
    : Error(QStringLiteral("studio-media"), int(c), QStringLiteral("media error")) {}

std::optional<QString> StudioMediaError::errorDescription() const {
    return std::nullopt;
}

QByteArray encodePNG(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) throw core::FileError(EIO, QStringLiteral("cannot encode PNG"));
    return bytes;
}

ContentAttachment makeImageAttachment(const QByteArray &data, const QString &title, ContentAttachment::Kind kind) {
    constexpr qsizetype kLimit = 2'000'000;
    QImage image = QImage::fromData(data);
    if (image.isNull()) throw StudioMediaError(StudioMediaError::invalid);
    QByteArray png = data.startsWith("\x89PNG") ? data : encodePNG(image);
    while (png.size() > kLimit) {
        if (image.width() < 64 || image.height() < 64)
            throw AIError(AIError::modelUnavailable, L10n::knowledge(KnowledgeUIKey::media_tooMuchContent));
        image =
            image.scaled(image.width() * 3 / 4, image.height() * 3 / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        png = encodePNG(image);
    }
    ContentAttachment attachment;
    attachment.title = title;
    attachment.kind = kind;
    attachment.png = png;
    return attachment;
}

QString askWithAttachments(const AIClientSnapshot &client, const QString &, const QString &,
                           const std::vector<ContentAttachment> &, bool allowUnverified) {
    const QString model = client.cli ? rawValue(client.cli->tool) : client.model;
    requireVisionSupport(isVisionCapableModel(client.provider, model), allowUnverified);
    // No provider client exists yet.
    throw AIError(AIError::notConfigured);
}

} // namespace tessaron
