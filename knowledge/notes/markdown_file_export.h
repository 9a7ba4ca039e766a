#pragma once

#include "knowledge/store/content_draft.h"

#include <QUrl>

#include <atomic>

namespace tessaron::MarkdownFileExport {

static constexpr int maxAttachments = 64;
static constexpr qint64 maxAttachmentBytes = 32'000'000;

// Saves a studio draft as a Markdown file: the pictures its body uses go into
// a new "assets-<UUID>" folder beside the file, named by attachment id, and
// the references point there. Everything is checked first
// (ContentDraftError::invalid); a failure or cancellation (OperationCancelled)
// after the folder exists removes it again, and the destination keeps its
// old content.
void write(const ContentDraft &draft, bool includeSources, const QUrl &destination,
           const std::atomic_bool *cancelled = nullptr);

} // namespace tessaron::MarkdownFileExport
