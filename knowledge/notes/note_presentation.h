#pragma once

#include <QString>

#include <optional>

namespace tessaron {

struct NoteDocument;

// What the user sees of a note's text: titles of answer notes, the plain
// text of old escaped answer notes, and the source and reading body of
// capture notes (labels recognised in every interface language).
namespace NotePresentation {
// At most 60 characters, never empty.
QString answerTitle(const QString &markdown);
std::optional<QString> legacyAnswerPreview(const QString &text);
std::optional<QString> capturedSource(const NoteDocument &note);
QString readingBody(const NoteDocument &note);
// Only images of the note's own folder (relative paths) and studio assets
// ("tovik-asset:<UUID>") are loaded for a view; remote, "file:", "data:"
// and absolute references stay text, so opening a note never fetches.
bool isLoadableImage(const QString &path);
} // namespace NotePresentation

} // namespace tessaron
