#pragma once

// Questions about images: which models take them, the image attachments, and
// one request that carries the numbered pictures to the provider or the local
// agent of a client snapshot.

#include "ai/ai_client.h"
#include "core/content_attachment.h"
#include "imaging/image_encoding.h"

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

// A long image (taller than three times its width) that cannot be kept
// readable as one picture: too narrow once scaled, or too much for one PNG.
class StudioImageSizeError : public Error, public LocalizedError {
  public:
    enum Case { longImage = 1, tooMuchContent };
    explicit StudioImageSizeError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

// An image attachment holding a PNG of at most 2,000,000 bytes: at most
// 64,000,000 bytes and pixels in, the longer side cut to 2,000 pixels (a long
// image scaled towards 1,400 wide, at most 16,000 high), re-encoded at 640
// when still too large. Throws StudioMediaError(invalid) for data that cannot
// be read or stays too large, StudioImageSizeError for a long image.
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
