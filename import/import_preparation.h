#pragma once

// One chosen file turned into a prepared note held in memory: routed by its
// extension (Markdown as it is, HTML converted here, everything else through
// the converter), its images collected under content names, links and lost
// pieces reported as warnings, and a title heading added when it has none.

#include "import/local_document_converter.h"
#include "knowledge/notes/note_import.h"

#include <functional>
#include <optional>

namespace tessaron {

struct NoteImportSource {
    QString path;                          // absolute path of the chosen file
    std::optional<QString> attachmentRoot; // folder linked images must lie in; default: the file's own
    // Given after the conversion with page OCR; without it a converter
    // format is converted here, and a page needing OCR fails the preparation.
    std::optional<LocalDocumentConverter::Output> converted;
    std::optional<QByteArray> bytes; // default: read from `path`
    std::function<bool()> isCancelled;
    QString pdfWorker; // empty: the running application
};

namespace NoteImportPreparation {
inline constexpr int maximumFiles = 127;
inline constexpr qint64 maximumFileBytes = 89'000'000;
inline constexpr qint64 maximumImagePixels = 64'000'000;

// Blocking; throws NoteImportError, LocalDocumentConverter::Failure,
// OperationCancelled or the PDF worker's errors.
PreparedNoteImport prepare(const NoteImportSource &source);
// The file's bytes, at most 25,000,000.
QByteArray readSource(const QString &path, const std::function<bool()> &isCancelled = {});
// Whether the file's extension (any case) is converted inside the application.
bool isTextFormat(const QString &path);
// "# title" in front, or after the front matter, unless a line outside code
// fences already starts with "# ".
QString addTitleHeading(const QString &markdown, const QString &title);
} // namespace NoteImportPreparation

} // namespace tessaron
