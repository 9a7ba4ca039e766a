// The overlay as the image editor's annotation canvas: one picture, the
// whole of it selected, edits reported to the editor.

#include "capture/session/snip_overlay_window.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/tools/snip_tool_model.h"
#include "capture/toolbar/snip_toolbar_view.h"

#include <QPainter>

namespace tessaron {

void SnipOverlayWindow::setEmbeddedHooks(EmbeddedHooks hooks) {
    embedded_ = true;
    embeddedHooks_ = std::move(hooks);
    setCursor(Qt::ArrowCursor);
    if (toolbar_) toolbar_->hide();
}

void SnipOverlayWindow::beginEmbeddedEditing(const QImage &image, const std::vector<PaintSnapshot> &snapshots,
                                             const QSizeF &size) {
    embedded_ = true;
    cancelTextEditing();
    endMeasuring(false);
    const QSize points(qMax(1, qRound(size.width())), qMax(1, qRound(size.height())));
    frozen_.image = image;
    frozen_.geometry = QRect(QPoint(0, 0), points);
    frozen_.scale = image.width() / std::max(1.0, size.width());
    frozen_.image.setDevicePixelRatio(frozen_.scale);
    frozen_.screen = nullptr;
    capturedWindow_.reset();
    resize(points);
    lockedPixel_.reset();
    inspectedPoint_.reset();
    hoverWindow_.reset();
    selection_ = QRectF(QPointF(0, 0), size);
    phase_ = Phase::edit;
    dragMode_ = DragMode::none;
    items_.clear();
    QStringList labels;
    for (const PaintSnapshot &snapshot : snapshots) {
        items_.push_back(std::make_shared<PaintItem>(snapshot));
        if (snapshot.kind == PaintKind::number) labels << snapshot.text;
    }
    model_->setItems(items_);
    model_->nextNumber = nextAnnotationNumber(labels);
    history_ = {};
    editStart_.reset();
    clearItemSelection();
    baseCache_.reset();
    emphasis_ = QImage();
    emphasisItems_.clear();
    update();
}

void SnipOverlayWindow::paintEmbedded(QPainter &p) {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    p.fillRect(bounds, palette().window());
    if (!frozen_.image.isNull()) p.drawImage(selection_, frozen_.image);
    if (!items_.empty()) drawAnnotations(p);
    if (!model_->hint().isEmpty())
        drawLabel(p, model_->hint(), QRectF(cursor_.x(), std::max(cursor_.y() - 34, 0.0), 1, 1));
}

} // namespace tessaron
