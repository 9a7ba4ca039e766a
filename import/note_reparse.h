#pragma once

// Re-parsing an imported note: when a note made from an office document or
// a PDF is still exactly what its import wrote, its kept source is converted
// again (with page OCR) into a fresh prepared import for the editor.

#include "import/document_conversion.h"
#include "knowledge/notes/note_import.h"

#include <functional>
#include <optional>

namespace tessaron {

class ScheduledOcrProvider;

struct NoteReparseControl {
    std::function<bool()> isCancelled;
    std::function<void(int page, int pages)> progress; // called on the working thread
    std::function<QString(const QImage &)> recognize;  // default: a tracked run of `ocr`
    ScheduledOcrProvider *ocr = nullptr;               // none: pages that need OCR stay blank
    QString pdfWorker;                                 // empty: the running application
};

// Blocking; run it away from the main thread. Nothing when the note was not
// imported from a converted format or was edited since; throws the errors of
// reading the kept source, converting and preparing it, and
// NoteImportError::unsupported when the kept name does not match its format.
std::optional<PreparedNoteImport> reparseImportedNote(const QString &markdown, const QString &notePath,
                                                      const QString &root, const NoteReparseControl &control = {});

// The Markdown an older PDF import made from the text layer alone; nothing
// when a page has no text or the PDF worker fails (a cancellation is thrown).
std::optional<QString> legacyPDFMarkdown(const QByteArray &pdf, const NoteImportMetadata &metadata,
                                         const NoteReparseControl &control = {});
bool matchesLegacyPDFImport(const QByteArray &pdf, const NoteImportMetadata &metadata, const QString &markdown,
                            const NoteReparseControl &control = {});

} // namespace tessaron
