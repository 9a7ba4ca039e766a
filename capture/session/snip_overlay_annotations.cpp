// The overlay as the annotations' host: presses in the edit phase between
// the selection's grips and the annotations, undo and redo over the
// overlay's history, the toolbar's reports, and the further actions.

#include "capture/session/snip_overlay_window.h"

#include "capture/annotations/annotation_text_view.h"
#include "capture/session/overlay_geometry.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "capture/tools/palette.h"
#include "capture/tools/snip_tool_model.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QCoreApplication>

namespace tessaron {

std::optional<QColor> SnipOverlayWindow::annotationColorAt(const QPointF &at) const {
    if (auto sample = pixelSource().sample(at)) return sample->color;
    return std::nullopt;
}

void SnipOverlayWindow::editPress(const QPointF &at) {
    const bool inside = selection_.contains(at);
    const std::optional<SelectionEdge> edge = overlay::selectionEdge(selection_, at);
    const bool onHandle = annotations_->onHandle(at);
    if (!inside && !edge && !onHandle) {
        dragMode_ = DragMode::none;
        editStart_.reset();
        return;
    }
    if (clickCount_ == 2 && model_->kind() == PaintKind::none && inside && !onHandle && !edge &&
        !annotations_->itemAt(at)) {
        endDrag();
        editStart_.reset();
        finishSelection(SnipFinishAction::copy);
        return;
    }
    if (annotations_->pressHandle(at)) {
        dragMode_ = DragMode::annotation;
        hoverSnap_.reset();
        return;
    }
    if (edge) {
        dragMode_ = DragMode::resize;
        activeSnap_ = edge;
        return;
    }
    if (annotations_->pressInside(at, clickCount_)) {
        dragMode_ = annotations_->gesture() == AnnotationEditor::Gesture::none ? DragMode::none : DragMode::annotation;
        return;
    }
    annotations_->clearItemSelection();
    dragMode_ = DragMode::move;
    dragStart_ = at;
    setCursor(Qt::ClosedHandCursor);
}

void SnipOverlayWindow::commitTextEditing() {
    annotations_->commitTextEditing();
}

void SnipOverlayWindow::cancelTextEditing() {
    annotations_->cancelTextEditing();
}

// --- History and toolbar reports ---

void SnipOverlayWindow::undo() {
    commitTextEditing();
    if (auto state = history_.undo(editState())) restore(*state);
}

void SnipOverlayWindow::redo() {
    commitTextEditing();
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
    if (annotations_->perform(change)) return;
    if (SnipChanges::isText(change, SnipChanges::undo))
        undo();
    else if (SnipChanges::isText(change, SnipChanges::redo))
        redo();
    update();
}

// --- Further actions ---

void SnipOverlayWindow::performExtra(const SnipExtraAction &action) {
    if (completed_ || windowCapturePending_ || watermarkEditing_ || sharingImage_) return;
    if (action.kind == SnipExtraAction::Kind::measure) return toggleMeasuring();
    endMeasuring(false);
    if (action.kind == SnipExtraAction::Kind::watermark) return openWatermarkEditor();
    if (action.kind == SnipExtraAction::Kind::lastWatermark) {
        commitTextEditing();
        applyWatermark(lastWatermarkLayer());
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
        if (!items().empty() || textEditor()) {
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

} // namespace tessaron
