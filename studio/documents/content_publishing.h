#pragma once

// Publishing a studio draft as a Markdown note of a knowledge folder, its
// pictures beside it, and telling whether the note still shows the draft.
// Blocking file work; callers run it off the main thread.

#include "knowledge/store/content_draft.h"

#include <QString>

#include <optional>

namespace tessaron {

struct NoteDocument;

namespace ContentPublications {
ContentPublication make(const QString &root, const NoteDocument &document);
bool belongs(const ContentPublication &publication, const QString &root);
} // namespace ContentPublications

namespace ContentPublishing {
// "# title" (without "#" characters), the body with asset references
// pointing at "图片-<UUID>.png", and the numbered source titles.
QString markdown(const ContentDraft &draft);
// SHA-256 of the publish Markdown's UTF-8 bytes, 64 lower-case digits.
QString fingerprint(const ContentDraft &draft);
bool isCurrent(const ContentDraft &draft);
// The earlier note of this work in `root` that a publication replaces.
std::optional<ContentPublication> association(const ContentDraft &draft, const QList<ContentDraft> &versions,
                                              const QString &root);
// The note a publication of the draft would replace: the associated one, or
// where a first note of this work goes.
QString notePath(const ContentDraft &draft, const QList<ContentDraft> &versions, const QString &root);
// Writes or replaces the note and its pictures; the record of the file now on disk.
ContentPublication publish(const ContentDraft &draft, const QList<ContentDraft> &versions, const QString &root);
} // namespace ContentPublishing

} // namespace tessaron
