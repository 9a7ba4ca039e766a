#pragma once

// A knowledge note, or a captured item without a note file, as a studio
// draft for sharing: the images it shows go along as PNG attachments that
// the body points at through their tokens. Nothing is written anywhere.

#include "knowledge/store/content_draft.h"
#include "knowledge/store/knowledge_draft.h"
#include "localization/localized_failure.h"

#include <functional>
#include <optional>

namespace tessaron {

namespace NoteShareLoader {

inline constexpr int attachmentLimit = 64;
inline constexpr qint64 pngByteLimit = 32'000'000;
inline constexpr int capturedImageLimit = 16;

class ShareError : public Error, public LocalizedError {
  public:
    enum Case { imageUnavailable = 1, capacity };
    explicit ShareError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

// Front matter dropped; a leading "# " line becomes the title. Never fails.
ContentDraft contentDraft(const QString &title, const QString &markdown);
// The same, with every image the body references read beside `noteURL`
// (inside `libraryRoot`) and carried as an attachment, each path once.
// Throws ShareError, or the image conversion's error unchanged.
ContentDraft contentDraft(const QString &title, const QString &markdown, const QString &noteURL,
                          const QString &libraryRoot);

// The bytes of a captured item's image (index from 0); throws when missing.
using CapturedImage = std::function<QByteArray(const QUuid &item, int index)>;

// Blocking; run it away from the main thread. A note file is read from
// `libraryRoot`; a captured item takes its text and at most 16 pictures.
// Throws NoteDocumentError (read error on the item, no root for a note),
// ShareError, and the errors of the note read, the images or their
// conversion unchanged.
ContentDraft load(const KnowledgeDraft &item, const CapturedImage &images, const std::optional<QString> &libraryRoot);

} // namespace NoteShareLoader

} // namespace tessaron
