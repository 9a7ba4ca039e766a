#include "image/window/image_editing_canvas.h"

#include "image/image_editor/image_editor_selection.h"
#include "image/image_editor/image_editor_model.h"
#include "image/window/image_annotation_canvas.h"
#include "image/window/image_canvas_zoom.h"

#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace tessaron {

namespace {
// The canvas widget reports its own size changes (a new piece, a crop).
class ResizeWatcher : public QObject {
  public:
    ResizeWatcher(QObject *parent, std::function<void()> resized) : QObject(parent), resized_(std::move(resized)) {}
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize) resized_();
        return false;
    }

  private:
    std::function<void()> resized_;
};
} // namespace

ImageEditingCanvas::ImageEditingCanvas(ImageEditorModel *model, QWidget *canvas, QWidget *parent)
    : QGraphicsView(parent), model_(model), canvas_(canvas) {
    setObjectName(QStringLiteral("image.canvasHost"));
    auto *scene = new QGraphicsScene(this);
    setScene(scene);
    proxy_ = scene->addWidget(canvas_);
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    QPalette under = palette();
    under.setColor(QPalette::Base, palette().color(QPalette::Window).darker(112));
    setBackgroundBrush(under.color(QPalette::Base));
    canvas_->installEventFilter(new ResizeWatcher(this, [this] { canvasResized(); }));
    canvasResized();

    connect(model_, &ImageEditorModel::zoomChanged, this, &ImageEditingCanvas::synchronize);
    connect(model_, &ImageEditorModel::fitRequested, this, &ImageEditingCanvas::synchronize);
    connect(&model_->selection(), &ImageEditorSelection::changed, this, &ImageEditingCanvas::synchronize);
}

ImageEditingCanvas::~ImageEditingCanvas() = default;

// The keys typed into the host are the canvas's (its tools, Delete, arrows,
// the editing commands), wherever the host took the focus from: a click
// beside the picture, Tab, the window coming back.
void ImageEditingCanvas::focusInEvent(QFocusEvent *event) {
    QGraphicsView::focusInEvent(event);
    // What had the focus inside (the canvas's text field) gets it back;
    // with nothing there, the canvas takes it.
    if (!scene()->focusItem()) {
        scene()->setFocusItem(proxy_, event->reason());
        canvas_->setFocus(event->reason());
    }
}

void ImageEditingCanvas::mousePressEvent(QMouseEvent *event) {
    const bool beside = itemAt(event->position().toPoint()) == nullptr;
    QGraphicsView::mousePressEvent(event);
    // A press beside the picture leaves the keyboard with the canvas too
    // (one on it is the canvas's own: it may open a text field there).
    if (beside) {
        // As a click beside the text on the picture does, it ends the typing there.
        if (auto *annotations = qobject_cast<ImageAnnotationCanvas *>(canvas_)) annotations->commitTextEditing();
        setFocus(Qt::MouseFocusReason);
        scene()->setFocusItem(proxy_, Qt::MouseFocusReason);
        canvas_->setFocus(Qt::MouseFocusReason);
    }
}

double ImageEditingCanvas::magnification() const {
    return transform().m11();
}

void ImageEditingCanvas::canvasResized() {
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(canvas_->size())));
}

void ImageEditingCanvas::synchronize() {
    // A hidden host has no viewport to fit into; it catches up when shown.
    if (!isVisible()) return;
    const std::optional<QUuid> selected = model_->selection().selectedID().isNull()
                                              ? std::nullopt
                                              : std::optional<QUuid>(model_->selection().selectedID());
    if (fit_ == model_->fitRequest() && selected_ == selected) {
        if (std::abs(lastZoom_ - model_->zoom()) > ImageCanvasZoom::tolerance) {
            applyMagnification(model_->zoom());
            lastZoom_ = model_->zoom();
        }
        return;
    }
    fit_ = model_->fitRequest();
    selected_ = selected;
    if (fitPending_) return;
    fitPending_ = true;
    // After the current layout pass, so the viewport has its final size.
    QPointer<ImageEditingCanvas> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->fitPending_ = false;
        self->fit();
    });
}

void ImageEditingCanvas::fit() {
    // The view's whole area: the scroll bars of the old zoom go once the picture fits.
    const double scale =
        ImageCanvasZoom::fitScale(QSizeF(maximumViewportSize()), model_->selection().selectedPiece().logicalSize);
    applyMagnification(scale);
    lastZoom_ = scale;
    model_->setZoom(scale);
    centerOn(sceneRect().center());
}

void ImageEditingCanvas::applyMagnification(double zoom) {
    const double z = ImageCanvasZoom::clamped(zoom);
    setTransform(QTransform::fromScale(z, z));
}

QPoint ImageEditingCanvas::globalPoint(const QPointF &canvasPoint) const {
    return viewport()->mapToGlobal(mapFromScene(proxy_->mapToScene(canvasPoint)));
}

void ImageEditingCanvas::reveal(const QRectF &rect, double minimumZoom) {
    if (magnification() < minimumZoom) {
        applyMagnification(minimumZoom);
        lastZoom_ = magnification();
        model_->setZoom(lastZoom_);
    }
    ensureVisible(rect, 0, 0);
}

void ImageEditingCanvas::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier)) return QGraphicsView::wheelEvent(event);
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    event->accept();
    if (delta == 0) return;
    const double z = ImageCanvasZoom::wheeled(magnification(), delta);
    // The point under the pointer stays where it is.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    applyMagnification(z);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    // The zoom ends with the model and the view agreeing, so nothing is re-applied.
    lastZoom_ = magnification();
    model_->setZoom(lastZoom_);
}

void ImageEditingCanvas::hideEvent(QHideEvent *event) {
    QGraphicsView::hideEvent(event);
    // Shown again, the host starts afresh and fits.
    fit_ = -1;
}

void ImageEditingCanvas::showEvent(QShowEvent *event) {
    QGraphicsView::showEvent(event);
    synchronize();
}

} // namespace tessaron
