#include "markdown_editor/studio_sized_image.h"

#include "knowledge/markdown/note_image_reference.h"

#include <QImage>

#include <algorithm>

namespace tessaron {

QString sizedImageMarkdown(const ContentAttachment &attachment, const QString &markdown) {
    if (attachment.kind != ContentAttachment::Kind::sticker) return markdown;
    const QList<NoteImageReference> references = NoteImageReference::matches(markdown);
    if (references.isEmpty()) return markdown;
    const QImage image = QImage::fromData(attachment.png);
    if (image.isNull()) return markdown;
    const double width = image.width() == image.height() ? 72.0 : std::min(image.width() * 0.5, 280.0);
    const NoteImageReference &first = references.first();
    return NoteImageReference::markdown(first.caption, width, first.path);
}

} // namespace tessaron
