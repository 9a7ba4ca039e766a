#include "capture/session/snip_overlay_window.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "capture/tools/snip_tool_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace tessaron {

namespace {
constexpr qreal kMinimumSide = 2; // a click is not a selection
const QColor kDim(0, 0, 0, 110);
const QColor kAccent(0x0a, 0x84, 0xff);
constexpr int kToolbarGap = 8;

// Shapes drawn by a drag from corner to corner; the others follow the pointer.
bool isTwoPointShape(PaintKind kind) {
    return kind == PaintKind::rect || kind == PaintKind::ellipse || kind == PaintKind::line ||
           kind == PaintKind::arrow || kind == PaintKind::spotlight || kind == PaintKind::mosaic ||
           kind == PaintKind::blur || kind == PaintKind::cover;
}
// Toolbar actions whose targets this build does not have yet: shown
// disabled rather than doing nothing.
const char *const kUnavailableActions[] = {"snip.pin",       "snip.save",    "snip.ocr",           "snip.card",
                                           "snip.watermark", "snip.editor",  "snip.ask",           "snip.scrolling",
                                           "snip.recording", "snip.collect", "snip.createDocument"};

bool isStroke(PaintKind kind) {
    return kind == PaintKind::pencil || kind == PaintKind::highlighter;
}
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
    model_ = new SnipToolModel(this);
    SnipToolbarCallbacks callbacks;
    callbacks.finish = [this](SnipFinishAction action) {
        if (action == SnipFinishAction::cancel)
            emit cancelRequested();
        else if (action == SnipFinishAction::copy && !selection_.isEmpty())
            emit copyRequested(this);
    };
    callbacks.extra = [](const SnipExtraAction &) {};
    callbacks.changed = [this](const SnipChange &change) { onToolbarChange(change); };
    toolbar_ = new SnipToolbarView(model_, SnipToolbarOptions{}, std::move(callbacks), nullptr, this);
    toolbar_->hide();
    // The toolbar rebuilds on the next turn after a model change; disable after it.
    connect(model_, &SnipToolModel::changed, this,
            [this] { QTimer::singleShot(0, this, [this] { disableUnavailableActions(); }); });
}

void SnipOverlayWindow::disableUnavailableActions() {
    if (!toolbar_) return;
    for (const char *id : kUnavailableActions)
        for (QWidget *control : toolbar_->findChildren<QWidget *>(QString::fromLatin1(id))) control->setEnabled(false);
}

EditState SnipOverlayWindow::editState() const {
    return EditState::capture(selection_, items_, 1);
}

void SnipOverlayWindow::restore(const EditState &state) {
    items_ = state.rebuildItems();
    selection_ = state.selection;
    model_->setCanUndo(history_.canUndo());
    model_->setCanRedo(history_.canRedo());
    placeToolbar();
    update();
}

void SnipOverlayWindow::onToolbarChange(const SnipChange &change) {
    if (const auto *kind = std::get_if<PaintKind>(&change)) {
        model_->selectGroup(*kind);
    } else if (const auto *color = std::get_if<QColor>(&change)) {
        model_->setColor(*color);
    } else if (const auto *width = std::get_if<double>(&change)) {
        model_->setLineWidth(*width);
    } else if (SnipChanges::isText(change, SnipChanges::undo)) {
        if (auto state = history_.undo(editState())) restore(*state);
    } else if (SnipChanges::isText(change, SnipChanges::redo)) {
        if (auto state = history_.redo(editState())) restore(*state);
    } else if (SnipChanges::isText(change, SnipChanges::clear)) {
        const EditState before = editState();
        items_.clear();
        history_.record(before, editState());
        restore(editState());
    }
}

void SnipOverlayWindow::placeToolbar() {
    if (!toolbar_) return;
    if (selection_.isEmpty()) {
        toolbar_->hide();
        return;
    }
    toolbar_->rebuild();
    disableUnavailableActions();
    toolbar_->adjustSize();
    const QSize size = toolbar_->sizeHint();
    const QRect sel = selection_.toAlignedRect();
    int x = sel.right() - size.width() + 1;
    int y = sel.bottom() + kToolbarGap;
    if (y + size.height() > height()) y = sel.top() - kToolbarGap - size.height(); // above instead
    if (y < 0) y = sel.bottom() - size.height() - kToolbarGap;                     // inside, at the bottom
    x = std::clamp(x, 0, std::max(0, width() - size.width()));
    y = std::clamp(y, 0, std::max(0, height() - size.height()));
    toolbar_->setGeometry(QRect(QPoint(x, y), size));
    toolbar_->show();
    toolbar_->raise();
}

void SnipOverlayWindow::updateHover(const QPointF &position) {
    QRect hovered;
    if (selection_.isEmpty() && !dragging_) {
        const QPoint global = frozen_.geometry.topLeft() + position.toPoint();
        if (const WindowCandidate *candidate = WindowCandidate::topmost(global, candidates_))
            hovered = candidate->rect.translated(-frozen_.geometry.topLeft()).intersected(rect());
    }
    if (hovered == hovered_) return;
    hovered_ = hovered;
    update();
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
    if (selection_.isEmpty()) items_.clear();
    if (!dragging_)
        placeToolbar();
    else if (toolbar_)
        toolbar_->hide();
    update();
}

QImage SnipOverlayWindow::selectedImage() const {
    if (selection_.isEmpty()) return {};
    const QRect pixels = selectionPixels(selection_, frozen_.scale, frozen_.image.size());
    if (pixels.isEmpty()) return {};
    QImage image = frozen_.image.copy(pixels);
    image.setDevicePixelRatio(frozen_.scale);
    if (items_.empty()) return image;
    std::optional<QImage> rendered = renderAnnotations(image, items_, nullptr, selection_.size());
    return rendered ? *rendered : image;
}

void SnipOverlayWindow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawImage(rect(), frozen_.image);
    if (selection_.isEmpty()) {
        p.fillRect(rect(), kDim);
        if (!hovered_.isEmpty()) {
            p.drawImage(QRectF(hovered_), frozen_.image,
                        QRectF(selectionPixels(hovered_, frozen_.scale, frozen_.image.size())));
            QPen pen(kAccent, 2);
            pen.setCosmetic(true);
            p.setPen(pen);
            p.drawRect(QRectF(hovered_).adjusted(1, 1, -1, -1));
        }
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

    if (!items_.empty()) {
        p.save();
        p.setClipRect(selection_);
        p.translate(selection_.topLeft());
        AnnotationCanvas canvas;
        canvas.size = selection_.size();
        drawSpotlight(p, items_, canvas.size);
        for (const PaintItemRef &item : items_) drawPaintItem(p, *item, canvas);
        p.restore();
    }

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
    const PaintKind kind = model_->kind();
    if (!selection_.isEmpty() && selection_.contains(event->position()) && (isTwoPointShape(kind) || isStroke(kind))) {
        beforeDrawing_ = editState();
        const QPointF at = event->position() - selection_.topLeft();
        drawing_ = std::make_shared<PaintItem>(kind, model_->color(), at, model_->lineWidth());
        drawing_->cornerRadius = model_->cornerRadius();
        drawing_->arrowStyle = model_->arrowStyle();
        drawing_->points.push_back(at);
        items_.push_back(drawing_);
        update();
        return;
    }
    dragging_ = true;
    anchor_ = event->position();
    pointer_ = anchor_;
    emit selectionStarted(this);
    setSelection({});
}

void SnipOverlayWindow::mouseMoveEvent(QMouseEvent *event) {
    pointer_ = event->position();
    if (drawing_) {
        const QPointF at = event->position() - selection_.topLeft();
        if (isStroke(drawing_->kind()))
            drawing_->points.push_back(at);
        else
            drawing_->points.back() = at;
        update();
        return;
    }
    if (!dragging_) {
        updateHover(pointer_);
        return;
    }
    setSelection(QRectF(anchor_, pointer_));
}

void SnipOverlayWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && drawing_) {
        const QRectF extent = drawing_->pointsRect();
        if (!isStroke(drawing_->kind()) && extent.width() < kMinimumSide && extent.height() < kMinimumSide)
            items_.pop_back(); // a click draws nothing
        drawing_.reset();
        history_.record(beforeDrawing_, editState());
        model_->setCanUndo(history_.canUndo());
        model_->setCanRedo(history_.canRedo());
        update();
        return;
    }
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    const QRectF dragged = QRectF(anchor_, event->position()).normalized();
    if (dragged.width() < kMinimumSide || dragged.height() < kMinimumSide) {
        // A click takes the whole window under it.
        const QRect window = hovered_;
        hovered_ = {};
        setSelection(QRectF(window));
    } else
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
    case Qt::Key_Z:
        if (event->modifiers() & Qt::ControlModifier)
            onToolbarChange((event->modifiers() & Qt::ShiftModifier) ? SnipChange(SnipChanges::redo)
                                                                     : SnipChange(SnipChanges::undo));
        return;
    case Qt::Key_C:
        if ((event->modifiers() & Qt::ControlModifier) && !selection_.isEmpty()) emit copyRequested(this);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace tessaron
