// The editor model's step-guide text recognition: the selected step's text
// appended to its caption.

#include "core/continuation.h"
#include "core/files.h"
#include "image/board/step_guide_export.h"
#include "image/image_editor/image_editor_model.h"
#include "image/image_editor/image_editor_selection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "image/render/image_composition.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "workspace/workspace_window_controller.h"

#include <QFile>
#include <QPointer>
#include <QtConcurrent>

namespace tessaron {

void ImageEditorModel::recognizeStepText() {
    if (busy_) return;
    commitCanvasText();
    const ImagePiece piece = selection_->selectedPiece();
    const auto it = images_.constFind(piece.id);
    if (it == images_.constEnd()) return;
    setBusy(true);
    setStatus(L10n::image(ImageUIKey::guide_scan));
    const QImage source = *it;
    const auto render = [piece, source] { return renderedImage(piece, source, 0, true); };
    QFuture<QString> recognized =
        recognizeGuideText ? recognizeGuideText(render())
                           : ocr_.runTrackedOCRAsync(render) |
                                 core::then(this, [](const TrackedOcrResult &r) { return OcrDocument(r.lines).text; });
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
