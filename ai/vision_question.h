#pragma once

// Questions about images: which models take them, the image attachments, and
// one request that carries the numbered pictures to the provider or the local
// agent of a client snapshot.

#include "ai/ai_client.h"
#include "core/content_attachment.h"
#include "ui/image_encoding.h"

#include <QByteArray>
#include <QImage>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaron {

enum class VisionSupport { noImageInput, verified, unverified };

VisionSupport isVisionCapableModel(AIProviderKind provider, const QString &model);
// Throws AIError::modelUnavailable for no image input, and for unverified
// support while `allowUnverified` is off.
void requireVisionSupport(VisionSupport support, bool allowUnverified);

// Studio media errors.
class StudioMediaError : public Error, public LocalizedError {
  public:
    enum Case { invalid = 1, capacity, unavailable };
    explicit StudioMediaError(Case c);
    std::optional<QString> errorDescription() const override;
};

// An image attachment holding a PNG of at most 2,000,000 bytes, scaled down
// as needed; throws StudioMediaError when the data cannot be read or encoded.
ContentAttachment makeImageAttachment(const QByteArray &data, const QString &title,
                                      ContentAttachment::Kind kind = ContentAttachment::Kind::image);

// Tall pictures cut into overlapping slices, at most 16 pictures in all.
std::vector<ContentAttachment> prepareVisionAttachments(const std::vector<ContentAttachment> &pictures);

// The provider family's image request (cloud or Ollama) for prepared pictures.
AIHTTPRequest buildVisionRequest(const AIClientSnapshot &client, const QString &system, const QString &user,
                                 const std::vector<ContentAttachment> &pictures, bool allowUnverified);

// The image question to the snapshot's provider or local agent. Blocking.
QString askWithAttachments(const AIClientSnapshot &client, const QString &systemPrompt, const QString &question,
                           const std::vector<ContentAttachment> &attachments, bool allowUnverified,
                           const AICancelCheck &cancel);
QString askWithAttachments(const AIClientSnapshot &client, const QString &systemPrompt, const QString &question,
                           const std::vector<ContentAttachment> &attachments, bool allowUnverified);

} // namespace tessaron
