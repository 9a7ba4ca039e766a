// The editor model's step-guide exports: the HTML page to a chosen file, the
// Markdown note with its step images to the knowledge folder (the same note
// again while the guide is unchanged).

#include "core/continuation.h"
#include "core/files.h"
#include "image/board/step_guide_export.h"
#include "image/editor/image_editor_model.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "image/render/image_composition.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "workspace/workspace_window_controller.h"

#include <QFile>
#include <QPointer>
#include <QtConcurrent>

namespace tessaron {

namespace {

QString describeFailure(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportUnsaved &) {
        return L10n::knowledge(KnowledgeUIKey::ocr_unsaved);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown failure"));
    }
}

template <typename T> std::exception_ptr failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

QFuture<void> ImageEditorModel::importToKnowledge(const KnowledgeDocumentImport &document) {
    if (importGuide) return importGuide(document);
    KnowledgeWorkspaceModel &model = KnowledgeWorkspaceModel::shared();
    return KnowledgeDocumentImporter::open(document, model, WorkspaceWindowController::shared().navigation());
}

void ImageEditorModel::exportGuide(bool toKnowledge) {
    if (busy_) return;
    commitCanvasText();
    setBusy(true);
    const ImageDocument snapshot = document_;
    const QHash<QUuid, QImage> images = images_;
    QPointer<ImageEditorModel> self(this);
    QtConcurrent::run([snapshot, images] {
        return StepGuideExport::build(snapshot, images);
    }) | core::then(this, [self, snapshot, toKnowledge](const StepGuideExport &built) {
        if (!toKnowledge) {
            if (!self->chooseGuideDestination) return self->setBusy(false);
            self->chooseGuideDestination([self, html = built.html](const QString &path) {
                if (!self) return;
                if (!path.isEmpty()) {
                    // Private like every file of the user's pictures we write.
                    try {
                        core::writeFileAtomically(path, html.toUtf8(), core::FileProtection::Private);
                        self->setStatus(L10n::image(ImageUIKey::guide_exported));
                    } catch (const std::exception &error) {
                        self->setStatus(L10n::describe(error));
                    }
                }
                self->setBusy(false);
            });
            return;
        }
        // An unchanged guide goes to the note it made before.
        if (!self->guideImport_ || !(self->guideImport_->first == snapshot))
            self->guideImport_ =
                std::make_pair(snapshot, KnowledgeDocumentImport{QUuid::createUuid(), built.markdown, built.images});
        const KnowledgeDocumentImport record = self->guideImport_->second;
        self->importToKnowledge(record) | core::then(self.data(), [self](QFuture<void> done) {
            if (std::exception_ptr error = failureOf(done)) {
                self->setStatus(describeFailure(error));
            } else {
                if (!self->importGuide) {
                    KnowledgeWorkspaceModel::shared().start();
                    WorkspaceWindowController::shared().show();
                }
                self->setStatus(L10n::image(ImageUIKey::guide_saved));
            }
            self->setBusy(false);
        });
    }) | core::onFailed(this, [self](const std::exception &error) {
        self->setStatus(L10n::describe(error));
        self->setBusy(false);
    });
}

void ImageEditorModel::recognizeStepText() {
    if (busy_) return;
    commitCanvasText();
    const ImagePiece piece = selectedPiece();
    const auto it = images_.constFind(piece.id);
    if (it == images_.constEnd()) return;
    setBusy(true);
    setStatus(L10n::image(ImageUIKey::guide_scan));
    const QImage source = *it;
    const auto render = [piece, source] { return renderedImage(piece, source, 0, true); };
    QFuture<QString> recognized = recognizeGuideText
                                      ? recognizeGuideText(render())
                                      : sharedOcrProvider()->runTrackedOCRAsync(render).then(
                                            [](const TrackedOcrResult &r) { return OcrDocument(r.lines).text; });
    QPointer<ImageEditorModel> self(this);
    std::move(recognized) | core::then(this, [self, piece](const QString &text) {
        if (text.trimmed().isEmpty()) {
            self->setStatus(L10n::image(ImageUIKey::guide_ocrEmpty));
            return self->setBusy(false);
        }
        const auto &pieces = self->document_.pieces;
        const auto same =
            std::find_if(pieces.begin(), pieces.end(), [&](const ImagePiece &p) { return p.id == piece.id; });
        if (same == pieces.end() || !(*same == piece)) {
            self->setStatus(L10n::image(ImageUIKey::guide_changed));
            return self->setBusy(false);
        }
        self->updateDocument(false, [&](ImageDocument &d) {
            for (ImagePiece &p : d.pieces)
                if (p.id == piece.id)
                    p.caption =
                        cutToCharacters(p.caption.isEmpty() ? text : p.caption + QLatin1Char('\n') + text, 2000);
        });
        self->setStatus(L10n::image(ImageUIKey::guide_ocrDone));
        self->setBusy(false);
    }) | core::onFailed(this, [self](const std::exception &error) {
        const auto *ocr = dynamic_cast<const OcrError *>(&error);
        self->setStatus(ocr && ocr->kind() == OcrError::noText ? L10n::image(ImageUIKey::guide_ocrEmpty)
                                                               : L10n::describe(error));
        self->setBusy(false);
    });
}

} // namespace tessaron
