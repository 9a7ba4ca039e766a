// The overlay's annotation editing: creating items with the current tool,
// picking, moving and reshaping existing ones, the inline text editor, and
// carrying toolbar settings over to the picked item.

#include "capture/session/snip_overlay_window.h"

#include "capture/watermark_services.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/annotation_text_view.h"
#include "capture/pixels/window_hover_outline.h"
#include "capture/session/overlay_geometry.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "capture/tools/palette.h"
#include "capture/tools/snip_tool_model.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ui/effect_images.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaron {

namespace {
const QColor kBlue(0x00, 0x7a, 0xff);
const QColor kAccent(0x00, 0x7a, 0xff);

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
bool isFreehand(PaintKind k) {
    return k == PaintKind::pencil || k == PaintKind::highlighter;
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
} // namespace

bool SnipOverlayWindow::contains(const PaintItemRef &item) const {
    return item && std::find(items_.begin(), items_.end(), item) != items_.end();
}

void SnipOverlayWindow::clearItemSelection() {
    selectedObject_.reset();
    selectedText_.reset();
    selectedEffect_.reset();
}

// --- Queries ---

PaintItemRef SnipOverlayWindow::selectedShape() const {
    if (textEditor_ || !selectedObject_ || !isShape(selectedObject_->kind())) return nullptr;
    if (selectedObject_->points.size() < 2 || !contains(selectedObject_)) return nullptr;
    return selectedObject_;
}

PaintItemRef SnipOverlayWindow::selectedLine() const {
    if (textEditor_ || !selectedObject_) return nullptr;
    const PaintKind k = selectedObject_->kind();
    if ((k != PaintKind::line && k != PaintKind::arrow) || selectedObject_->points.size() < 2) return nullptr;
    return contains(selectedObject_) ? selectedObject_ : nullptr;
}

std::optional<SelectionEdge> SnipOverlayWindow::shapeHandle(const QPointF &at) const {
    const PaintItemRef shape = selectedShape();
    if (phase_ != Phase::edit || !shape) return std::nullopt;
    const QPointF local = at - selection_.topLeft();
    const QRectF frame = spanned(shape->points[0], shape->points[1]);
    SelectionEdge best = SelectionEdge::tl;
    double bestDistance = distance(overlay::handlePoint(frame, best), local);
    for (SelectionEdge edge : SelectionEdges::allCases()) {
        const double d = distance(overlay::handlePoint(frame, edge), local);
        if (d < bestDistance) {
            best = edge;
            bestDistance = d;
        }
    }
    const QPointF view = selection_.topLeft() + overlay::handlePoint(frame, best);
    if (!selection_.adjusted(-1, -1, 1, 1).contains(view) || bestDistance > kHandleTolerance) return std::nullopt;
    return best;
}

std::optional<int> SnipOverlayWindow::lineEndpoint(const QPointF &at) const {
    const PaintItemRef line = selectedLine();
    if (phase_ != Phase::edit || !line) return std::nullopt;
    const QPointF local = at - selection_.topLeft();
    const int index = distance(local, line->points[0]) > distance(local, line->points[1]) ? 1 : 0;
    if (distance(local, line->points[index]) > kHandleTolerance) return std::nullopt;
    return index;
}

QPointF SnipOverlayWindow::rotationHandlePoint(const PaintItem &sticker) const {
    const QRectF square(sticker.points.front(), QSizeF(sticker.stickerSize, sticker.stickerSize));
    return sticker.stickerTransform().map(QPointF(square.center().x(), square.top() - 22));
}

bool SnipOverlayWindow::isOnRotationHandle(const QPointF &at) const {
    if (phase_ != Phase::edit || textEditor_ || !selectedText_ || selectedText_->kind() != PaintKind::sticker ||
        !contains(selectedText_))
        return false;
    return distance(at, selection_.topLeft() + rotationHandlePoint(*selectedText_)) <= kHandleTolerance;
}

std::optional<TextResizeHandle> SnipOverlayWindow::textResizeHandle(const QPointF &at) const {
    if (phase_ != Phase::edit || textEditor_ || !selectedText_ || !isTextLike(selectedText_->kind()) ||
        !contains(selectedText_))
        return std::nullopt;
    const QPointF local = at - selection_.topLeft();
    for (const auto &[handle, point] : textHandles(*selectedText_))
        if (std::abs(point.x() - local.x()) <= 7 && std::abs(point.y() - local.y()) <= 7) return handle;
    return std::nullopt;
}

bool SnipOverlayWindow::itemHit(const PaintItem &item, const QPointF &local) const {
    const PaintKind k = item.kind();
    const PaintKind tool = model_->kind();
    if (!isTwoPoint(k) && !isTextLike(k) && tool != PaintKind::none) return false;
    if (tool == PaintKind::cover || isEffect(tool)) return false;
    const QRectF b = item.bounds();
    if (!(b.width() > 8 || b.height() > 8 || k == PaintKind::text || k == PaintKind::number)) return false;
    return item.hitTest(local, 6);
}

PaintItemRef SnipOverlayWindow::itemAt(const QPointF &at) const {
    if (!selection_.contains(at)) return nullptr;
    const QPointF local = at - selection_.topLeft();
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (itemHit(**it, local)) return *it;
    return nullptr;
}

double SnipOverlayWindow::stickerAngle(const QPointF &local, bool snap) const {
    if (!stickerRotation_) return 0;
    const QPointF d = local - stickerRotation_->center;
    double a =
        (std::atan2(d.y(), d.x()) - stickerRotation_->start) * 180 / std::numbers::pi + stickerRotation_->rotation;
    if (snap) a = 15 * std::round(a / 15);
    return normalisedStickerAngle(a);
}

// --- Pointer ---

void SnipOverlayWindow::editPress(const QPointF &at) {
    const bool inside = selection_.contains(at);
    // Embedded, the selection is the whole picture: it neither moves nor resizes.
    const std::optional<SelectionEdge> edge = embedded_ ? std::nullopt : overlay::selectionEdge(selection_, at);
    const bool onHandle = isOnRotationHandle(at) || lineEndpoint(at) || textResizeHandle(at) || shapeHandle(at);
    if (!inside && !edge && !onHandle) {
        dragMode_ = DragMode::none;
        editStart_.reset();
        return;
    }
    const PaintKind tool = model_->kind();
    if (clickCount_ == 2 && !embedded_ && tool == PaintKind::none && inside && !onHandle && !edge && !itemAt(at)) {
        endDrag();
        editStart_.reset();
        finishSelection(SnipFinishAction::copy);
        return;
    }
    const QPointF local = at - selection_.topLeft();
    if (isOnRotationHandle(at)) {
        const QPointF center =
            QRectF(selectedText_->points.front(), QSizeF(selectedText_->stickerSize, selectedText_->stickerSize))
                .center();
        const QPointF d = local - center;
        stickerRotation_ = StickerRotation{center, std::atan2(d.y(), d.x()), selectedText_->stickerRotation};
        dragMode_ = DragMode::rotateSticker;
        return;
    }
    if (auto index = lineEndpoint(at)) {
        activeEndpoint_ = *index;
        endpointPointerOffset_ = selectedObject_->points[static_cast<size_t>(*index)] - local;
        dragMode_ = DragMode::dragEndpoint;
        hoverSnap_.reset();
        return;
    }
    if (auto handle = textResizeHandle(at)) {
        textResize_ = TextResizeGesture::begin(*selectedText_, *handle);
        dragMode_ = DragMode::resizeText;
        return;
    }
    if (auto handle = shapeHandle(at)) {
        const PaintItemRef shape = selectedShape();
        const QRectF rect = spanned(shape->points[0], shape->points[1]);
        shapeResize_ = ShapeResize{rect, *handle, overlay::handlePoint(rect, *handle) - local};
        dragMode_ = DragMode::resizeShape;
        hoverSnap_.reset();
        return;
    }
    if (edge) {
        dragMode_ = DragMode::resize;
        activeSnap_ = edge;
        return;
    }
    if (tool == PaintKind::eraser) {
        erase(at);
        return;
    }
    const PaintItemRef hit = itemAt(at);
    if (clickCount_ == 2 && hit && (hit->kind() == PaintKind::text || hit->kind() == PaintKind::number)) {
        beginTextEditing(hit->kind(), hit->text, hit, at);
        return;
    }
    if (hit) {
        selectItem(hit, at);
        return;
    }
    if (tool != PaintKind::none) {
        beginPainting(at);
        return;
    }
    clearItemSelection();
    if (embedded_) {
        dragMode_ = DragMode::none;
        return;
    }
    dragMode_ = DragMode::move;
    dragStart_ = at;
    setCursor(Qt::ClosedHandCursor);
}

void SnipOverlayWindow::selectItem(const PaintItemRef &item, const QPointF &at) {
    selectedObject_ = item;
    const PaintKind k = item->kind();
    if (!isTextLike(k) && !isEffect(k)) {
        model_->setColor(item->color);
        model_->setLineWidth(item->lineWidth);
        model_->setCornerRadius(item->cornerRadius);
        model_->setArrowStyle(item->arrowStyle);
        model_->setKind(k);
        model_->toolDidChange();
    }
    selectedText_ = isTextLike(k) ? item : nullptr;
    selectedEffect_ = isEffect(k) ? item : nullptr;
    if (selectedEffect_) {
        model_->setEffectOpacity(item->effectOpacity);
        model_->setEffectStrength(item->effectStrength);
        model_->setKind(k);
        model_->toolDidChange();
        model_->setRectangularEffect(item->rectangularEffect);
    }
    if (selectedText_) {
        switch (k) {
        case PaintKind::sticker:
            model_->setSticker(item->sticker);
            model_->setStickerSize(item->stickerSize);
            model_->setColor(item->color);
            model_->setStickerRotation(item->stickerRotation);
            model_->setStickerMirrored(item->stickerMirrored);
            break;
        case PaintKind::magnifier:
            model_->setMagnifierZoom(item->effectStrength);
            break;
        case PaintKind::spotlight:
            model_->setSpotlightOpacity(item->effectOpacity);
            break;
        default:
            model_->adoptStyle(*item);
            break;
        }
        model_->setKind(k);
        model_->toolDidChange();
    }
    dragMode_ = DragMode::dragItem;
    draggingItem_ = item;
    dragStart_ = at;
    setCursor(Qt::ClosedHandCursor);
}

void SnipOverlayWindow::beginPainting(const QPointF &at) {
    clearItemSelection();
    const QPointF local = at - selection_.topLeft();
    const PaintKind kind = model_->kind();
    if (kind == PaintKind::sticker) {
        const double size = std::min({model_->stickerSize(), selection_.width(), selection_.height()});
        const QPointF corner(std::min(std::max(local.x() - size / 2, 0.0), selection_.width() - size),
                             std::min(std::max(local.y() - size / 2, 0.0), selection_.height() - size));
        auto item = std::make_shared<PaintItem>(PaintKind::sticker, model_->color(), corner, 1.5);
        item->sticker = model_->sticker();
        item->stickerRotation = model_->stickerRotation();
        item->stickerMirrored = model_->stickerMirrored();
        item->stickerSize = size;
        items_.push_back(item);
        selectedText_ = selectedObject_ = item;
        dragMode_ = DragMode::dragItem;
        draggingItem_ = item;
        dragStart_ = at;
    } else if (kind == PaintKind::number) {
        auto item = std::make_shared<PaintItem>(PaintKind::number, model_->color(), local, 2);
        item->text = QString::number(model_->nextNumber);
        item->fontSize = model_->fontSize();
        item->face = model_->face();
        item->fontName = model_->fontName();
        item->outlineColor = model_->outlineColor();
        item->outlineWeight = model_->outlineWeight();
        model_->nextNumber = nextAnnotationNumber({item->text});
        items_.push_back(item);
        selectedText_ = item;
    } else if (kind == PaintKind::text) {
        beginTextEditing(PaintKind::text, QString(), nullptr, at);
    } else {
        auto item = std::make_shared<PaintItem>(kind, model_->color(), local, model_->lineWidth());
        item->cornerRadius = model_->cornerRadius();
        item->arrowStyle = model_->arrowStyle();
        item->rectangularEffect = model_->rectangularEffect();
        item->effectOpacity = model_->effectOpacity();
        item->effectStrength = model_->effectStrength();
        if (kind == PaintKind::magnifier) item->effectStrength = model_->magnifierZoom();
        if (kind == PaintKind::spotlight) {
            double opacity = model_->spotlightOpacity();
            for (auto it = items_.rbegin(); it != items_.rend(); ++it)
                if ((*it)->kind() == PaintKind::spotlight) {
                    opacity = (*it)->effectOpacity;
                    break;
                }
            item->effectOpacity = opacity;
            model_->setSpotlightOpacity(opacity);
        }
        if (kind == PaintKind::magnifier || kind == PaintKind::spotlight) selectedText_ = item;
        if (isEffect(kind)) selectedEffect_ = item;
        samplingCover_ = false;
        if (kind == PaintKind::cover) {
            samplingCover_ = model_->backgroundCover();
            if (samplingCover_)
                if (auto sample = pixelSource().sample(at)) {
                    QColor c = sample->color;
                    c.setAlphaF(1);
                    item->color = c;
                }
        }
        item->points.push_back(local);
        dragMode_ = DragMode::paint;
        drawing_ = item;
        selectedObject_ = item;
        items_.push_back(item);
    }
    update();
}

void SnipOverlayWindow::erase(const QPointF &at) {
    const QPointF local = at - selection_.topLeft();
    std::erase_if(items_, [&](const PaintItemRef &item) { return !item->watermark && item->bounds().contains(local); });
    update();
}

void SnipOverlayWindow::editDrag(const QPointF &at, Qt::KeyboardModifiers modifiers) {
    const QPointF local = at - selection_.topLeft();
    const QRectF limit(QPointF(0, 0), selection_.size());
    switch (dragMode_) {
    case DragMode::paint: {
        if (!drawing_) break;
        const PaintKind k = drawing_->kind();
        if (isTwoPoint(k)) {
            if (drawing_->points.size() >= 2) drawing_->points[1] = local;
            if (k == PaintKind::cover && samplingCover_) {
                const QImage image = selectionImage();
                if (!image.isNull())
                    if (auto c = surroundingColor(image, spanned(drawing_->points[0], local), selection_.size()))
                        drawing_->color = *c;
            }
        } else if (isFreehand(k)) {
            drawing_->points.push_back(local);
        } else if (isEffect(k)) {
            if (drawing_->rectangularEffect && drawing_->points.size() >= 2)
                drawing_->points[1] = local;
            else
                drawing_->points.push_back(local);
        }
        break;
    }
    case DragMode::dragItem:
        if (!draggingItem_ || !dragStart_) break;
        draggingItem_->move(at - *dragStart_);
        dragStart_ = at;
        break;
    case DragMode::rotateSticker:
        if (!selectedText_ || !stickerRotation_) break;
        selectedText_->stickerRotation = stickerAngle(local, modifiers & Qt::ShiftModifier);
        model_->setStickerRotation(selectedText_->stickerRotation);
        break;
    case DragMode::resizeText:
        if (!selectedText_ || !textResize_) break;
        textResize_->apply(*selectedText_, local, limit);
        if (selectedText_->kind() == PaintKind::sticker) model_->setStickerSize(selectedText_->stickerSize);
        if (selectedText_->kind() == PaintKind::text || selectedText_->kind() == PaintKind::number)
            model_->setFontSize(selectedText_->fontSize);
        break;
    case DragMode::resizeShape: {
        const PaintItemRef shape = selectedShape();
        if (!shape || !shapeResize_) break;
        QPointF target = local + shapeResize_->pointerOffset;
        target.setX(std::clamp(target.x(), limit.left(), limit.right()));
        target.setY(std::clamp(target.y(), limit.top(), limit.bottom()));
        const QRectF r =
            SelectionEdges::resize(shapeResize_->edge, shapeResize_->rect, target, limit.united(shapeResize_->rect));
        shape->points = {r.topLeft(), r.bottomRight()};
        break;
    }
    case DragMode::dragEndpoint: {
        const PaintItemRef line = selectedLine();
        if (!line || !activeEndpoint_) break;
        QPointF p = local + endpointPointerOffset_;
        p.setX(std::clamp(p.x(), 0.0, selection_.width()));
        p.setY(std::clamp(p.y(), 0.0, selection_.height()));
        const size_t index = static_cast<size_t>(*activeEndpoint_);
        if (distance(p, line->points[1 - index]) >= 2) line->points[index] = p;
        break;
    }
    default:
        break;
    }
}

void SnipOverlayWindow::editRelease() {
    if (dragMode_ == DragMode::paint) {
        if (drawing_ && drawing_->points.size() >= 2) {
            const PaintKind k = drawing_->kind();
            const QPointF d = drawing_->points[1] - drawing_->points[0];
            const bool rectangular =
                isShape(k) || PaintKinds::isRegion(k) || (isEffect(k) && drawing_->rectangularEffect);
            if (rectangular && (std::abs(d.x()) < 1 || std::abs(d.y()) < 1)) {
                std::erase(items_, drawing_);
                if (selectedObject_ == drawing_) clearItemSelection();
            }
        }
        showToolbar();
        return;
    }
    showToolbar();
    setCursor(Qt::OpenHandCursor);
}

// --- Text ---

void SnipOverlayWindow::beginTextEditing(PaintKind kind, const QString &text, const PaintItemRef &item,
                                         const QPointF &at) {
    commitTextEditing();
    textEditStart_ = editState();
    editingExisting_ = item;
    selectedText_ = item;
    selectedObject_ = item;
    if (item) model_->adoptStyle(*item);
    model_->setKind(kind);
    model_->toolDidChange();

    const QRectF s = selection_;
    QPointF origin;
    if (item) {
        origin = s.topLeft() + item->points.front();
        editingWidth_ = item->textWidth;
    } else {
        origin = at;
        editingWidth_ = std::min(std::max(s.right() - origin.x(), 20.0), 360.0);
    }
    const double height = std::max(s.bottom() - origin.y(), 30.0);
    auto *editor = new AnnotationTextView(this);
    editor->setGeometry(QRectF(origin, QSizeF(editingWidth_, height)).toRect());
    editor->maximumEditorHeight = height;
    editor->maximumEditorWidth = std::max(s.right() - origin.x(), 20.0);
    editor->automaticallyFitsWidth = !item;
    editor->annotationKind = kind;
    editor->setUndoRedoEnabled(true);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setPlainText(text);
    QPointer<SnipOverlayWindow> self(this);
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
    model_->setEditingText(true);
    editTextPoint_ = origin - s.topLeft();
    styleTextEditor();
    editor->show();
    showToolbar();
    editor->setFocus(Qt::OtherFocusReason);
    // The overlay holds the keyboard; the editor takes it while open.
    if (isVisible()) editor->grabKeyboard();
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    update();
}

void SnipOverlayWindow::styleTextEditor() {
    if (!textEditor_) return;
    PaintItem scratch(PaintKind::text, model_->color(), QPointF(), 1.5);
    model_->applyStyle(scratch);
    QFont font = scratch.textFont();
    // Item fonts are in canvas points, shown here one point per view unit.
    font.setPointSizeF(scratch.fontSize * 72.0 / std::max(1, logicalDpiY()));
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
    textEditor_->outlineColor = model_->outlineColor();
    textEditor_->outlineWeight = model_->outlineWeight();
    textEditor_->annotationBackground = model_->textBackground();
    textEditor_->annotationBackdrop = model_->textBackdrop();
    // A style sheet outranks the palette, so the typing colour goes into it.
    textEditor_->setStyleSheet(
        QStringLiteral("QTextEdit { background: transparent; border: 1px solid rgba(0, 122, 255, 153); color: %1; }")
            .arg(scratch.color.name(QColor::HexRgb)));
    textEditor_->setTextCursor(kept);
    textEditor_->fitToText();
    textEditor_->viewport()->update();
}

void SnipOverlayWindow::commitTextEditing() {
    if (!textEditor_) return;
    const EditState before = textEditStart_ ? *textEditStart_ : editState();
    const QString text = textEditor_->toPlainText();
    PaintItemRef item = editingExisting_;
    const bool isNew = !item;
    if (isNew) item = std::make_shared<PaintItem>(textEditor_->annotationKind, model_->color(), editTextPoint_, 1.5);
    if (!text.isEmpty()) {
        if (item->kind() == PaintKind::number)
            item->text = normalizedNumberLabel(text, item->text.isEmpty() ? QStringLiteral("1") : item->text);
        else
            item->text = text;
        item->textWidth = textEditor_->width();
        model_->applyStyle(*item);
        if (isNew) items_.push_back(item);
        selectedText_ = selectedObject_ = item;
    } else {
        std::erase(items_, item);
        selectedText_.reset();
        selectedObject_.reset();
    }
    AnnotationTextView *editor = textEditor_;
    textEditor_ = nullptr;
    editingExisting_.reset();
    textEditStart_.reset();
    model_->setEditingText(false);
    editor->releaseKeyboard();
    editor->hide();
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
    if (isVisible()) grabKeyboard();
    recordEdit(before);
    showToolbar();
    update();
}

void SnipOverlayWindow::cancelTextEditing() {
    if (!textEditor_) return;
    AnnotationTextView *editor = textEditor_;
    textEditor_ = nullptr;
    editingExisting_.reset();
    textEditStart_.reset();
    model_->setEditingText(false);
    if (selectedText_) model_->adoptStyle(*selectedText_);
    editor->releaseKeyboard();
    editor->hide();
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
    if (isVisible()) grabKeyboard();
    showToolbar();
    update();
}

void SnipOverlayWindow::toggleTextStyle(const QString &letter) {
    if (model_->kind() != PaintKind::text && model_->kind() != PaintKind::number) return;
    if (letter == QLatin1String("b")) model_->setBold(!model_->bold());
    if (letter == QLatin1String("i")) model_->setItalic(!model_->italic());
    if (letter == QLatin1String("u")) model_->setUnderline(!model_->underline());
    applyToolStyleToSelection();
}

// --- History and toolbar reports ---

void SnipOverlayWindow::undo() {
    commitTextEditing();
    if (embedded_) {
        if (embeddedHooks_.command) embeddedHooks_.command(QStringLiteral("undo"));
        return;
    }
    if (auto state = history_.undo(editState())) restore(*state);
}

void SnipOverlayWindow::redo() {
    commitTextEditing();
    if (embedded_) {
        if (embeddedHooks_.command) embeddedHooks_.command(QStringLiteral("redo"));
        return;
    }
    if (auto state = history_.redo(editState())) restore(*state);
}

void SnipOverlayWindow::perform(const SnipChange &change) {
    if (completed_ || watermarkEditing_) return;
    if (captureRuler_) {
        if (const auto *mode = std::get_if<PixelRulerMode>(&change)) {
            captureRuler_->begin(*mode, cursor_);
            model_->setRulerMode(captureRuler_->mode());
            setFocus(Qt::OtherFocusReason);
            return update();
        }
        if (SnipChanges::isText(change, SnipChanges::undo) || SnipChanges::isText(change, SnipChanges::redo))
            return stepRulerHistory(SnipChanges::isText(change, SnipChanges::redo));
        const QString *text = std::get_if<QString>(&change);
        const bool inspector = text && (*text == SnipChanges::pixelInspector || *text == SnipChanges::pixelFormat ||
                                        *text == SnipChanges::copyPixelColor || *text == SnipChanges::applyPixelColor);
        if (!inspector) endMeasuring(false);
    }
    if (const auto *kind = std::get_if<PaintKind>(&change)) {
        (void)kind; // the toolbar has set the tool already
        commitTextEditing();
        clearItemSelection();
        showToolbar();
        update();
        return;
    }
    if (const auto *color = std::get_if<QColor>(&change)) model_->setColor(*color);
    if (const auto *width = std::get_if<double>(&change)) model_->setLineWidth(*width);
    const QString *text = std::get_if<QString>(&change);
    if (text) {
        if (*text == SnipChanges::pixelFormat) return update();
        if (*text == SnipChanges::effect || *text == SnipChanges::effectBegin || *text == SnipChanges::effectEnd) {
            updateEffect(*text);
            return update();
        }
        if (*text == SnipChanges::commitText) {
            commitTextEditing();
            showToolbar();
        } else if (*text == SnipChanges::undo) {
            undo();
        } else if (*text == SnipChanges::redo) {
            redo();
        } else if (*text == SnipChanges::clear) {
            commitTextEditing();
            const EditState before = editState();
            items_.clear();
            clearItemSelection();
            model_->nextNumber = 1;
            recordEdit(before);
        } else {
            applyToolStyleToSelection();
        }
    } else {
        applyToolStyleToSelection();
    }
    update();
}

void SnipOverlayWindow::updateEffect(const QString &command) {
    if (command == SnipChanges::effectBegin) {
        effectEditStart_ = editState();
        return;
    }
    if (selectedEffect_ && selectedEffect_->kind() == model_->kind() && contains(selectedEffect_)) {
        const bool started = effectEditStart_.has_value();
        const EditState before = started ? *effectEditStart_ : editState();
        selectedEffect_->effectOpacity = model_->effectOpacity();
        selectedEffect_->effectStrength = model_->effectStrength();
        if (command == SnipChanges::effectEnd || !started) {
            recordEdit(before);
            effectEditStart_.reset();
        }
        update();
        return;
    }
    effectEditStart_.reset();
}

void SnipOverlayWindow::applyToolStyleToSelection() {
    model_->setFontSize(std::clamp(model_->fontSize(), 8.0, 144.0));
    if (textEditor_) {
        styleTextEditor();
        QPointer<SnipOverlayWindow> self(this);
        QPointer<AnnotationTextView> editor(textEditor_);
        QTimer::singleShot(0, this, [self, editor] {
            if (self && editor && self->textEditor_ == editor) editor->setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    const PaintItemRef target = selectedText_ ? selectedText_ : selectedObject_;
    if (!contains(target)) return;
    const EditState before = editState();
    switch (target->kind()) {
    case PaintKind::text:
    case PaintKind::number:
        model_->applyStyle(*target);
        break;
    case PaintKind::sticker:
        target->stickerRotation = model_->stickerRotation();
        target->stickerMirrored = model_->stickerMirrored();
        target->color = model_->color();
        target->stickerSize = std::max(
            1.0, std::min({std::max(model_->stickerSize(), 16.0), selection_.width() - target->points.front().x(),
                           selection_.height() - target->points.front().y()}));
        break;
    case PaintKind::magnifier:
        target->effectStrength = model_->magnifierZoom();
        break;
    case PaintKind::spotlight:
        for (const PaintItemRef &item : items_)
            if (item->kind() == PaintKind::spotlight) item->effectOpacity = model_->spotlightOpacity();
        break;
    default:
        target->color = model_->color();
        target->lineWidth = model_->lineWidth();
        target->cornerRadius = model_->cornerRadius();
        target->arrowStyle = model_->arrowStyle();
        break;
    }
    recordEdit(before);
    update();
}

// --- Keys on a picked item ---

bool SnipOverlayWindow::handleItemKey(int code, QKeyEvent *event, const EditState &before) {
    enum : int { keyDelete = 51, keyForwardDelete = 117, keyLeft = 123, keyRight = 124, keyDown = 125, keyUp = 126 };
    const Qt::KeyboardModifiers m = event->modifiers();
    const bool command = m & Qt::ControlModifier;
    const PaintItemRef picked = selectedObject_ ? selectedObject_ : selectedText_;
    if (command && event->key() == Qt::Key_D && contains(picked)) {
        auto copy = std::make_shared<PaintItem>(PaintSnapshot(*picked));
        copy->move(QPointF(12, 12));
        items_.push_back(copy);
        selectedObject_ = copy;
        selectedText_ = isTextLike(copy->kind()) ? copy : nullptr;
        recordEdit(before);
        update();
        return true;
    }
    if (command && selectedText_ &&
        (event->key() == Qt::Key_B || event->key() == Qt::Key_I || event->key() == Qt::Key_U)) {
        toggleTextStyle(event->key() == Qt::Key_B   ? QStringLiteral("b")
                        : event->key() == Qt::Key_I ? QStringLiteral("i")
                                                    : QStringLiteral("u"));
        recordEdit(before);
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
        update();
        recordEdit(before);
        return true;
    }
    if (code == keyDelete || code == keyForwardDelete) {
        std::erase(items_, picked);
        selectedText_.reset();
        selectedObject_.reset();
        recordEdit(before);
        update();
        return true;
    }
    return false;
}

// --- Further actions ---

void SnipOverlayWindow::performExtra(const SnipExtraAction &action) {
    if (completed_ || windowCapturePending_ || watermarkEditing_ || sharingImage_) return;
    if (action.kind == SnipExtraAction::Kind::measure) return toggleMeasuring();
    endMeasuring(false);
    if (action.kind == SnipExtraAction::Kind::watermark) return openWatermarkEditor();
    if (action.kind == SnipExtraAction::Kind::lastWatermark) {
        commitTextEditing();
        if (watermarkServices().loadLast) applyWatermark(watermarkServices().loadLast());
        return;
    }
    if (action.kind == SnipExtraAction::Kind::palette) {
        const QImage image = selectionImage();
        if (image.isNull() || !action.palette) return;
        const std::vector<QColor> palette = extractPalette(image, 6);
        emit colorTextCopied(formatPalette(*action.palette, palette));
        showHint(L10n::count(CaptureUIKey::palette_copied, qint64(palette.size()),
                             {PaletteFormats::title(*action.palette), QString::number(palette.size())}),
                 true);
        return;
    }
    if (action.kind == SnipExtraAction::Kind::redact) {
        startPrivacyReview();
        return;
    }
    const bool scrolling = action.kind == SnipExtraAction::Kind::scrolling;
    if (scrolling || action.kind == SnipExtraAction::Kind::recording) {
        // These follow the live screen, so drawn annotations would be lost.
        if (!items_.empty() || textEditor_) {
            showHint(L10n::capture(scrolling ? CaptureUIKey::capture_clearBeforeScroll
                                             : CaptureUIKey::capture_clearBeforeRecord),
                     false);
            if (!scrolling) showToolbar();
            return;
        }
        const double minimum = scrolling ? 80 : 16;
        if (selection_.width() < minimum || selection_.height() < minimum) {
            showHint(
                L10n::capture(scrolling ? CaptureUIKey::capture_minimumScroll : CaptureUIKey::capture_minimumRecord),
                false);
            showToolbar();
            return;
        }
    }
    commitTextEditing();
    emit extraRequested(this, action);
}

quint32 SnipOverlayWindow::selectionWindowID() const {
    if (capturedWindow_) return capturedWindow_->target.windowID;
    const qint64 self = QCoreApplication::applicationPid();
    for (const WindowCandidate &candidate : candidates_)
        if (candidate.rect.contains(selection_.center().toPoint()) && candidate.ownerPID.value_or(-1) != self)
            return candidate.windowID;
    return 0;
}

// --- Drawing ---

EffectImages *SnipOverlayWindow::effectImages() {
    const bool needed =
        std::any_of(items_.begin(), items_.end(), [](const PaintItemRef &i) { return isEffect(i->kind()); });
    if (!needed) return nullptr;
    if (!baseCache_ || baseCacheRect_ != selection_) {
        const QImage image = selectionImage();
        if (image.isNull()) return nullptr;
        baseCache_ = std::make_shared<EffectImages>(image, selection_.width());
        baseCacheRect_ = selection_;
    }
    return baseCache_.get();
}

const QImage *SnipOverlayWindow::emphasisImage() {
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
    if (emphasis_.isNull() || emphasisRect_ != selection_ || emphasisItems_ != snapshots) {
        const QImage image = selectionImage();
        if (image.isNull()) return nullptr;
        std::optional<QImage> rendered = renderAnnotations(image, others, effectImages(), selection_.size());
        emphasis_ = rendered ? *rendered : image;
        emphasisRect_ = selection_;
        emphasisItems_ = std::move(snapshots);
    }
    return &emphasis_;
}

void SnipOverlayWindow::drawAnnotations(QPainter &p) {
    AnnotationCanvas canvas;
    canvas.size = selection_.size();
    canvas.effects = effectImages();
    canvas.magnifierSource = emphasisImage();
    p.save();
    p.setClipRect(selection_);
    p.translate(selection_.topLeft());
    drawSpotlight(p, items_, canvas.size);
    for (bool watermarks : {false, true})
        for (const PaintItemRef &item : items_)
            if (static_cast<bool>(item->watermark) == watermarks && item != editingExisting_)
                drawPaintItem(p, *item, canvas);
    p.setRenderHint(QPainter::Antialiasing);
    if (contains(selectedEffect_)) {
        p.setPen(QPen(kBlue, 1, Qt::CustomDashLine));
        QPen pen(kBlue, 1);
        pen.setDashPattern({3, 3});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(selectedEffect_->bounds());
    }
    if (selectedText_ && !textEditor_ && contains(selectedText_)) {
        QPen pen(kBlue, 1);
        pen.setDashPattern({3, 3});
        p.setPen(pen);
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

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(selection_.topLeft());
    if (selectedText_ && selectedText_->kind() == PaintKind::sticker && !textEditor_ && contains(selectedText_)) {
        const QRectF square(selectedText_->points.front(),
                            QSizeF(selectedText_->stickerSize, selectedText_->stickerSize));
        const QPointF anchor = selectedText_->stickerTransform().map(QPointF(square.center().x(), square.top()));
        const QPointF handle = rotationHandlePoint(*selectedText_);
        p.setPen(QPen(kAccent, 1));
        p.drawLine(anchor, handle);
        p.setBrush(Qt::white);
        p.drawEllipse(handle, 4, 4);
    }
    if (const PaintItemRef shape = selectedShape(); shape && dragMode_ != DragMode::paint) {
        const QRectF frame = spanned(shape->points[0], shape->points[1]);
        QPen pen(kAccent, 1);
        pen.setDashPattern({3, 3});
        p.save();
        p.setClipRect(QRectF(QPointF(0, 0), selection_.size()));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(frame);
        p.restore();
        p.setPen(QPen(kAccent, 1));
        p.setBrush(Qt::white);
        const QRectF reach = QRectF(QPointF(0, 0), selection_.size()).adjusted(-1, -1, 1, 1);
        for (SelectionEdge edge : SelectionEdges::allCases()) {
            const QPointF c = overlay::handlePoint(frame, edge);
            if (reach.contains(c)) p.drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
        }
    }
    if (const PaintItemRef line = selectedLine(); line && dragMode_ != DragMode::paint) {
        p.setPen(QPen(kAccent, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(line->points[0], 4, 4);
        p.drawEllipse(line->points[1], 4, 4);
    }
    p.restore();
}

} // namespace tessaron
