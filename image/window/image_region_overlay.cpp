#include "image/window/image_region_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tessaron {

ImageRegionOverlay::ImageRegionOverlay(QWidget *canvas) : QWidget(canvas) {
    setObjectName(QStringLiteral("image.regionOverlay"));
    setGeometry(canvas->rect());
    canvas->installEventFilter(this);
    refreshInput();
}

bool ImageRegionOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ImageRegionOverlay::refreshInput() {
    // Without an armed drag the canvas below gets every click.
    setAttribute(Qt::WA_TransparentForMouseEvents, !dragging_);
    setCursor(dragging_ ? Qt::CrossCursor : Qt::ArrowCursor);
    setVisible(dragging_ || crop_ || note_);
    raise();
    update();
}

void ImageRegionOverlay::setDragging(bool on) {
    dragging_ = on;
    start_.reset();
    drawn_.reset();
    refreshInput();
}

void ImageRegionOverlay::setCropFrame(const std::optional<QRectF> &crop) {
    crop_ = crop;
    refreshInput();
}

void ImageRegionOverlay::setNoteRegion(const std::optional<QRectF> &region) {
    note_ = region;
    refreshInput();
}

void ImageRegionOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const std::optional<QRectF> shown = drawn_ ? drawn_ : crop_;
    if (shown) {
        QPainterPath outside;
        outside.addRect(bounds);
        outside.addRect(*shown);
        p.fillPath(outside, QColor(0, 0, 0, 110));
        p.setPen(QPen(Qt::white, 1.5, drawn_ ? Qt::DashLine : Qt::SolidLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(shown->adjusted(0.75, 0.75, -0.75, -0.75));
    }
    if (note_) {
        const QColor accent(64, 117, 107);
        p.setPen(QPen(accent, 2));
        QColor fill = accent;
        fill.setAlphaF(0.14f);
        p.setBrush(fill);
        p.drawRoundedRect(*note_, 4, 4);
    }
}

void ImageRegionOverlay::mousePressEvent(QMouseEvent *event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    start_ = event->position();
    drawn_.reset();
}

void ImageRegionOverlay::mouseMoveEvent(QMouseEvent *event) {
    if (!start_) return;
    drawn_ = QRectF(*start_, event->position()).normalized().intersected(rect());
    update();
}

void ImageRegionOverlay::mouseReleaseEvent(QMouseEvent *event) {
    if (!start_ || event->button() != Qt::LeftButton) return;
    const QRectF r = QRectF(*start_, event->position()).normalized().intersected(rect());
    start_.reset();
    drawn_.reset();
    update();
    if (r.width() >= 4 && r.height() >= 4 && finished) finished(r);
}

} // namespace tessaron
