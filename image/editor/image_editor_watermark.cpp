// The image editor as an opener of the watermark editor.

#include "core/continuation.h"
#include "image/editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "image/watermark/watermark_editor_controller.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

void ImageEditorModel::openWatermarkEditor(QWidget *window) {
    if (busy_) return;
    commitCanvasText();
    setBusy(true);
    const ImageDocument document = document_;
    const QHash<QUuid, QImage> images = images_;
    QPointer<QWidget> parent(window);
    QtConcurrent::run([document, images] {
        // The preview shows the document without its current watermark: the
        // editor draws the one being edited on top.
        ImageDocument bare = document;
        bare.watermark.reset();
        return std::make_pair(ImageComposition::renderImage(bare, images, true), ImageComposition::layout(bare).size);
    }) | core::then(this, [this, document, parent](const std::pair<QImage, QSizeF> &rendered) {
        if (document_ != document || !parent || !parent->isVisible()) return setBusy(false);
        QPointer<ImageEditorModel> self(this);
        auto *editor = new WatermarkEditorController(
            document.watermark, rendered.first, rendered.second, parent,
            [self, document](std::optional<WatermarkStyle> style) {
                if (!self) return;
                if (self->document_ != document) {
                    self->setStatus(L10n::image(ImageUIKey::error_changedWatermark));
                    return;
                }
                self->setWatermark(style);
            },
            [self] {
                if (self) self->setBusy(false);
            });
        editor->present();
    }) | core::onFailed(this, [this](const std::exception &error) {
        setStatus(L10n::describe(error));
        setBusy(false);
    });
}

} // namespace tessaron
