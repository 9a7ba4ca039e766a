#include "capture/annotations/annotation_editor.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/annotation_text_view.h"
#include "capture/privacy/privacy_review.h"
#include "capture/session/overlay_geometry.h"
#include "capture/tools/snip_tool_model.h"
#include "core/continuation.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_work.h"
#include "platform/key_layout.h"
#include "imaging/effect_images.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaron {

namespace {
const QColor kBlue(0x00, 0x7a, 0xff);

constexpr double kHandleTolerance = 9;

bool isTextLike(PaintKind k) {
    return k == PaintKind::text || k == PaintKind::number || k == PaintKind::sticker || k == PaintKind::magnifier ||
           k == PaintKind::spotlight;
}
bool isEffect(PaintKind k) {
    return k == PaintKind::mosaic || k == PaintKind::blur;
}
bool isShape(PaintKind k) {
    return k == PaintKind::cover || k == PaintKind::rect || k == PaintKind::ellipse;
}
bool isTwoPoint(PaintKind k) {
    return isShape(k) || k == PaintKind::line || k == PaintKind::arrow || k == PaintKind::magnifier ||
           k == PaintKind::spotlight;
}
QRectF spanned(const QPointF &a, const QPointF &b) {
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}
double distance(const QPointF &a, const QPointF &b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}
QPointF textHandlePoint(const QRectF &r, TextResizeHandle handle) {
    switch (handle) {
    case TextResizeHandle::topLeft:
        return r.topLeft();
    case TextResizeHandle::topRight:
        return r.topRight();
    case TextResizeHandle::bottomLeft:
        return r.bottomLeft();
    case TextResizeHandle::bottomRight:
        return r.bottomRight();
    case TextResizeHandle::left:
        return QPointF(r.left(), r.center().y());
    case TextResizeHandle::right:
        return QPointF(r.right(), r.center().y());
    }
    return r.topLeft();
}
// Where the handles of a text-like item sit (sticker corners turned with it).
std::vector<std::pair<TextResizeHandle, QPointF>> textHandles(const PaintItem &item) {
    const QRectF frame = item.contentRect();
    std::vector<std::pair<TextResizeHandle, QPointF>> handles;
    for (TextResizeHandle h : item.resizeHandles()) {
        QPointF p = textHandlePoint(frame, h);
        if (item.kind() == PaintKind::sticker) p = item.stickerTransform().map(p);
        handles.emplace_back(h, p);
    }
    return handles;
}

struct PrivacyScanOutcome {
    std::vector<PrivacyRegion> regions;
    bool failed = false;
    bool cancelled = false;
};
} // namespace

namespace {
std::optional<quint16> storedKeyOfSymbol(int key) {
    switch (key) {
    case Qt::Key_A:
        return keyA;
    case Qt::Key_S:
        return keyS;
    case Qt::Key_Z:
        return keyZ;
    case Qt::Key_C:
        return keyC;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return keyReturn;
    case Qt::Key_Comma:
        return keyComma;
    case Qt::Key_Period:
        return keyPeriod;
    case Qt::Key_Space:
        return keySpace;
    case Qt::Key_Backspace:
        return keyDelete;
    case Qt::Key_Escape:
        return keyEscape;
    case Qt::Key_Delete:
        return keyForwardDelete;
    case Qt::Key_Left:
        return keyLeft;
    case Qt::Key_Right:
        return keyRight;
    case Qt::Key_Down:
        return keyDown;
    case Qt::Key_Up:
        return keyUp;
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<quint16> annotationKeyCode(const QKeyEvent *event) {
    // The symbol the keymap in use gives comes first: a virtual or on-screen
    // keyboard brings a keymap of its own, in which a key's place says
    // nothing (its first key may sit where Escape sits on a real one).
    const int key = event->key();
    if (const std::optional<quint16> code = storedKeyOfSymbol(key)) return code;
    // A letter of another script (a Cyrillic or Greek layout) is known by
    // its place, as on the layout the stored codes name: Ctrl and the key
    // of "a" selects everything there too. Latin text, digits, modifiers and
    // other named keys are what their symbols say: none of ours.
    const bool otherScript = key > 0x7e && key < Qt::Key_Escape;
    if (otherScript && event->nativeScanCode() != 0) return platform::macKeyCodeForX11KeyCode(event->nativeScanCode());
    return std::nullopt;
}

void drawCanvasLabel(QPainter &p, const QString &text, const QRectF &above) {
    QFont font = p.font();
    font.setPointSizeF(12);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text), h = metrics.height();
    const double x = above.left(), y = above.top() - h - 6;
    p.fillRect(QRectF(x - 3, y - 2, w + 8, h + 6), QColor(0, 0, 0, 178));
    p.setPen(Qt::white);
    p.drawText(QRectF(x, y, w + 2, h), Qt::AlignLeft | Qt::AlignVCenter, text);
}

AnnotationEditor::AnnotationEditor(QWidget *view, SnipToolModel *tools, AnnotationHost &host,
                                   PrivacyBandReader readPrivacyBands)
    : QObject(view), view_(view), tools_(tools), host_(host), readPrivacyBands_(std::move(readPrivacyBands)) {}

AnnotationEditor::~AnnotationEditor() {
    if (privacyScanCancel_) privacyScanCancel_->store(true);
}

bool AnnotationEditor::contains(const PaintItemRef &item) const {
    return item && std::find(items_.begin(), items_.end(), item) != items_.end();
}

void AnnotationEditor::clearItemSelection() {
    selectedObject_.reset();
    selectedText_.reset();
    selectedEffect_.reset();
}

void AnnotationEditor::reset() {
    clearItemSelection();
    endGesture();
    effectEditStart_.reset();
    baseCache_.reset();
    emphasis_ = QImage();
    emphasisItems_.clear();
    // A new picture: its effect images may reuse the old ones' address.
    layerKey_ = {};
    allLayer_ = belowLayer_ = aboveLayer_ = {};
    lastDrawn_.clear();
    liveIndex_.reset();
}

// --- The tool context ---

std::optional<QColor> AnnotationEditor::colorAt(const QPointF &local) const {
    return host_.annotationColorAt(local + host_.annotationArea().topLeft());
}

void AnnotationEditor::pick(const PaintItemRef &object, const PaintItemRef &text, const PaintItemRef &effect) {
    selectedObject_ = object;
    selectedText_ = text;
    selectedEffect_ = effect;
}

void AnnotationEditor::dragItem(const PaintItemRef &item, const QPointF &local) {
    gesture_ = Gesture::dragItem;
    draggingItem_ = item;
    dragStart_ = local + host_.annotationArea().topLeft();
}

void AnnotationEditor::beginText(PaintKind kind, const QPointF &local) {
    beginTextEditing(kind, QString(), nullptr, local + host_.annotationArea().topLeft());
}

// --- Queries ---

PaintItemRef AnnotationEditor::selectedShape() const {
    if (textEditor_ || !selectedObject_ || !isShape(selectedObject_->kind())) return nullptr;
    if (selectedObject_->points.size() < 2 || !contains(selectedObject_)) return nullptr;
    return selectedObject_;
}

PaintItemRef AnnotationEditor::selectedLine() const {
    if (textEditor_ || !selectedObject_) return nullptr;
    const PaintKind k = selectedObject_->kind();
    if ((k != PaintKind::line && k != PaintKind::arrow) || selectedObject_->points.size() < 2) return nullptr;
    return contains(selectedObject_) ? selectedObject_ : nullptr;
}

std::optional<SelectionEdge> AnnotationEditor::shapeHandle(const QPointF &at) const {
    const PaintItemRef shape = selectedShape();
    if (!shape) return std::nullopt;
    const QRectF area = host_.annotationArea();
    const QPointF p = local(at);
    const QRectF frame = spanned(shape->points[0], shape->points[1]);
    SelectionEdge best = SelectionEdge::tl;
    double bestDistance = distance(overlay::handlePoint(frame, best), p);
    for (SelectionEdge edge : SelectionEdges::allCases()) {
        const double d = distance(overlay::handlePoint(frame, edge), p);
        if (d < bestDistance) {
            best = edge;
            bestDistance = d;
        }
    }
    const QPointF view = area.topLeft() + overlay::handlePoint(frame, best);
    if (!area.adjusted(-1, -1, 1, 1).contains(view) || bestDistance > kHandleTolerance) return std::nullopt;
    return best;
}

std::optional<int> AnnotationEditor::lineEndpoint(const QPointF &at) const {
    const PaintItemRef line = selectedLine();
    if (!line) return std::nullopt;
    const QPointF p = local(at);
    const int index = distance(p, line->points[0]) > distance(p, line->points[1]) ? 1 : 0;
    if (distance(p, line->points[index]) > kHandleTolerance) return std::nullopt;
    return index;
}

QPointF AnnotationEditor::rotationHandlePoint(const PaintItem &sticker) const {
    const QRectF square(sticker.points.front(), QSizeF(sticker.stickerSize, sticker.stickerSize));
    return sticker.stickerTransform().map(QPointF(square.center().x(), square.top() - 22));
}

bool AnnotationEditor::isOnRotationHandle(const QPointF &at) const {
    if (textEditor_ || !selectedText_ || selectedText_->kind() != PaintKind::sticker || !contains(selectedText_))
        return false;
    return distance(at, host_.annotationArea().topLeft() + rotationHandlePoint(*selectedText_)) <= kHandleTolerance;
}

std::optional<TextResizeHandle> AnnotationEditor::textResizeHandle(const QPointF &at) const {
    if (textEditor_ || !selectedText_ || !isTextLike(selectedText_->kind()) || !contains(selectedText_))
        return std::nullopt;
    const QPointF p = local(at);
    for (const auto &[handle, point] : textHandles(*selectedText_))
        if (std::abs(point.x() - p.x()) <= 7 && std::abs(point.y() - p.y()) <= 7) return handle;
    return std::nullopt;
}

bool AnnotationEditor::onHandle(const QPointF &at) const {
    return isOnRotationHandle(at) || lineEndpoint(at) || textResizeHandle(at) || shapeHandle(at);
}

bool AnnotationEditor::itemHit(const PaintItem &item, const QPointF &p) const {
    const PaintKind k = item.kind();
    const PaintKind tool = tools_->kind();
    if (!isTwoPoint(k) && !isTextLike(k) && tool != PaintKind::none) return false;
    if (tool == PaintKind::cover || isEffect(tool)) return false;
    const QRectF b = item.bounds();
    if (!(b.width() > 8 || b.height() > 8 || k == PaintKind::text || k == PaintKind::number)) return false;
    return item.hitTest(p, 6);
}

PaintItemRef AnnotationEditor::itemAt(const QPointF &at) const {
    if (!host_.annotationArea().contains(at)) return nullptr;
    const QPointF p = local(at);
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (itemHit(**it, p)) return *it;
    return nullptr;
}

double AnnotationEditor::stickerAngle(const QPointF &p, bool snap) const {
    if (!stickerRotation_) return 0;
    const QPointF d = p - stickerRotation_->center;
    double a =
        (std::atan2(d.y(), d.x()) - stickerRotation_->start) * 180 / std::numbers::pi + stickerRotation_->rotation;
    if (snap) a = 15 * std::round(a / 15);
    return normalisedStickerAngle(a);
}

std::optional<Qt::CursorShape> AnnotationEditor::cursorAt(const QPointF &at) const {
    if (onHandle(at)) return Qt::PointingHandCursor;
    if (host_.annotationArea().contains(at) && (tools_->kind() == PaintKind::none || itemAt(at)))
        return Qt::OpenHandCursor;
    return std::nullopt;
}

Qt::CursorShape AnnotationEditor::toolCursor() const {
    const std::unique_ptr<AnnotationTool> tool = makeAnnotationTool(tools_->kind());
    return tool ? tool->cursor() : Qt::CrossCursor;
}

// --- Pointer ---

bool AnnotationEditor::pressHandle(const QPointF &at) {
    cursor_ = at;
    const QPointF p = local(at);
    if (isOnRotationHandle(at)) {
        const QPointF center =
            QRectF(selectedText_->points.front(), QSizeF(selectedText_->stickerSize, selectedText_->stickerSize))
                .center();
        const QPointF d = p - center;
        stickerRotation_ = StickerRotation{center, std::atan2(d.y(), d.x()), selectedText_->stickerRotation};
        gesture_ = Gesture::rotateSticker;
        return true;
    }
    if (auto index = lineEndpoint(at)) {
        activeEndpoint_ = *index;
        endpointPointerOffset_ = selectedObject_->points[static_cast<size_t>(*index)] - p;
        gesture_ = Gesture::dragEndpoint;
        return true;
    }
    if (auto handle = textResizeHandle(at)) {
        textResize_ = TextResizeGesture::begin(*selectedText_, *handle);
        gesture_ = Gesture::resizeText;
        return true;
    }
    if (auto handle = shapeHandle(at)) {
        const PaintItemRef shape = selectedShape();
        const QRectF rect = spanned(shape->points[0], shape->points[1]);
        shapeResize_ = ShapeResize{rect, *handle, overlay::handlePoint(rect, *handle) - p};
        gesture_ = Gesture::resizeShape;
        return true;
    }
    return false;
}

bool AnnotationEditor::pressInside(const QPointF &at, int clickCount) {
    cursor_ = at;
    std::unique_ptr<AnnotationTool> tool = makeAnnotationTool(tools_->kind());
    if (!tool || tool->picksItems()) {
        const PaintItemRef hit = itemAt(at);
        if (clickCount == 2 && hit && (hit->kind() == PaintKind::text || hit->kind() == PaintKind::number)) {
            beginTextEditing(hit->kind(), hit->text, hit, at);
            return true;
        }
        if (hit) {
            selectItem(hit, at);
            return true;
        }
    }
    if (!tool) return false;
    clearItemSelection();
    if (tool->press(*this, local(at))) {
        tool_ = std::move(tool);
        gesture_ = Gesture::tool;
    }
    view_->update();
    return true;
}

void AnnotationEditor::selectItem(const PaintItemRef &item, const QPointF &at) {
    selectedObject_ = item;
    const PaintKind k = item->kind();
    if (!isTextLike(k) && !isEffect(k)) {
        tools_->setColor(item->color);
        tools_->setLineWidth(item->lineWidth);
        tools_->setCornerRadius(item->cornerRadius);
        tools_->setArrowStyle(item->arrowStyle);
        tools_->setKind(k);
        tools_->toolDidChange();
    }
    selectedText_ = isTextLike(k) ? item : nullptr;
    selectedEffect_ = isEffect(k) ? item : nullptr;
    if (selectedEffect_) {
        tools_->setEffectOpacity(item->effectOpacity);
        tools_->setEffectStrength(item->effectStrength);
        tools_->setKind(k);
        tools_->toolDidChange();
        tools_->setRectangularEffect(item->rectangularEffect);
    }
    if (selectedText_) {
        switch (k) {
        case PaintKind::sticker:
            tools_->setSticker(item->sticker);
            tools_->setStickerSize(item->stickerSize);
            tools_->setColor(item->color);
            tools_->setStickerRotation(item->stickerRotation);
            tools_->setStickerMirrored(item->stickerMirrored);
            break;
        case PaintKind::magnifier:
            tools_->setMagnifierZoom(item->effectStrength);
            break;
        case PaintKind::spotlight:
            tools_->setSpotlightOpacity(item->effectOpacity);
            break;
        default:
            tools_->adoptStyle(*item);
            break;
        }
        tools_->setKind(k);
        tools_->toolDidChange();
    }
    gesture_ = Gesture::dragItem;
    draggingItem_ = item;
    dragStart_ = at;
    view_->setCursor(Qt::ClosedHandCursor);
}

void AnnotationEditor::drag(const QPointF &at, Qt::KeyboardModifiers modifiers) {
    cursor_ = at;
    const bool shift = modifiers & Qt::ShiftModifier;
    const QSizeF area = areaSize();
    const QPointF p = local(at);
    const QRectF limit(QPointF(0, 0), area);
    switch (gesture_) {
    case Gesture::tool:
        if (tool_) tool_->move(*this, p);
        break;
    case Gesture::dragItem:
        if (!draggingItem_ || !dragStart_) break;
        draggingItem_->move(at - *dragStart_);
        dragStart_ = at;
        break;
    case Gesture::rotateSticker:
        if (!selectedText_ || !stickerRotation_) break;
        selectedText_->stickerRotation = stickerAngle(p, shift);
        tools_->setStickerRotation(selectedText_->stickerRotation);
        break;
    case Gesture::resizeText:
        if (!selectedText_ || !textResize_) break;
        textResize_->apply(*selectedText_, p, limit);
        if (selectedText_->kind() == PaintKind::sticker) tools_->setStickerSize(selectedText_->stickerSize);
        if (selectedText_->kind() == PaintKind::text || selectedText_->kind() == PaintKind::number)
            tools_->setFontSize(selectedText_->fontSize);
        break;
    case Gesture::resizeShape: {
        const PaintItemRef shape = selectedShape();
        if (!shape || !shapeResize_) break;
        QPointF target = p + shapeResize_->pointerOffset;
        target.setX(std::clamp(target.x(), limit.left(), limit.right()));
        target.setY(std::clamp(target.y(), limit.top(), limit.bottom()));
        const QRectF r =
            SelectionEdges::resize(shapeResize_->edge, shapeResize_->rect, target, limit.united(shapeResize_->rect));
        shape->points = {r.topLeft(), r.bottomRight()};
        break;
    }
    case Gesture::dragEndpoint: {
        const PaintItemRef line = selectedLine();
        if (!line || !activeEndpoint_) break;
        QPointF q = p + endpointPointerOffset_;
        q.setX(std::clamp(q.x(), 0.0, area.width()));
        q.setY(std::clamp(q.y(), 0.0, area.height()));
        const size_t index = static_cast<size_t>(*activeEndpoint_);
        if (distance(q, line->points[1 - index]) >= 2) line->points[index] = q;
        break;
    }
    case Gesture::none:
        break;
    }
    view_->update();
}

bool AnnotationEditor::modifiersChanged(Qt::KeyboardModifiers modifiers) {
    if (gesture_ != Gesture::rotateSticker) return false;
    drag(cursor_, modifiers);
    return true;
}

void AnnotationEditor::release() {
    const Gesture ended = gesture_;
    if (ended == Gesture::none) return;
    if (ended == Gesture::tool && tool_) tool_->release(*this);
    host_.annotationToolbarChanged();
    if (ended != Gesture::tool) view_->setCursor(Qt::OpenHandCursor);
    view_->update();
}

void AnnotationEditor::endGesture() {
    gesture_ = Gesture::none;
    tool_.reset();
    draggingItem_.reset();
    dragStart_.reset();
    textResize_.reset();
    shapeResize_.reset();
    stickerRotation_.reset();
    activeEndpoint_.reset();
}

// --- Text ---

void AnnotationEditor::beginTextEditing(PaintKind kind, const QString &text, const PaintItemRef &item,
                                        const QPointF &at) {
    commitTextEditing();
    textEditStart_ = host_.annotationState();
    editingExisting_ = item;
    selectedText_ = item;
    selectedObject_ = item;
    if (item) tools_->adoptStyle(*item);
    tools_->setKind(kind);
    tools_->toolDidChange();

    const QRectF s = host_.annotationArea();
    QPointF origin;
    double width = 0;
    if (item) {
        origin = s.topLeft() + item->points.front();
        width = item->textWidth;
    } else {
        origin = at;
        width = std::min(std::max(s.right() - origin.x(), 20.0), 360.0);
    }
    const double height = std::max(s.bottom() - origin.y(), 30.0);
    auto *editor = new AnnotationTextView(view_);
    editor->setGeometry(QRectF(origin, QSizeF(width, height)).toRect());
    editor->maximumEditorHeight = height;
    editor->maximumEditorWidth = std::max(s.right() - origin.x(), 20.0);
    editor->automaticallyFitsWidth = !item;
    editor->annotationKind = kind;
    editor->setUndoRedoEnabled(true);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setPlainText(text);
    QPointer<AnnotationEditor> self(this);
    editor->onCommit = [self] {
        if (self) self->commitTextEditing();
    };
    editor->onCancel = [self] {
        if (self) self->cancelTextEditing();
    };
    editor->onStyleShortcut = [self](const QString &letter) {
        if (self) self->toggleTextStyle(letter);
    };
    textEditor_ = editor;
    textTool_ = makeAnnotationTool(kind);
    tools_->setEditingText(true);
    editTextPoint_ = origin - s.topLeft();
    styleTextEditor();
    editor->show();
    host_.annotationToolbarChanged();
    editor->setFocus(Qt::OtherFocusReason);
    // A host holding the keyboard hands it to the editor while it is open.
    if (host_.holdsKeyboard()) editor->grabKeyboard();
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    view_->update();
}

void AnnotationEditor::styleTextEditor() {
    if (!textEditor_) return;
    PaintItem scratch(PaintKind::text, tools_->color(), QPointF(), 1.5);
    tools_->applyStyle(scratch);
    QFont font = scratch.textFont();
    // Item fonts are in canvas points, shown here one point per view unit.
    font.setPointSizeF(scratch.fontSize * 72.0 / std::max(1, view_->logicalDpiY()));
    const QTextCursor kept = textEditor_->textCursor();
    textEditor_->setFont(font);
    textEditor_->document()->setDefaultFont(font);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(scratch.color);
    QTextCursor all(textEditor_->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    textEditor_->setCurrentCharFormat(format);
    textEditor_->setAlignment(scratch.alignment);
    textEditor_->outlineColor = tools_->outlineColor();
    textEditor_->outlineWeight = tools_->outlineWeight();
    textEditor_->annotationBackground = tools_->textBackground();
    textEditor_->annotationBackdrop = tools_->textBackdrop();
    // A style sheet outranks the palette, so the typing colour goes into it.
    textEditor_->setStyleSheet(
        QStringLiteral("QTextEdit { background: transparent; border: 1px solid rgba(0, 122, 255, 153); color: %1; }")
            .arg(scratch.color.name(QColor::HexRgb)));
    textEditor_->setTextCursor(kept);
    textEditor_->fitToText();
    textEditor_->viewport()->update();
}

void AnnotationEditor::closeTextEditor() {
    AnnotationTextView *editor = std::exchange(textEditor_, nullptr);
    textTool_.reset();
    editingExisting_.reset();
    textEditStart_.reset();
    tools_->setEditingText(false);
    editor->releaseKeyboard();
    editor->hide();
    editor->deleteLater();
    view_->setFocus(Qt::OtherFocusReason);
    if (host_.holdsKeyboard()) view_->grabKeyboard();
}

void AnnotationEditor::commitTextEditing() {
    if (!textEditor_) return;
    const EditState before = textEditStart_ ? *textEditStart_ : host_.annotationState();
    const QString text = textEditor_->toPlainText();
    PaintItemRef item = editingExisting_;
    const bool isNew = !item;
    if (isNew) item = std::make_shared<PaintItem>(textEditor_->annotationKind, tools_->color(), editTextPoint_, 1.5);
    if (!text.isEmpty()) {
        if (item->kind() == PaintKind::number)
            item->text = normalizedNumberLabel(text, item->text.isEmpty() ? QStringLiteral("1") : item->text);
        else
            item->text = text;
        item->textWidth = textEditor_->width();
        tools_->applyStyle(*item);
        if (isNew) items_.push_back(item);
        selectedText_ = selectedObject_ = item;
    } else {
        std::erase(items_, item);
        selectedText_.reset();
        selectedObject_.reset();
    }
    closeTextEditor();
    host_.recordAnnotationEdit(before);
    host_.annotationToolbarChanged();
    view_->update();
}

void AnnotationEditor::cancelTextEditing() {
    if (!textEditor_) return;
    closeTextEditor();
    if (selectedText_) tools_->adoptStyle(*selectedText_);
    host_.annotationToolbarChanged();
    view_->update();
}

void AnnotationEditor::toggleTextStyle(const QString &letter) {
    if (tools_->kind() != PaintKind::text && tools_->kind() != PaintKind::number) return;
    if (letter == QLatin1String("b")) tools_->setBold(!tools_->bold());
    if (letter == QLatin1String("i")) tools_->setItalic(!tools_->italic());
    if (letter == QLatin1String("u")) tools_->setUnderline(!tools_->underline());
    applyToolStyleToSelection();
}

// --- Toolbar reports ---

bool AnnotationEditor::perform(const SnipChange &change) {
    if (std::holds_alternative<PaintKind>(change)) {
        // The toolbar has set the tool already.
        commitTextEditing();
        clearItemSelection();
        host_.annotationToolbarChanged();
        view_->update();
        return true;
    }
    if (const auto *color = std::get_if<QColor>(&change)) tools_->setColor(*color);
    if (const auto *width = std::get_if<double>(&change)) tools_->setLineWidth(*width);
    const QString *text = std::get_if<QString>(&change);
    if (!text) {
        applyToolStyleToSelection();
        view_->update();
        return true;
    }
    if (*text == SnipChanges::undo || *text == SnipChanges::redo) return false;
    if (*text == SnipChanges::effect || *text == SnipChanges::effectBegin || *text == SnipChanges::effectEnd) {
        updateEffect(*text);
    } else if (*text == SnipChanges::commitText) {
        commitTextEditing();
        host_.annotationToolbarChanged();
    } else if (*text == SnipChanges::clear) {
        commitTextEditing();
        const EditState before = host_.annotationState();
        items_.clear();
        clearItemSelection();
        tools_->nextNumber = 1;
        host_.recordAnnotationEdit(before);
    } else if (*text != SnipChanges::pixelFormat) {
        applyToolStyleToSelection();
    }
    view_->update();
    return true;
}

void AnnotationEditor::updateEffect(const QString &command) {
    if (command == SnipChanges::effectBegin) {
        effectEditStart_ = host_.annotationState();
        return;
    }
    if (selectedEffect_ && selectedEffect_->kind() == tools_->kind() && contains(selectedEffect_)) {
        const bool started = effectEditStart_.has_value();
        const EditState before = started ? *effectEditStart_ : host_.annotationState();
        selectedEffect_->effectOpacity = tools_->effectOpacity();
        selectedEffect_->effectStrength = tools_->effectStrength();
        if (command == SnipChanges::effectEnd || !started) {
            host_.recordAnnotationEdit(before);
            effectEditStart_.reset();
        }
        view_->update();
        return;
    }
    effectEditStart_.reset();
}

void AnnotationEditor::applyToolStyleToSelection() {
    tools_->setFontSize(std::clamp(tools_->fontSize(), 8.0, 144.0));
    if (textEditor_) {
        styleTextEditor();
        QPointer<AnnotationEditor> self(this);
        QPointer<AnnotationTextView> editor(textEditor_);
        QTimer::singleShot(0, this, [self, editor] {
            if (self && editor && self->textEditor_ == editor) editor->setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    const PaintItemRef target = selectedText_ ? selectedText_ : selectedObject_;
    if (!contains(target)) return;
    const EditState before = host_.annotationState();
    const QSizeF area = areaSize();
    switch (target->kind()) {
    case PaintKind::text:
    case PaintKind::number:
        tools_->applyStyle(*target);
        break;
    case PaintKind::sticker:
        target->stickerRotation = tools_->stickerRotation();
        target->stickerMirrored = tools_->stickerMirrored();
        target->color = tools_->color();
        target->stickerSize =
            std::max(1.0, std::min({std::max(tools_->stickerSize(), 16.0), area.width() - target->points.front().x(),
                                    area.height() - target->points.front().y()}));
        break;
    case PaintKind::magnifier:
        target->effectStrength = tools_->magnifierZoom();
        break;
    case PaintKind::spotlight:
        for (const PaintItemRef &item : items_)
            if (item->kind() == PaintKind::spotlight) item->effectOpacity = tools_->spotlightOpacity();
        break;
    default:
        target->color = tools_->color();
        target->lineWidth = tools_->lineWidth();
        target->cornerRadius = tools_->cornerRadius();
        target->arrowStyle = tools_->arrowStyle();
        break;
    }
    host_.recordAnnotationEdit(before);
    view_->update();
}

// --- Keys ---

bool AnnotationEditor::handleEditingKey(const QKeyEvent &event) {
    return textEditor_ && textTool_ && textTool_->key(*this, event);
}

bool AnnotationEditor::handleItemKey(int code, const QKeyEvent &event, const EditState &before) {
    const Qt::KeyboardModifiers m = event.modifiers();
    const bool command = m & Qt::ControlModifier;
    const PaintItemRef picked = selectedObject_ ? selectedObject_ : selectedText_;
    if (command && event.key() == Qt::Key_D && contains(picked)) {
        auto copy = std::make_shared<PaintItem>(PaintSnapshot(*picked));
        copy->move(QPointF(12, 12));
        items_.push_back(copy);
        selectedObject_ = copy;
        selectedText_ = isTextLike(copy->kind()) ? copy : nullptr;
        host_.recordAnnotationEdit(before);
        view_->update();
        return true;
    }
    if (command && selectedText_ &&
        (event.key() == Qt::Key_B || event.key() == Qt::Key_I || event.key() == Qt::Key_U)) {
        toggleTextStyle(event.key() == Qt::Key_B   ? QStringLiteral("b")
                        : event.key() == Qt::Key_I ? QStringLiteral("i")
                                                   : QStringLiteral("u"));
        host_.recordAnnotationEdit(before);
        return true;
    }
    if (!contains(picked)) return false;
    if (code >= keyLeft && code <= keyUp && !command) {
        const double s = (m & Qt::ShiftModifier) ? 10 : 1;
        picked->move(QPointF(code == keyLeft    ? -s
                             : code == keyRight ? s
                                                : 0,
                             code == keyUp     ? -s
                             : code == keyDown ? s
                                               : 0));
        view_->update();
        host_.recordAnnotationEdit(before);
        return true;
    }
    if (code == keyDelete || code == keyForwardDelete) {
        std::erase(items_, picked);
        selectedText_.reset();
        selectedObject_.reset();
        host_.recordAnnotationEdit(before);
        view_->update();
        return true;
    }
    return false;
}

// --- Hints ---

void AnnotationEditor::showHint(const QString &text, bool transient) {
    tools_->setHint(text);
    view_->update();
    if (!transient) return;
    const int serial = ++hintSerial_;
    QTimer::singleShot(1800, this, [this, serial] {
        if (serial != hintSerial_) return;
        tools_->setHint({});
        view_->update();
    });
}

// --- Privacy review ---

void AnnotationEditor::startPrivacyReview() {
    if (privacyScanning_ || privacyReviewOpen_) return;
    commitTextEditing();
    const QImage image = host_.annotationImage();
    if (image.isNull()) return;
    const std::optional<QImage> rendered = renderAnnotations(image, items_, nullptr, areaSize());
    if (!rendered) return;
    const EditState before = host_.annotationState();
    privacyScanning_ = true;
    showHint(L10n::capture(CaptureUIKey::privacy_scanning), false);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    privacyScanCancel_ = cancel;
    const PrivacyBandReader read = readPrivacyBands_;
    const QImage scanned = *rendered;
    QtConcurrent::run([scanned, read, cancel] {
        PrivacyScanOutcome outcome;
        // Without a reader nothing can be read: the scan fails as a recognition failure does.
        if (!read) {
            outcome.failed = true;
            return outcome;
        }
        try {
            outcome.regions = scanPrivacyRegions(scanned, read, cancel.get());
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        } catch (...) {
            // Any other failure of the scan is reported as the scan's failure below.
            outcome.failed = true;
        }
        return outcome;
    }) | core::then(this, [this, before, scanned](PrivacyScanOutcome outcome) {
        privacyScanning_ = false;
        if (outcome.cancelled) return;
        if (outcome.failed) {
            showHint(L10n::capture(CaptureUIKey::privacy_scanFailed), false);
            return;
        }
        if (!host_.acceptsAnnotationResults() || !(host_.annotationState() == before)) {
            showHint(L10n::capture(CaptureUIKey::privacy_selectionChanged), false);
            return;
        }
        if (outcome.regions.empty()) {
            showHint(L10n::capture(CaptureUIKey::privacy_noMatches), false);
            return;
        }
        showHint(QString(), false);
        privacyReviewOpen_ = true;
        QPointer<AnnotationEditor> self(this);
        // Marks reach as far beyond a region as the applied cover will.
        const double outset = 5.0 * scanned.width() / std::max(1.0, areaSize().width());
        auto *review = new PrivacyReviewController(
            scanned, std::move(outcome.regions), view_,
            [self] {
                if (self) self->privacyReviewOpen_ = false;
            },
            [self, before, scanned](const std::vector<PrivacyRegion> &regions, PrivacyCoverStyle style) {
                if (self) self->coverPrivacyRegions(regions, style, before, scanned);
            },
            outset);
        review->present();
        view_->update();
    });
}

void AnnotationEditor::coverPrivacyRegions(const std::vector<PrivacyRegion> &regions, PrivacyCoverStyle style,
                                           const EditState &before, const QImage &rendered) {
    if (!host_.acceptsAnnotationResults() || !(host_.annotationState() == before) || rendered.isNull()) {
        showHint(L10n::capture(CaptureUIKey::privacy_selectionChanged), false);
        return;
    }
    const QSizeF area = areaSize();
    const QSizeF scale(area.width() / rendered.width(), area.height() / rendered.height());
    for (const PrivacyRegion &region : regions) {
        const QRectF cover = privacyCoverRect(region.rect, scale);
        auto item = std::make_shared<PaintItem>(
            PaintKind::cover, PrivacyCoverStyles::backgroundColor(style, rendered, region.rect), cover.topLeft(), 1.5);
        item->points.push_back(cover.bottomRight());
        item->cornerRadius = 3;
        item->rectangularEffect = false;
        items_.push_back(item);
    }
    host_.recordAnnotationEdit(before);
    view_->update();
    showHint(L10n::count(CaptureUIKey::privacy_redactedCount, regions.size()), true);
}

// --- Drawing ---

EffectImages *AnnotationEditor::effectImages() {
    const bool needed =
        std::any_of(items_.begin(), items_.end(), [](const PaintItemRef &i) { return isEffect(i->kind()); });
    if (!needed) return nullptr;
    const QRectF area = host_.annotationArea();
    if (!baseCache_ || baseCacheRect_ != area) {
        const QImage image = host_.annotationImage();
        if (image.isNull()) return nullptr;
        baseCache_ = std::make_shared<EffectImages>(image, area.width());
        baseCacheRect_ = area;
    }
    return baseCache_.get();
}

const QImage *AnnotationEditor::emphasisImage() {
    const bool needed = std::any_of(items_.begin(), items_.end(),
                                    [](const PaintItemRef &i) { return i->kind() == PaintKind::magnifier; });
    if (!needed) {
        emphasis_ = QImage();
        return nullptr;
    }
    std::vector<PaintItemRef> others;
    std::vector<PaintSnapshot> snapshots;
    for (const PaintItemRef &item : items_)
        if (item->kind() != PaintKind::magnifier && item->kind() != PaintKind::spotlight) {
            others.push_back(item);
            snapshots.emplace_back(*item);
        }
    const QRectF area = host_.annotationArea();
    if (emphasis_.isNull() || emphasisRect_ != area || emphasisItems_ != snapshots) {
        const QImage image = host_.annotationImage();
        if (image.isNull()) return nullptr;
        std::optional<QImage> rendered = renderAnnotations(image, others, effectImages(), area.size());
        emphasis_ = rendered ? *rendered : image;
        emphasisRect_ = area;
        emphasisItems_ = std::move(snapshots);
    }
    return &emphasis_;
}

void AnnotationEditor::draw(QPainter &p) {
    if (items_.empty()) return;
    const QRectF area = host_.annotationArea();
    AnnotationCanvas canvas;
    canvas.size = area.size();
    canvas.effects = effectImages();
    canvas.magnifierSource = emphasisImage();
    const PaintItemRef drawing = tool_ ? tool_->drawing() : nullptr;
    p.save();
    p.setClipRect(area);
    p.translate(area.topLeft());
    // Drawing order: every item but watermarks, then the watermarks; the one
    // typed and the one the tool is drawing come from their editors.
    std::vector<PaintItemRef> shown;
    shown.reserve(items_.size());
    for (bool watermarks : {false, true})
        for (const PaintItemRef &item : items_)
            if (static_cast<bool>(item->watermark) == watermarks && item != editingExisting_ && item != drawing)
                shown.push_back(item);
    if (!drawCachedItems(p, shown, canvas)) {
        drawSpotlight(p, items_, canvas.size);
        for (const PaintItemRef &item : shown) drawPaintItem(p, *item, canvas);
    }
    if (tool_ && contains(drawing)) tool_->paint(p, canvas);
    p.setRenderHint(QPainter::Antialiasing);
    QPen dashed(kBlue, 1);
    dashed.setDashPattern({3, 3});
    if (contains(selectedEffect_)) {
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRect(selectedEffect_->bounds());
    }
    if (selectedText_ && !textEditor_ && contains(selectedText_)) {
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        const QRectF frame = selectedText_->contentRect();
        if (selectedText_->kind() == PaintKind::sticker)
            p.drawPolygon(selectedText_->stickerTransform().map(QPolygonF(frame)));
        else
            p.drawRect(frame);
        p.setPen(QPen(kBlue, 1));
        p.setBrush(Qt::white);
        for (const auto &[handle, point] : textHandles(*selectedText_))
            p.drawRect(QRectF(point.x() - 3, point.y() - 3, 6, 6));
    }
    p.restore();
    drawHandles(p);
}

QImage AnnotationEditor::drawLayer(const std::vector<PaintItemRef> &items, size_t from, size_t to,
                                   const AnnotationCanvas &canvas, const QSizeF &scale,
                                   QPainter::RenderHints hints) const {
    QImage layer(qMax(1, qCeil(canvas.size.width() * scale.width())),
                 qMax(1, qCeil(canvas.size.height() * scale.height())), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return layer;
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    lp.setRenderHints(hints, true);
    lp.scale(scale.width(), scale.height());
    for (size_t i = from; i < to; ++i) drawPaintItem(lp, *items[i], canvas);
    return layer;
}

bool AnnotationEditor::drawCachedItems(QPainter &p, const std::vector<PaintItemRef> &items,
                                       const AnnotationCanvas &canvas) {
    // Items that read what is drawn beneath them are drawn as they come.
    const auto readsBeneath = [](const PaintItemRef &i) {
        return i->kind() == PaintKind::spotlight || i->kind() == PaintKind::magnifier;
    };
    if (items.size() < 8 || std::any_of(items_.begin(), items_.end(), readsBeneath)) return false;
    const QTransform world = p.worldTransform();
    if (world.type() > QTransform::TxScale) return false;
    // The device's own scale (a high-density screen or image) beyond the world's.
    const QTransform device = p.deviceTransform();
    if (device.type() > QTransform::TxScale || world.m11() <= 0 || world.m22() <= 0) return false;
    const double ratio = device.m11() / world.m11();
    if (std::abs(device.m22() / world.m22() - ratio) > 1e-6) return false;
    const QSizeF scale(world.m11() * ratio, world.m22() * ratio);
    if (scale.width() <= 0 || scale.height() <= 0 ||
        canvas.size.width() * scale.width() * canvas.size.height() * scale.height() > 24e6)
        return false;
    const LayerKey key{canvas.size, scale, canvas.effects};
    if (key != layerKey_) {
        allLayer_ = {};
        belowLayer_ = aboveLayer_ = {};
        lastDrawn_.clear();
        liveIndex_.reset();
        layerKey_ = key;
    }
    std::vector<PaintSnapshot> snapshots;
    snapshots.reserve(items.size());
    for (const PaintItemRef &item : items) snapshots.emplace_back(*item);

    // Layers land on whole device pixels, one layer pixel to one device pixel.
    const auto blit = [&](const QImage &layer) {
        p.save();
        const QPointF origin = world.map(QPointF(0, 0));
        p.setWorldTransform(
            QTransform::fromTranslate(std::round(origin.x() * ratio) / ratio, std::round(origin.y() * ratio) / ratio));
        QImage shown = layer;
        shown.setDevicePixelRatio(ratio);
        p.drawImage(QPointF(0, 0), shown);
        p.restore();
    };
    const auto equalRange = [](const std::vector<PaintSnapshot> &a, size_t from, size_t to,
                               const std::vector<PaintSnapshot> &b) {
        return b.size() == to - from && std::equal(a.begin() + qsizetype(from), a.begin() + qsizetype(to), b.begin());
    };
    if (!allLayer_.image.isNull() && allLayer_.items == snapshots) {
        blit(allLayer_.image);
        return true;
    }
    // One item changing while the rest stay (a drag, a restyle): the items
    // below and above it are kept in two layers, the item drawn between them.
    std::optional<size_t> live;
    if (liveIndex_ && *liveIndex_ < snapshots.size() && equalRange(snapshots, 0, *liveIndex_, belowLayer_.items) &&
        equalRange(snapshots, *liveIndex_ + 1, snapshots.size(), aboveLayer_.items))
        live = liveIndex_;
    else if (const std::vector<PaintSnapshot> &last = allLayer_.image.isNull() ? lastDrawn_ : allLayer_.items;
             last.size() == snapshots.size()) {
        size_t changed = 0, at = 0;
        for (size_t i = 0; i < snapshots.size() && changed < 2; ++i)
            if (!(snapshots[i] == last[i])) {
                ++changed;
                at = i;
            }
        if (changed == 1) {
            belowLayer_ = {{snapshots.begin(), snapshots.begin() + qsizetype(at)},
                           drawLayer(items, 0, at, canvas, scale, p.renderHints())};
            aboveLayer_ = {{snapshots.begin() + qsizetype(at) + 1, snapshots.end()},
                           drawLayer(items, at + 1, items.size(), canvas, scale, p.renderHints())};
            liveIndex_ = live = at;
        }
    }
    if (live) {
        if (!belowLayer_.items.empty()) blit(belowLayer_.image);
        drawPaintItem(p, *items[*live], canvas);
        if (!aboveLayer_.items.empty()) blit(aboveLayer_.image);
        return true;
    }
    // New items are drawn straight the first time; a layer pays off from the
    // second frame that shows them (a shape drawn over them, a hover).
    liveIndex_.reset();
    belowLayer_ = aboveLayer_ = {};
    if (lastDrawn_ != snapshots) {
        allLayer_ = {};
        lastDrawn_ = std::move(snapshots);
        return false;
    }
    lastDrawn_.clear();
    allLayer_ = {std::move(snapshots), drawLayer(items, 0, items.size(), canvas, scale, p.renderHints())};
    if (allLayer_.image.isNull()) return false;
    blit(allLayer_.image);
    return true;
}

void AnnotationEditor::drawHandles(QPainter &p) {
    const QRectF area = host_.annotationArea();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(area.topLeft());
    if (selectedText_ && selectedText_->kind() == PaintKind::sticker && !textEditor_ && contains(selectedText_)) {
        const QRectF square(selectedText_->points.front(),
                            QSizeF(selectedText_->stickerSize, selectedText_->stickerSize));
        const QPointF anchor = selectedText_->stickerTransform().map(QPointF(square.center().x(), square.top()));
        const QPointF handle = rotationHandlePoint(*selectedText_);
        p.setPen(QPen(kBlue, 1));
        p.drawLine(anchor, handle);
        p.setBrush(Qt::white);
        p.drawEllipse(handle, 4, 4);
    }
    if (const PaintItemRef shape = selectedShape(); shape && gesture_ != Gesture::tool) {
        const QRectF frame = spanned(shape->points[0], shape->points[1]);
        QPen pen(kBlue, 1);
        pen.setDashPattern({3, 3});
        p.save();
        p.setClipRect(QRectF(QPointF(0, 0), area.size()));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(frame);
        p.restore();
        p.setPen(QPen(kBlue, 1));
        p.setBrush(Qt::white);
        const QRectF reach = QRectF(QPointF(0, 0), area.size()).adjusted(-1, -1, 1, 1);
        for (SelectionEdge edge : SelectionEdges::allCases()) {
            const QPointF c = overlay::handlePoint(frame, edge);
            if (reach.contains(c)) p.drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
        }
    }
    if (const PaintItemRef line = selectedLine(); line && gesture_ != Gesture::tool) {
        p.setPen(QPen(kBlue, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(line->points[0], 4, 4);
        p.drawEllipse(line->points[1], 4, 4);
    }
    p.restore();
}

} // namespace tessaron
