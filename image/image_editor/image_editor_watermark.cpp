#include "image/image_editor/image_editor_watermark.h"

#include "core/continuation.h"
#include "image/image_editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "image/watermark/watermark_editor_controller.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

ImageEditorWatermark::ImageEditorWatermark(ImageEditorModel &model) : model_(model) {}

void ImageEditorWatermark::setWatermark(const std::optional<WatermarkStyle> &watermark) {
    model_.updateDocument(false, [&watermark](ImageDocument &d) { d.watermark = watermark; });
}

void ImageEditorWatermark::openWatermarkEditor(QWidget *window) {
    if (model_.busy()) return;
    model_.commitCanvasText();
    model_.setBusy(true);
    const ImageDocument document = model_.document();
    const QHash<QUuid, QImage> images = model_.images();
    QPointer<QWidget> parent(window);
    QtConcurrent::run([document, images] {
        // The preview shows the document without its current watermark: the
        // editor draws the one being edited on top.
        ImageDocument bare = document;
        bare.watermark.reset();
        return std::make_pair(ImageComposition::renderImage(bare, images, true), ImageComposition::layout(bare).size);
    }) | core::then(this, [this, document, parent](const std::pair<QImage, QSizeF> &rendered) {
        if (model_.document() != document || !parent || !parent->isVisible()) return model_.setBusy(false);
        QPointer<ImageEditorWatermark> self(this);
        auto *editor = new WatermarkEditorController(
            document.watermark, rendered.first, rendered.second, parent,
            [self, document](std::optional<WatermarkStyle> style) {
                if (!self) return;
                if (self->model_.document() != document) {
                    self->model_.setStatus(L10n::image(ImageUIKey::error_changedWatermark));
                    return;
                }
                self->setWatermark(style);
            },
            [self] {
                if (self) self->model_.setBusy(false);
            });
        editor->present();
    }) | core::onFailed(this, [this](const std::exception &error) {
        model_.setStatus(L10n::describe(error));
        model_.setBusy(false);
    });
}

} // namespace tessaron
