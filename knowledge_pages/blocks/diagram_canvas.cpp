#include "knowledge_pages/blocks/diagram_canvas.h"

#include "knowledge_pages/blocks/diagram_draft_model.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"

#include <QGestureEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace DiagramZoom {

double clamped(double zoom) {
    return std::clamp(zoom, minimum, maximum);
}

double zoomedOut(double zoom) {
    return std::max(zoom / 1.25, minimum);
}

double zoomedIn(double zoom) {
    return std::min(zoom * 1.25, maximum);
}

} // namespace DiagramZoom

// The picture in its margin, centred in a frame at least as large as the viewport.
class DiagramCanvas::Picture : public QWidget {
  public:
    explicit Picture(DiagramCanvas *canvas) : QWidget(canvas), canvas_(canvas) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(canvas_->dimmed_ ? 0.4 : 1);
        const QSizeF size = canvas_->pictureSize();
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        if (!canvas_->decoded_.isNull()) p.drawImage(target, canvas_->decoded_);
    }

  private:
    DiagramCanvas *canvas_;
};

DiagramCanvas::DiagramCanvas(QWidget *parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("diagram.canvas"));
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    picture_ = new Picture(this);
    setWidget(picture_);
    grabGesture(Qt::PinchGesture);
    viewport()->grabGesture(Qt::PinchGesture);
}

void DiagramCanvas::setRendered(const MermaidImage &rendered) {
    rendered_ = rendered;
    // Data that cannot be decoded leaves an empty area of the diagram's size.
    decoded_ = QImage::fromData(rendered.png, "PNG");
    relayout();
}

void DiagramCanvas::setDimmed(bool dimmed) {
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    picture_->update();
}

void DiagramCanvas::setZoom(double zoom) {
    zoom_ = DiagramZoom::clamped(zoom);
    relayout();
}

void DiagramCanvas::setGestureScale(double scale) {
    gestureScale_ = scale;
    relayout();
}

void DiagramCanvas::endPinch() {
    const double zoom = DiagramZoom::clamped(zoom_ * gestureScale_);
    gestureScale_ = 1;
    zoom_ = zoom;
    relayout();
    emit zoomChanged(zoom_);
}

double DiagramCanvas::shownScale() const {
    return DiagramZoom::clamped(zoom_ * gestureScale_) * diagramFitScale(rendered_.size, QSizeF(viewport()->size()));
}

QSizeF DiagramCanvas::pictureSize() const {
    const double scale = shownScale();
    return {std::max(rendered_.size.width() * scale, 1.0), std::max(rendered_.size.height() * scale, 1.0)};
}

void DiagramCanvas::relayout() {
    const QSizeF size = pictureSize();
    const QSize frame(std::max(int(std::ceil(size.width() + 48)), viewport()->width()),
                      std::max(int(std::ceil(size.height() + 48)), viewport()->height()));
    picture_->resize(frame);
    picture_->update();
}

void DiagramCanvas::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

bool DiagramCanvas::event(QEvent *event) {
    if (event->type() == QEvent::Gesture) {
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled) {
                gestureScale_ = pinch->totalScaleFactor();
                endPinch();
            } else if (std::abs(pinch->totalScaleFactor() - gestureScale_) >= 0.01) {
                setGestureScale(pinch->totalScaleFactor());
            }
            return true;
        }
    }
    return QScrollArea::event(event);
}

bool DiagramCanvas::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::Gesture:
        return DiagramCanvas::event(event);
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier)) break;
        // Ctrl+scroll stands in for the trackpad's pinch: one notch is one step of 1.25.
        const double steps = wheel->angleDelta().y() / 120.0;
        if (steps == 0) return true;
        zoom_ = DiagramZoom::clamped(zoom_ * std::pow(1.25, steps));
        relayout();
        emit zoomChanged(zoom_);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) break;
        dragging_ = true;
        dragFrom_ = mouse->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        if (!dragging_) break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint now = mouse->position().toPoint();
        const QPoint moved = now - dragFrom_;
        dragFrom_ = now;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!dragging_) break;
        dragging_ = false;
        viewport()->unsetCursor();
        return true;
    default:
        break;
    }
    return QScrollArea::viewportEvent(event);
}

DiagramZoomControls::DiagramZoomControls(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    using K = KnowledgeUIKey;
    const QColor ink = palette().color(QPalette::ButtonText);
    auto make = [&](const QString &objectName, K hint) {
        auto *button = new QToolButton(this);
        button->setObjectName(objectName);
        button->setAutoRaise(true);
        button->setToolTip(L10n::knowledge(hint));
        row->addWidget(button);
        return button;
    };
    out_ = make(QStringLiteral("diagram.zoomOut"), K::diagram_zoomOut);
    out_->setIcon(symbolIcon(QStringLiteral("minus.magnifyingglass"), ink));
    out_->setAccessibleName(L10n::knowledge(K::diagram_zoomOut));
    fit_ = make(QStringLiteral("diagram.fit"), K::diagram_fitHint);
    fit_->setText(L10n::knowledge(K::shared_image_shared_video_zoom_fit));
    in_ = make(QStringLiteral("diagram.zoomIn"), K::diagram_zoomIn);
    in_->setIcon(symbolIcon(QStringLiteral("plus.magnifyingglass"), ink));
    in_->setAccessibleName(L10n::knowledge(K::diagram_zoomIn));
    connect(out_, &QToolButton::clicked, this, [this] { change(DiagramZoom::zoomedOut(zoom_)); });
    connect(fit_, &QToolButton::clicked, this, [this] { change(1); });
    connect(in_, &QToolButton::clicked, this, [this] { change(DiagramZoom::zoomedIn(zoom_)); });
}

void DiagramZoomControls::change(double zoom) {
    zoom_ = zoom;
    emit zoomChanged(zoom_);
}

} // namespace tessaron
