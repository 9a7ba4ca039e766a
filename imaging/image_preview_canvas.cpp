#include "imaging/image_preview_canvas.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {

constexpr double kMargin = 16;
constexpr double kDragThreshold = 3;
constexpr double kKeyPan = 80;
constexpr double kLinePan = 16;

double roundHalfAway(double v) {
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0;
}

// Owners answer a callback by handing in new inputs, which replaces the
// stored callback while it runs; a copy keeps it alive until it returns.
template <class F, class... Args> void call(const F &f, Args &&...args) {
    if (!f) return;
    F copy = f;
    copy(std::forward<Args>(args)...);
}

} // namespace

ImagePreviewCanvas::ImagePreviewCanvas(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(L10n::image(ImageUIKey::preview_canvasLabel));
    setAccessibleDescription(L10n::image(ImageUIKey::preview_accessibility));
    refreshCursor();
}

void ImagePreviewCanvas::apply(const ImagePreviewInputs &in) {
    image_ = in.image;
    viewport_ = in.viewport;
    measuring_ = in.measuring;
    measurement_ = in.measurement;
    measured_ = in.measured;
    if (in.rulerMode != rulerMode_ || in.rulerReset != rulerReset_) rulerLocked_ = false;
    rulerMode_ = in.rulerMode;
    rulerReset_ = in.rulerReset;
    ruler_ = in.ruler;
    retainedRulers_ = in.retainedRulers;
    rulerCommitted_ = in.rulerCommitted;
    rulerUndo_ = in.rulerUndo;
    rulerDelete_ = in.rulerDelete;
    rulerChanged_ = in.rulerChanged;
    rulerModeChanged_ = in.rulerModeChanged;
    setAccessibleName(measuring_ ? L10n::image(ImageUIKey::ruler_canvasLabel)
                                 : L10n::image(ImageUIKey::preview_canvasLabel));
    setAccessibleDescription(measuring_ ? L10n::image(ImageUIKey::ruler_accessibility)
                                        : L10n::image(ImageUIKey::preview_accessibility));
    refreshCursor();
    changed_ = in.viewportChanged;
    previous_ = in.previous;
    next_ = in.next;
    close_ = in.close;
    update();
}

void ImagePreviewCanvas::applyViewing(const QImage &image, const ImageBoardViewport &viewport,
                                      std::function<void(const ImageBoardViewport &)> changed,
                                      std::function<void()> previous, std::function<void()> next,
                                      std::function<void()> close) {
    ImagePreviewInputs in;
    in.image = image;
    in.viewport = viewport;
    in.viewportChanged = std::move(changed);
    in.rulerReset = rulerReset_;
    in.rulerMode = rulerMode_;
    in.previous = std::move(previous);
    in.next = std::move(next);
    in.close = std::move(close);
    apply(in);
}

double ImagePreviewCanvas::backingScale() const {
    const double ratio = devicePixelRatioF();
    return positiveFinite(ratio) ? ratio : 1;
}

QSizeF ImagePreviewCanvas::imagePointSize() const {
    if (image_.isNull()) return {0, 0};
    return QSizeF(image_.size()) / backingScale();
}

ImageBoardViewport::Placement ImagePreviewCanvas::placement() const {
    return viewport_.effectiveScale(imagePointSize(), QSizeF(size()));
}

QRectF ImagePreviewCanvas::imageRect() const {
    const auto place = placement();
    return QRectF(place.origin, imagePointSize() * place.scale);
}

QPointF ImagePreviewCanvas::pixelPoint(const QPointF &at) const {
    if (image_.isNull()) return {0, 0};
    const auto place = placement();
    const double scale = place.scale / std::max(backingScale(), 1.0);
    if (!positiveFinite(scale) || !std::isfinite(at.x()) || !std::isfinite(at.y())) return {0, 0};
    const auto convert = [scale](double v, double origin, double limit) {
        double p = std::clamp((v - origin) / scale, 0.0, limit);
        const double r = roundHalfAway(p);
        return std::abs(p - r) <= 1e-6 ? r : p;
    };
    return {convert(at.x(), place.origin.x(), image_.width()), convert(at.y(), place.origin.y(), image_.height())};
}

void ImagePreviewCanvas::reportViewport() {
    update();
    call(changed_, ImageBoardViewport(viewport_));
    updateHoverRuler();
}

void ImagePreviewCanvas::setViewportDirectly(const ImageBoardViewport &viewport) {
    viewport_ = viewport;
    reportViewport();
}

void ImagePreviewCanvas::setScale(double requested, const QPointF &anchor) {
    if (image_.isNull()) return;
    if (positiveFinite(requested)) {
        const auto old = placement();
        const QSizeF points = imagePointSize();
        const double fitScale = std::min({std::max(width() - 2 * kMargin, 1.0) / std::max(points.width(), 1.0),
                                          std::max(height() - 2 * kMargin, 1.0) / std::max(points.height(), 1.0), 1.0});
        const double lowest = std::min(fitScale, 0.05);
        const double n = std::max(std::min(requested, 8.0), lowest);
        viewport_ = ImageBoardViewport::scaled(n);
        const QPointF base = viewport_.effectiveScale(points, QSizeF(size())).origin;
        viewport_.offset = anchor - (anchor - old.origin) * (n / old.scale) - base;
        const QPointF clamped = viewport_.effectiveScale(points, QSizeF(size())).origin;
        viewport_.offset = clamped - base;
    }
    reportViewport();
}

void ImagePreviewCanvas::pan(const QPointF &delta) {
    if (image_.isNull()) return;
    viewport_.offset += delta;
    const QSizeF points = imagePointSize();
    const QPointF moved = viewport_.effectiveScale(points, QSizeF(size())).origin;
    ImageBoardViewport still = viewport_;
    still.offset = {};
    viewport_.offset = moved - still.effectiveScale(points, QSizeF(size())).origin;
    reportViewport();
}

void ImagePreviewCanvas::updateHoverRuler() {
    if (!measuring_ || rulerMode_ == PixelRulerMode::area || rulerLocked_ || image_.isNull() || !hoverPoint_) return;
    if (imageRect().contains(*hoverPoint_))
        ruler_ = PixelRulerReading::automaticReading(image_, rulerMode_, kTolerance, pixelPoint(*hoverPoint_));
    else
        ruler_.reset();
    call(rulerChanged_, std::optional<PixelRulerReading>(ruler_), false);
    update();
}

void ImagePreviewCanvas::updateDraggedRuler(bool constrained) {
    if (!measureStart_ || !rulerCurrentPoint_ || image_.isNull()) return;
    const QPointF e = pixelPoint(*rulerCurrentPoint_);
    const QSizeF limit(image_.width(), image_.height());
    PixelRulerReading reading;
    reading.mode = rulerMode_;
    if (rulerMode_ == PixelRulerMode::free) {
        reading.start = clampedPixelPoint(*measureStart_, limit);
        reading.end = clampedPixelPoint(e, limit);
        if (constrained) {
            const double dx = std::abs(reading.end.x() - reading.start.x());
            const double dy = std::abs(reading.end.y() - reading.start.y());
            if (dx >= dy)
                reading.end.setY(reading.start.y());
            else
                reading.end.setX(reading.start.x());
        }
    } else {
        const QRectF r = pixelAlignedRect(*measureStart_, e, limit);
        if (rulerMode_ == PixelRulerMode::vertical) {
            const double x = std::floor(measureStart_->x());
            reading.start = {x, r.top()};
            reading.end = {x, r.bottom()};
        } else {
            const double y = std::floor(measureStart_->y());
            reading.start = {r.left(), y};
            reading.end = {r.right(), y};
        }
    }
    ruler_ = reading;
    call(rulerChanged_, std::optional<PixelRulerReading>(ruler_), false);
    update();
}

void ImagePreviewCanvas::refreshCursor() {
    if (lastDrag_) return; // the closed hand stays until the pan ends
    setCursor(measuring_ ? Qt::CrossCursor : Qt::OpenHandCursor);
}

void ImagePreviewCanvas::endPan() {
    lastDrag_.reset();
    refreshCursor();
}

void ImagePreviewCanvas::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), WorkspaceTheme::current(ThemeColor::canvas));
    if (image_.isNull()) return;
    const auto place = placement();
    const QRectF r(place.origin, imagePointSize() * place.scale);
    const QRectF v = r.intersected(QRectF(rect()));
    if (v.isEmpty()) return;
    p.save();
    p.setClipRect(v);
    p.fillRect(v, QColor::fromRgbF(0.92, 0.92, 0.92));
    // The checkerboard follows the view's own 10-point grid, not the image's pixels.
    const QColor light = QColor::fromRgbF(0.82, 0.82, 0.82);
    for (double y = std::floor(v.top() / 10) * 10; y < v.bottom(); y += 10)
        for (double x = std::floor(v.left() / 10) * 10; x < v.right(); x += 10)
            if ((qint64(x / 10) + qint64(y / 10)) % 2 == 0) p.fillRect(QRectF(x, y, 10, 10), light);
    p.setRenderHint(QPainter::SmoothPixmapTransform, place.scale < 1);
    p.drawImage(r, image_, QRectF(image_.rect()));
    p.restore();
    p.setRenderHint(QPainter::Antialiasing);
    const double pixelScale = place.scale / backingScale();
    for (const PixelRulerReading &reading : retainedRulers_)
        drawMeasurementAnnotation(p, reading, std::nullopt, r.topLeft(), QSizeF(pixelScale, pixelScale),
                                  QRectF(rect()));
    if (!measuring_) return;
    if (rulerMode_ != PixelRulerMode::area && ruler_ && !rulerLocked_) {
        drawMeasurementAnnotation(p, *ruler_, std::nullopt, r.topLeft(), QSizeF(pixelScale, pixelScale),
                                  QRectF(rect()));
        return;
    }
    if (measurement_) {
        const QRectF m(r.left() + measurement_->left() * pixelScale, r.top() + measurement_->top() * pixelScale,
                       measurement_->width() * pixelScale, measurement_->height() * pixelScale);
        QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        QColor fill = accent;
        fill.setAlphaF(0.12);
        p.fillRect(m, fill);
        p.setPen(QPen(accent, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(m);
    }
}

void ImagePreviewCanvas::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    if (!measuring_) {
        lastDrag_ = at;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (image_.isNull() || !imageRect().contains(at)) return;
    if (rulerMode_ == PixelRulerMode::area) {
        measureStart_ = pixelPoint(at);
        measurement_.reset();
        call(measured_, std::nullopt);
        update();
        return;
    }
    rulerLocked_ = false;
    hoverPoint_ = at;
    updateHoverRuler();
    rulerDragPoint_ = at;
    rulerCurrentPoint_ = at;
    measureStart_ = pixelPoint(at);
    didDragRuler_ = false;
}

void ImagePreviewCanvas::dragStep(const QPointF &at, bool shift) {
    if (measuring_ && measureStart_ && !image_.isNull()) {
        if (rulerMode_ == PixelRulerMode::area) {
            measurement_ = pixelAlignedRect(*measureStart_, pixelPoint(at), QSizeF(image_.width(), image_.height()));
            call(measured_, std::optional<QRectF>(measurement_));
            update();
        } else if (rulerDragPoint_) {
            const QPointF d = at - *rulerDragPoint_;
            if (!didDragRuler_ && std::hypot(d.x(), d.y()) < kDragThreshold) return;
            didDragRuler_ = true;
            rulerCurrentPoint_ = at;
            updateDraggedRuler(shift);
        }
        return;
    }
    if (lastDrag_) pan(at - *lastDrag_);
    lastDrag_ = at;
}

void ImagePreviewCanvas::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        hoverPoint_ = event->position();
        updateHoverRuler();
        return;
    }
    dragStep(event->position(), event->modifiers() & Qt::ShiftModifier);
}

void ImagePreviewCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (measuring_ && rulerMode_ != PixelRulerMode::area && measureStart_) {
        if (!didDragRuler_) {
            hoverPoint_ = event->position();
            updateHoverRuler();
        } else {
            dragStep(event->position(), event->modifiers() & Qt::ShiftModifier);
        }
        rulerLocked_ = ruler_.has_value();
        if (ruler_) {
            const QPointF d = ruler_->end - ruler_->start;
            if (roundHalfAway(std::hypot(d.x(), d.y())) >= 1 && rulerCommitted_) rulerCommitted_(*ruler_);
        }
        call(rulerChanged_, std::optional<PixelRulerReading>(ruler_), bool(rulerLocked_));
        rulerDragPoint_.reset();
        update();
    }
    measureStart_.reset();
    rulerCurrentPoint_.reset();
    if (lastDrag_) endPan();
}

void ImagePreviewCanvas::leaveEvent(QEvent *event) {
    hoverPoint_.reset();
    if (!rulerLocked_ && ruler_) {
        ruler_.reset();
        call(rulerChanged_, std::nullopt, false);
        update();
    }
    QWidget::leaveEvent(event);
}

void ImagePreviewCanvas::hideEvent(QHideEvent *event) {
    if (lastDrag_) endPan();
    QWidget::hideEvent(event);
}

void ImagePreviewCanvas::wheelEvent(QWheelEvent *event) {
    // Ctrl+wheel stands in for the pinch that X11 mice do not send.
    if (event->modifiers() & Qt::ControlModifier) {
        const double notches = event->angleDelta().y() / 120.0;
        if (notches != 0) setScale(placement().scale * std::pow(1.25, notches), event->position());
        event->accept();
        return;
    }
    if (!event->pixelDelta().isNull())
        pan(QPointF(event->pixelDelta()));
    else
        pan(QPointF(event->angleDelta()) / 120.0 * kLinePan);
    event->accept();
}

bool ImagePreviewCanvas::event(QEvent *event) {
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            setScale(placement().scale * (1 + gesture->value()), gesture->position());
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            if (viewport_.mode == ImageBoardViewport::Mode::fit)
                setScale(1, gesture->position());
            else
                setViewportDirectly(ImageBoardViewport::fit());
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The canvas's keys win over window shortcuts while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const int k = key->key();
        bool mine = false;
        if (mods & Qt::ControlModifier)
            mine = (measuring_ && k == Qt::Key_Z) || (measuring_ && ruler_ && k == Qt::Key_C) || k == Qt::Key_0 ||
                   k == Qt::Key_1 || k == Qt::Key_Plus || k == Qt::Key_Equal || k == Qt::Key_Minus;
        else if (!(mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)))
            mine = k == Qt::Key_Escape || k == Qt::Key_Space || k == Qt::Key_Left || k == Qt::Key_Right ||
                   k == Qt::Key_Up || k == Qt::Key_Down ||
                   (measuring_ && (k == Qt::Key_Delete || k == Qt::Key_Backspace));
        if (mine) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void ImagePreviewCanvas::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Shift && !event->isAutoRepeat()) {
        if (measuring_ && rulerMode_ == PixelRulerMode::free && didDragRuler_ && measureStart_) {
            updateDraggedRuler(true);
            return;
        }
    }
    if (!handleKey(event)) QWidget::keyPressEvent(event);
}

void ImagePreviewCanvas::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Shift && !event->isAutoRepeat() && measuring_ && rulerMode_ == PixelRulerMode::free &&
        didDragRuler_ && measureStart_) {
        updateDraggedRuler(false);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ImagePreviewCanvas::switchRulerMode(PixelRulerMode mode) {
    rulerMode_ = mode;
    rulerLocked_ = false;
    ruler_.reset();
    measurement_.reset();
    call(measured_, std::nullopt);
    call(rulerModeChanged_, mode);
    if (!hoverPoint_) hoverPoint_ = mapFromGlobal(QCursor::pos()).toPointF();
    updateHoverRuler();
}

bool ImagePreviewCanvas::handleKey(QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int k = event->key();
    if (mods & Qt::ControlModifier) {
        if (k == Qt::Key_Z && measuring_) {
            ruler_.reset();
            rulerLocked_ = false;
            measureStart_.reset();
            call(rulerChanged_, std::nullopt, false);
            call(rulerUndo_, mods & Qt::ShiftModifier);
            update();
            return true;
        }
        if (k == Qt::Key_C && measuring_ && ruler_) {
            QGuiApplication::clipboard()->clear();
            QGuiApplication::clipboard()->setText(ruler_->text());
            return true;
        }
        if (k == Qt::Key_0) {
            setViewportDirectly(ImageBoardViewport::fit());
            return true;
        }
        if (k == Qt::Key_1) {
            setViewportDirectly(ImageBoardViewport::scaled(1));
            return true;
        }
        if (k == Qt::Key_Plus || k == Qt::Key_Equal || k == Qt::Key_Minus) {
            setScale(placement().scale * (k == Qt::Key_Minus ? 0.8 : 1.25), QRectF(rect()).center());
            return true;
        }
        return false;
    }
    if (mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if ((k == Qt::Key_Delete || k == Qt::Key_Backspace) && measuring_) {
        ruler_.reset();
        rulerLocked_ = false;
        measureStart_.reset();
        rulerDragPoint_.reset();
        call(rulerChanged_, std::nullopt, false);
        call(rulerDelete_);
        update();
        return true;
    }
    switch (k) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (measuring_)
            switchRulerMode(PixelRulerMode::horizontal);
        else if (k == Qt::Key_Left) {
            call(previous_);
        } else if (next_) {
            call(next_);
        }
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (measuring_)
            switchRulerMode(PixelRulerMode::vertical);
        else
            pan(QPointF(0, k == Qt::Key_Up ? kKeyPan : -kKeyPan));
        return true;
    case Qt::Key_Escape:
    case Qt::Key_Space:
        if (!measuring_) {
            call(close_);
            return true;
        }
        measurement_.reset();
        measureStart_.reset();
        call(measured_, std::nullopt);
        ruler_.reset();
        rulerLocked_ = false;
        call(rulerChanged_, std::nullopt, false);
        update();
        return true;
    default:
        return false;
    }
}

} // namespace tessaron
