#pragma once

// A finished Markdown document with its images written into the knowledge
// folder as a new note, and optionally opened on the knowledge library page.

#include "ocr/results/ocr_knowledge_import.h"

#include <QFuture>

namespace tessaron {

class KnowledgeWorkspaceModel;
class WorkspaceNavigation;
class WorkspaceWindowController;

namespace KnowledgeDocumentImporter {
// Writes the note (the same note folder for the same document id); the
// future carries the note file's path or the failure.
QFuture<QString> save(const KnowledgeDocumentImport &document, KnowledgeWorkspaceModel &workspace);
// Saves, then shows the note on the knowledge library page with it selected
// and opens it in the note editor. Fails with ImportUnsaved when the current
// page must stay.
QFuture<void> open(const KnowledgeDocumentImport &document, KnowledgeWorkspaceModel &workspace,
                   WorkspaceNavigation &navigation);
} // namespace KnowledgeDocumentImporter

// The current page has unsaved work and must stay.
class ImportUnsaved : public std::exception {
  public:
    const char *what() const noexcept override { return "unsaved"; }
};

// The OCR windows' access to the knowledge workspace, installed at launch;
// notes open in `window`.
std::shared_ptr<OcrKnowledgeWorkspace> makeOcrKnowledgeWorkspace(WorkspaceWindowController &window);

} // namespace tessaron
