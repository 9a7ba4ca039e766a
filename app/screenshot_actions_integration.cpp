#include "app/screenshot_actions_integration.h"

#include "app/ocr_integration.h"
#include "app/page_content.h"

#include "ai/actions/screenshot_action_model.h"
#include "ai/translation/text_translation_model.h"
#include "ai/ui/screenshot_action_window.h"
#include "ai/ui/text_translation_window.h"
#include "core/continuation.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "library/store/library_entry.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/results/ocr_knowledge_import.h"
#include "ocr/text/ocr_document.h"
#include "workspace/workspace_window_controller.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

void openFor(const LibraryEntry &entry, const QImage &image, bool withOriginal) {
    ScreenshotActionWindow::open(aiClientSource(), entry.ocr, withOriginal ? entry.ocrOriginal : std::nullopt, image,
                                 entry.displayTitle());
}

} // namespace

void openLibraryScreenshotActions(const LibraryEntry &entry, const QImage &image) {
    openFor(entry, image, true);
}

void installScreenshotActions() {
    ScreenshotActionModel::noteImporter() = [](const ScreenshotNoteDocument &note,
                                               std::function<void(std::optional<QString>)> done) {
        const std::shared_ptr<OcrKnowledgeWorkspace> workspace = ocrKnowledgeWorkspace();
        if (!workspace) return done(L10n::knowledge(KnowledgeUIKey::connection_hint));
        workspace->importDocument(KnowledgeDocumentImport{note.id, note.markdown, note.attachments},
                                  [workspace, done](std::optional<QString> error) {
                                      if (!error) workspace->showWorkspace();
                                      done(error);
                                  });
    };
    TextTranslationModel::recognizer() = [](const QImage &image) {
        return ocrProvider().runTrackedOCRAsync([image] { return image; }) |
               core::then(QCoreApplication::instance(),
                          [](const TrackedOcrResult &r) { return OcrDocument(r.lines).text; });
    };
}

void openHomeScreenshotActions(const LibraryEntry &entry, const QImage &image) {
    openFor(entry, image, false);
}

} // namespace tessaron
