#include "capture/session/snip_overlay_window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace tessaron {

namespace {
constexpr qreal kMinimumSide = 2; // a click is not a selection
const QColor kDim(0, 0, 0, 110);
const QColor kAccent(0x0a, 0x84, 0xff);
} // namespace

SnipOverlayWindow::SnipOverlayWindow(FrozenScreen frozen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      frozen_(std::move(frozen)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Tessaron capture"));
    if (frozen_.screen) setScreen(frozen_.screen);
    setGeometry(frozen_.geometry);
}

void SnipOverlayWindow::present() {
    setGeometry(frozen_.geometry);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    // The window manager does not manage this window, so it hands out no focus.
    grabKeyboard();
}

void SnipOverlayWindow::setSelection(const QRectF &selection) {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    selection_ = selection.normalized().intersected(bounds);
    update();
}

QImage SnipOverlayWindow::selectedImage() const {
    if (selection_.isEmpty()) return {};
    const QRect pixels = selectionPixels(selection_, frozen_.scale, frozen_.image.size());
    if (pixels.isEmpty()) return {};
    QImage image = frozen_.image.copy(pixels);
    image.setDevicePixelRatio(frozen_.scale);
    return image;
}

void SnipOverlayWindow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawImage(rect(), frozen_.image);
    if (selection_.isEmpty()) {
        p.fillRect(rect(), kDim);
        return;
    }
    QRegion outside(rect());
    outside -= selection_.toAlignedRect();
    p.setClipRegion(outside);
    p.fillRect(rect(), kDim);
    p.setClipping(false);
    QPen pen(kAccent, 1.5);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(selection_.adjusted(0.5, 0.5, -0.5, -0.5));

    const QRect pixels = selectionPixels(selection_, frozen_.scale, frozen_.image.size());
    const QString label = QStringLiteral("%1 × %2").arg(pixels.width()).arg(pixels.height());
    QFont font = p.font();
    font.setPointSizeF(11);
    p.setFont(font);
    const QFontMetrics metrics(font);
    QRectF box(0, 0, metrics.horizontalAdvance(label) + 12, metrics.height() + 6);
    box.moveBottomLeft(selection_.topLeft() - QPointF(0, 4));
    if (box.top() < 0) box.moveTopLeft(selection_.topLeft() + QPointF(4, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.setRenderHint(QPainter::Antialiasing);
    p.drawRoundedRect(box, 4, 4);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, label);
}

void SnipOverlayWindow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier))) {
        emit cancelRequested();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    anchor_ = event->position();
    pointer_ = anchor_;
    emit selectionStarted(this);
    setSelection({});
}

void SnipOverlayWindow::mouseMoveEvent(QMouseEvent *event) {
    pointer_ = event->position();
    if (!dragging_) return;
    setSelection(QRectF(anchor_, pointer_));
}

void SnipOverlayWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    const QRectF dragged = QRectF(anchor_, event->position()).normalized();
    if (dragged.width() < kMinimumSide || dragged.height() < kMinimumSide)
        setSelection({});
    else
        setSelection(dragged);
}

void SnipOverlayWindow::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        emit cancelRequested();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!selection_.isEmpty()) emit copyRequested(this);
        return;
    case Qt::Key_C:
        if ((event->modifiers() & Qt::ControlModifier) && !selection_.isEmpty()) emit copyRequested(this);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace tessaron
