// The overlay's extra actions that stay on the overlay: the watermark, and
// the privacy review of its annotations.

#include "capture/session/snip_overlay_window.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/tools/snip_tool_model.h"

#include <QPointer>

namespace tessaron {

void SnipOverlayWindow::applyWatermark(std::shared_ptr<const AnnotationWatermark> layer) {
    const EditState before = editState();
    std::erase_if(itemList(), [](const PaintItemRef &item) { return bool(item->watermark); });
    if (layer) {
        auto item = std::make_shared<PaintItem>(PaintKind::text, QColor(Qt::transparent), QPointF(0, 0), 1.5);
        item->watermark = std::move(layer);
        itemList().push_back(item);
    }
    recordEdit(before);
    showToolbar();
    update();
}

void SnipOverlayWindow::openWatermarkEditor() {
    if (!openWatermarkEditor_) return;
    commitTextEditing();
    const QImage image = selectionImage();
    if (image.isNull()) return;
    const double factor = std::min(1600.0 / std::max(image.width(), image.height()), 1.0);
    QImage preview = factor < 1 ? image.scaled(std::max(1, int(std::lround(image.width() * factor))),
                                               std::max(1, int(std::lround(image.height() * factor))),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : image;
    std::vector<PaintItemRef> others;
    WatermarkLayer initial;
    for (const PaintItemRef &item : items())
        if (item->watermark)
            initial = item->watermark; // the last one wins
        else
            others.push_back(item);
    const std::optional<QImage> rendered = renderAnnotations(preview, others, nullptr, selection_.size());
    if (!rendered) return;
    watermarkEditing_ = true;
    releaseKeyboard(); // the editor takes the keyboard while it is open
    QPointer<SnipOverlayWindow> self(this);
    openWatermarkEditor_(
        initial, *rendered, selection_.size(), this,
        [self](WatermarkLayer layer) {
            if (self && !self->completed_ && self->isVisible()) self->applyWatermark(std::move(layer));
        },
        [self] {
            if (!self) return;
            self->watermarkEditing_ = false;
            if (!self->completed_ && self->isVisible()) {
                self->activateWindow();
                self->grabKeyboard();
            }
        });
}

SnipOverlayWindow::~SnipOverlayWindow() = default;

void SnipOverlayWindow::startPrivacyReview() {
    annotations_->startPrivacyReview();
}

} // namespace tessaron
