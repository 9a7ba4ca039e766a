#pragma once

#include <QString>

#include <atomic>

namespace tessaron::NoteMarkdownExport {

// Writes a self-contained copy of a note: the Markdown at `destination` and,
// beside it, a new "assets-<UUID>" folder with every local image the note
// uses, named by content, the links rewritten to it. Remote links and studio
// assets stay as written; an image that cannot be read fails the export and
// nothing new is left behind.
void write(const QString &markdown, const QString &noteURL, const QString &root, const QString &destination,
           const std::atomic_bool *cancelled = nullptr);

} // namespace tessaron::NoteMarkdownExport
