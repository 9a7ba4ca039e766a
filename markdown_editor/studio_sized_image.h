#pragma once

// The Markdown that places a sticker at its display width: a square sticker
// 72 points wide, any other half its pixel width up to 280. Pictures of kind
// image, and Markdown without an image reference, come back unchanged.

#include "core/content_attachment.h"

#include <QString>

namespace tessaron {

QString sizedImageMarkdown(const ContentAttachment &attachment, const QString &markdown);

} // namespace tessaron
