#include "image/window/image_annotation_canvas.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/tools/snip_tool_model.h"
#include "shortcuts/shortcut_store.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tessaron {

namespace {
constexpr int kDelete = 51, kForwardDelete = 117, kLeft = 123, kUp = 126;
} // namespace

ImageAnnotationCanvas::ImageAnnotationCanvas(PrivacyBandReader readPrivacyBands, const ShortcutStore &shortcuts,
                                             QWidget *parent)
    : QWidget(parent), shortcuts_(shortcuts) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    tools_ = new SnipToolModel(this);
    annotations_ = new AnnotationEditor(this, tools_, *this, std::move(readPrivacyBands));
}

ImageAnnotationCanvas::~ImageAnnotationCanvas() = default;

void ImageAnnotationCanvas::beginEditing(const QImage &image, const std::vector<PaintSnapshot> &snapshots,
                                         const QSizeF &size) {
    cancelTextEditing();
    annotations_->endGesture();
    editStart_.reset();
    image_ = image;
    image_.setDevicePixelRatio(image.width() / std::max(1.0, size.width()));
    size_ = size;
    resize(QSize(qMax(1, qRound(size.width())), qMax(1, qRound(size.height()))));
    std::vector<PaintItemRef> &items = annotations_->items();
    items.clear();
    QStringList labels;
    for (const PaintSnapshot &snapshot : snapshots) {
        items.push_back(std::make_shared<PaintItem>(snapshot));
        if (snapshot.kind == PaintKind::number) labels << snapshot.text;
    }
    tools_->setItems(items);
    tools_->nextNumber = nextAnnotationNumber(labels);
    annotations_->reset();
    update();
}

std::optional<QColor> ImageAnnotationCanvas::annotationColorAt(const QPointF &at) const {
    if (image_.isNull() || size_.isEmpty()) return std::nullopt;
    const QPoint pixel(int(at.x() * image_.width() / size_.width()), int(at.y() * image_.height() / size_.height()));
    if (!image_.rect().contains(pixel)) return std::nullopt;
    return image_.pixelColor(pixel);
}

EditState ImageAnnotationCanvas::annotationState() const {
    return EditState::capture(annotationArea(), annotations_->items(), tools_->nextNumber);
}

void ImageAnnotationCanvas::recordAnnotationEdit(const EditState &before) {
    // The editor keeps the history: a change is reported, not recorded.
    if (before == annotationState()) return;
    tools_->setItems(annotations_->items());
    std::vector<PaintSnapshot> snapshots;
    for (const PaintItemRef &item : annotations_->items()) snapshots.emplace_back(*item);
    emit annotationsChanged(snapshots);
}

void ImageAnnotationCanvas::perform(const SnipChange &change) {
    if (annotations_->perform(change)) return;
    commitTextEditing();
    emit commandRequested(SnipChanges::isText(change, SnipChanges::redo) ? QStringLiteral("redo")
                                                                         : QStringLiteral("undo"));
}

void ImageAnnotationCanvas::commitTextEditing() {
    annotations_->commitTextEditing();
}

void ImageAnnotationCanvas::cancelTextEditing() {
    annotations_->cancelTextEditing();
}

void ImageAnnotationCanvas::startPrivacyReview() {
    annotations_->startPrivacyReview();
}

void ImageAnnotationCanvas::cancel() {
    cancelTextEditing();
    annotations_->endGesture();
    editStart_.reset();
    annotations_->clearItemSelection();
    tools_->select(PaintKind::none);
    emit commandRequested(QStringLiteral("cancel"));
    update();
}

// --- Pointer ---

void ImageAnnotationCanvas::press(QMouseEvent *event, int clickCount) {
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::MetaModifier)))
        return cancel();
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    if (textEditor()) {
        // A press beside an open text editor only closes it.
        commitTextEditing();
        update();
        return;
    }
    const QPointF at = event->position();
    cursor_ = at;
    if (!annotationArea().contains(at) && !annotations_->onHandle(at)) return;
    editStart_ = annotationState();
    // The picture is the whole area: it neither moves nor resizes.
    if (!annotations_->pressHandle(at) && !annotations_->pressInside(at, clickCount))
        annotations_->clearItemSelection();
    update();
}

void ImageAnnotationCanvas::mousePressEvent(QMouseEvent *event) {
    press(event, 1);
}

void ImageAnnotationCanvas::mouseDoubleClickEvent(QMouseEvent *event) {
    press(event, 2);
}

void ImageAnnotationCanvas::mouseMoveEvent(QMouseEvent *event) {
    cursor_ = event->position();
    if (annotations_->gesture() != AnnotationEditor::Gesture::none)
        annotations_->drag(cursor_, event->modifiers());
    else
        updateCursor(cursor_);
    if (!tools_->hint().isEmpty()) update();
}

void ImageAnnotationCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    annotations_->release();
    annotations_->endGesture();
    if (editStart_) recordAnnotationEdit(*editStart_);
    editStart_.reset();
    updateCursor(event->position());
    update();
}

void ImageAnnotationCanvas::updateCursor(const QPointF &at) {
    const std::optional<Qt::CursorShape> over = annotations_->cursorAt(at);
    setCursor(over ? *over : annotations_->toolCursor());
}

// --- Keyboard ---

bool ImageAnnotationCanvas::handleCommandKey(const QKeyEvent &event) {
    const bool command = event.modifiers() & Qt::ControlModifier;
    if (command) {
        const QString letter = event.key() == Qt::Key_Z   ? QStringLiteral("z")
                               : event.key() == Qt::Key_S ? QStringLiteral("s")
                               : event.key() == Qt::Key_C ? QStringLiteral("c")
                               : event.key() == Qt::Key_V ? QStringLiteral("v")
                                                          : QString();
        if (letter.isEmpty()) return false;
        commitTextEditing();
        if (letter == QLatin1String("z"))
            emit commandRequested((event.modifiers() & Qt::ShiftModifier) ? QStringLiteral("redo")
                                                                          : QStringLiteral("undo"));
        else
            emit commandRequested(letter == QLatin1String("s")   ? QStringLiteral("save")
                                  : letter == QLatin1String("c") ? QStringLiteral("copy")
                                                                 : QStringLiteral("paste"));
        return true;
    }
    if (event.key() == Qt::Key_Escape) {
        cancel();
        return true;
    }
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        commitTextEditing();
        return true;
    }
    return false;
}

void ImageAnnotationCanvas::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Shift && annotations_->modifiersChanged(event->modifiers() | Qt::ShiftModifier)) return;
    if (annotations_->handleEditingKey(*event)) return;
    if (handleCommandKey(*event)) return;
    if (shortcuts_.action(event, ShortcutScope::capture) == AppShortcut::textTool) {
        tools_->setKind(PaintKind::text);
        tools_->toolDidChange();
        return;
    }
    const std::optional<quint16> key = annotationKeyCode(event);
    const int code = key ? *key : -1;
    if (annotations_->handleItemKey(code, *event, annotationState())) return;
    // Keys the canvas has no use for go on to the window (its shortcuts).
    const bool editingKey = (code >= kLeft && code <= kUp) || code == kDelete || code == kForwardDelete;
    if (!editingKey) QWidget::keyPressEvent(event);
}

void ImageAnnotationCanvas::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Shift && annotations_->modifiersChanged(event->modifiers() & ~Qt::ShiftModifier))
        return;
    QWidget::keyReleaseEvent(event);
}

// --- Drawing ---

void ImageAnnotationCanvas::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF area = annotationArea();
    p.fillRect(rect(), palette().window());
    if (!image_.isNull()) p.drawImage(area, image_);
    annotations_->draw(p);
    if (!tools_->hint().isEmpty())
        drawCanvasLabel(p, tools_->hint(), QRectF(cursor_.x(), std::max(cursor_.y() - 34, 0.0), 1, 1));
}

} // namespace tessaron
