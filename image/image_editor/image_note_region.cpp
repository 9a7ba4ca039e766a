// A region note's part of the picture, handed to a chat question or collected
// into the knowledge workspace, with a reference back to the saved project.

#include "chat/chat_model.h"
#include "core/continuation.h"
#include "image/document/image_project_coding.h"
#include "image/image_editor/image_editor_export.h"
#include "image/image_editor/image_editor_model.h"
#include "image/image_editor/image_editor_selection.h"
#include "image/render/image_composition.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"

#include <QPointer>
#include <QTimer>

namespace tessaron {

std::optional<QRectF> ImageEditorModel::noteRegion(const ImagePiece &piece, const ImageRegionNote &note) {
    const QRectF region = note.rect.intersected(piece.visibleRect());
    if (region.isEmpty() || region.width() < 4 || region.height() < 4) return std::nullopt;
    return region;
}

QImage ImageEditorModel::renderNoteRegion(const ImagePiece &piece, const QRectF &region, const QImage &image) {
    // A one-piece document of the region, annotations included, at the image's own pixels.
    ImagePiece shown = piece;
    shown.crop = region;
    shown.caption.clear();
    const ImageDocument document = ImageDocument::make({shown});
    return ImageComposition::renderImage(document, {{piece.id, image}}, false);
}

void ImageEditorModel::sendNoteRegion(bool asking) {
    commitCanvasText();
    const std::optional<ImageRegionNote> note = selectedNote();
    if (!note) return;
    const ImagePiece piece = selection_->selectedPiece();
    const std::optional<QRectF> region = noteRegion(piece, *note);
    if (!region) return setStatus(L10n::image(ImageUIKey::error_noteCropped));
    QPointer<ImageEditorModel> self(this);
    saveProject(false) | core::then(this, [self, piece, region = *region, note = *note, asking](bool saved) {
        if (!self || !saved) return;
        const auto it = self->images_.constFind(piece.id);
        if (it == self->images_.constEnd()) return;
        QImage picture;
        try {
            picture = renderNoteRegion(piece, region, *it);
        } catch (const std::exception &error) {
            return self->setStatus(L10n::describe(error));
        }
        const ImageReference reference{self->document_.id, piece.id, note.id};
        if (asking) {
            const QString question = note.text.isEmpty() ? L10n::image(ImageUIKey::region_question) : note.text;
            ImageEditorExport &exporter = self->exporter();
            if (!exporter.chat) return;
            exporter.chat->askAboutImage(picture, question, ImageProjectCoding::referenceToJson(reference));
            if (exporter.showChat) exporter.showChat();
            return;
        }
        KnowledgeWorkspaceModel *knowledge = self->exporter().knowledge;
        if (!knowledge) return self->setStatus(L10n::describe(VaultError(VaultError::unavailable)));
        knowledge->beginCollecting(picture, referenceNow(), piece.source, std::nullopt, std::nullopt, note.text,
                                   reference);
        QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
    });
}

} // namespace tessaron
