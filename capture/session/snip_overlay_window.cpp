#include "capture/session/snip_overlay_window.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/loupe/capture_loupe.h"
#include "capture/pixels/window_hover_outline.h"
#include "capture/session/overlay_geometry.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "capture/tools/snip_tool_model.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "imaging/color_format.h"
#include "shortcuts/shortcut_store.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
const QColor kRed(0xff, 0x3b, 0x30);
const QColor kTeal(0x30, 0xb0, 0xc7);

bool isArrow(quint16 code) {
    return code >= keyLeft && code <= keyUp;
}

// Ctrl stands for the command key, Alt for option, Super for control.
bool command(Qt::KeyboardModifiers m) {
    return m & Qt::ControlModifier;
}
bool option(Qt::KeyboardModifiers m) {
    return m & Qt::AltModifier;
}

// Where the source names no other windows, the hint offers no window to click.
CaptureUIKey captureHint(const platform::ScreenSource &screen) {
    return screen.offers(platform::ScreenCapability::pickWindows) ? CaptureUIKey::hint_captureArea
                                                                  : CaptureUIKey::hint_captureAreaOnly;
}

bool shortcutSwitchedOff(const ShortcutConfiguration &configuration, AppShortcut action) {
    return configuration.overrides.contains(rawValue(action)) && !configuration.chord(action);
}

QString chordText(const ShortcutConfiguration &configuration, AppShortcut action, quint16 fallbackCode,
                  quint64 fallbackModifiers) {
    if (shortcutSwitchedOff(configuration, action)) return L10n::capture(CaptureUIKey::loupe_copyDisabled);
    const std::optional<ShortcutChord> chord = configuration.chord(action);
    return (chord ? *chord : ShortcutChord{fallbackCode, fallbackModifiers}).displayText();
}
} // namespace

SnipOverlayWindow::SnipOverlayWindow(const platform::ScreenSource &screen, const ShortcutStore &shortcuts,
                                     FrozenScreen frozen, PrivacyBandReader readPrivacyBands,
                                     WatermarkEditorOpener openWatermarkEditor, QWidget *panel)
    : QWidget(panel, panel ? Qt::Widget
                           : Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      screen_(screen), shortcuts_(shortcuts), frozen_(std::move(frozen)),
      openWatermarkEditor_(std::move(openWatermarkEditor)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    if (panel) {
        setGeometry(QRect(QPoint(0, 0), frozen_.geometry.size()));
    } else {
        setWindowTitle(QStringLiteral("Tessaron capture"));
        if (frozen_.screen) setScreen(frozen_.screen);
        setGeometry(frozen_.geometry);
    }
    installAccessibility();
    model_ = new SnipToolModel(this);
    annotations_ = new AnnotationEditor(this, model_, *this, std::move(readPrivacyBands));
    // The toolbar is built when a region is first chosen: the pick phase
    // has none, and building it would hold up the overlay's first frame.
    // The toolbar rebuilds on the next turn after a model change; disable after it.
    connect(model_, &SnipToolModel::changed, this,
            [this] { QTimer::singleShot(0, this, [this] { disableUnavailableActions(); }); });
}

void SnipOverlayWindow::setUnavailableActions(std::set<QString> ids) {
    unavailable_ = std::move(ids);
    disableUnavailableActions();
}

void SnipOverlayWindow::disableUnavailableActions() {
    if (!toolbar_) return;
    for (const QString &id : unavailable_) {
        for (QWidget *control : toolbar_->findChildren<QWidget *>(id)) control->setEnabled(false);
        for (QAction *entry : toolbar_->findChildren<QAction *>(id)) entry->setEnabled(false);
    }
}

void SnipOverlayWindow::setCandidates(std::vector<WindowCandidate> candidates) {
    for (WindowCandidate &candidate : candidates) candidate.rect.translate(-frozen_.geometry.topLeft());
    candidates_ = std::move(candidates);
}

void SnipOverlayWindow::setDetectedRegions(std::vector<QRectF> regions) {
    if (completed_) return;
    detectedRegions_ = std::move(regions);
    if (phase_ == Phase::pick && dragMode_ == DragMode::none && hasHovered_) {
        updateHover(QGuiApplication::queryKeyboardModifiers(), cursor_);
        update();
    }
}

void SnipOverlayWindow::setTextBlocks(std::vector<QRectF> blocks) {
    if (completed_) return;
    textBlocks_ = std::move(blocks);
    if (!cmdHeld_) return;
    // Ctrl went down before the lines were found: offer the one under the pointer now.
    if (phase_ == Phase::pick && dragMode_ == DragMode::none) {
        cursor_ = mapFromGlobal(QCursor::pos());
        updateHover(QGuiApplication::queryKeyboardModifiers(), cursor_);
    }
    update();
}

// --- Edit state ---

EditState SnipOverlayWindow::editState() const {
    return EditState::capture(selection_, items(), model_->nextNumber);
}

void SnipOverlayWindow::recordEdit(const EditState &before) {
    // The toolbar reads the items (its Clear entry).
    if (history_.record(before, editState())) model_->setItems(items());
    model_->setCanUndo(history_.canUndo());
    model_->setCanRedo(history_.canRedo());
}

void SnipOverlayWindow::restore(const EditState &state) {
    phase_ = state.selection.width() >= 2 ? Phase::edit : Phase::pick;
    updateHoverOutline();
    selection_ = state.selection;
    itemList() = state.rebuildItems();
    model_->setItems(items());
    model_->nextNumber = state.nextNumber;
    model_->setCanUndo(history_.canUndo());
    model_->setCanRedo(history_.canRedo());
    annotations_->reset();
    showToolbar();
    update();
}

// --- Selection ---

QRectF SnipOverlayWindow::allowedArea() const {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    if (capturedWindow_) return capturedWindow_->frame.intersected(bounds);
    return bounds;
}

void SnipOverlayWindow::setSelection(const QRectF &selection) {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    const QRectF clipped = selection.normalized().intersected(bounds);
    if (clipped.width() < 1 || clipped.height() < 1) {
        selection_ = {};
        itemList().clear();
        model_->setItems(items());
        annotations_->clearItemSelection();
        phase_ = Phase::pick;
        updateHoverOutline();
        capturedWindow_.reset();
        if (toolbar_) toolbar_->hide();
        update();
        return;
    }
    selection_ = clipped;
    if (dragMode_ == DragMode::create) {
        if (toolbar_) toolbar_->hide();
    } else {
        phase_ = Phase::edit;
        updateHoverOutline();
        showToolbar();
    }
    update();
}

void SnipOverlayWindow::applySelection(const QRectF &r) {
    if (r.width() < 4 || r.height() < 4) return;
    lockedPixel_.reset();
    inspectedPoint_.reset();
    selection_ = r.intersected(QRectF(QPointF(0, 0), QSizeF(size())));
    phase_ = Phase::edit;
    hoverWindow_.reset();
    updateHoverOutline();
    itemList().clear();
    model_->setItems(items());
    annotations_->clearItemSelection();
    model_->nextNumber = 1;
    showToolbar();
    update();
}

void SnipOverlayWindow::setSelectionKeepingAnnotations(const QRectF &r) {
    const QPointF shift = selection_.topLeft() - r.topLeft();
    if (!shift.isNull())
        for (const PaintItemRef &item : items()) item->move(shift);
    selection_ = r;
}

QImage SnipOverlayWindow::selectionImage() const {
    if (selection_.width() <= 1 || selection_.height() <= 1) return {};
    if (capturedWindow_) {
        const QRectF f = capturedWindow_->frame;
        if (f.width() <= 0 || f.height() <= 0) return {};
        if (!f.adjusted(-0.01, -0.01, 0.01, 0.01).contains(selection_)) return {};
        if (selection_ == f) return capturedWindow_->image;
        const double kx = capturedWindow_->image.width() / f.width();
        const double ky = capturedWindow_->image.height() / f.height();
        const QRect pixels(static_cast<int>(std::lround((selection_.left() - f.left()) * kx)),
                           static_cast<int>(std::lround((selection_.top() - f.top()) * ky)),
                           std::max(1, static_cast<int>(std::lround(selection_.width() * kx))),
                           std::max(1, static_cast<int>(std::lround(selection_.height() * ky))));
        QImage image = capturedWindow_->image.copy(pixels.intersected(capturedWindow_->image.rect()));
        image.setDevicePixelRatio(capturedWindow_->image.devicePixelRatio());
        return image;
    }
    const QRect pixels = selectionPixels(selection_, frozen_.scale, frozen_.image.size());
    if (pixels.isEmpty()) return {};
    QImage image = frozen_.image.copy(pixels);
    image.setDevicePixelRatio(frozen_.scale);
    return image;
}

QImage SnipOverlayWindow::selectedImage() const {
    QImage image = selectionImage();
    if (image.isNull() || items().empty()) return image;
    std::optional<QImage> rendered = renderAnnotations(image, items(), nullptr, selection_.size());
    return rendered ? *rendered : QImage();
}

void SnipOverlayWindow::finishSelection(SnipFinishAction action) {
    if (completed_) return;
    if (action == SnipFinishAction::cancel)
        cancelTextEditing();
    else
        commitTextEditing();
    if (windowCapturePending_) {
        if (action == SnipFinishAction::cancel) {
            completed_ = true;
            updateHoverOutline();
            emit finishRequested(this, action);
        } else
            pendingWindowAction_ = action;
        return;
    }
    if (action != SnipFinishAction::cancel) {
        if (selection_.width() <= 1 || selection_.height() <= 1) return;
        if (selectedImage().isNull()) return;
        if (unavailable_.count(QStringLiteral("snip.") + (action == SnipFinishAction::pin    ? QStringLiteral("pin")
                                                          : action == SnipFinishAction::save ? QStringLiteral("save")
                                                          : action == SnipFinishAction::ocr  ? QStringLiteral("ocr")
                                                                                             : QStringLiteral("copy"))))
            return;
    }
    completed_ = true;
    hoverWindow_.reset();
    updateHoverOutline();
    emit finishRequested(this, action);
}

// --- Toolbar ---

void SnipOverlayWindow::showToolbar() {
    if (phase_ != Phase::edit || selection_.isEmpty() || completed_) {
        if (toolbar_) toolbar_->hide();
        return;
    }
    // A press on a toolbar button that ended text editing (the editor lost
    // the focus to it) must come through as a click: the button stays until
    // the press is over, then the toolbar is rebuilt.
    if (toolbar_ && toolbar_->isVisible() && (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
        toolbar_->rect().contains(toolbar_->mapFromGlobal(QCursor::pos()))) {
        if (!toolbarAfterPress_) {
            toolbarAfterPress_ = true;
            QTimer::singleShot(30, this, [this] {
                toolbarAfterPress_ = false;
                showToolbar();
            });
        }
        return;
    }
    if (!toolbar_) {
        SnipToolbarCallbacks callbacks;
        callbacks.finish = [this](SnipFinishAction action) { finishSelection(action); };
        callbacks.extra = [this](const SnipExtraAction &action) { performExtra(action); };
        callbacks.changed = [this](const SnipChange &change) { perform(change); };
        SnipToolbarOptions options;
        options.lastWatermarkStored = lastWatermarkLayer() != nullptr;
        toolbar_ = new SnipToolbarView(model_, options, std::move(callbacks), &shortcuts_, this);
        toolbar_->installEventFilter(this);
    }
    toolbar_->rebuild();
    disableUnavailableActions();
    // Style sheets and fonts apply when a widget is polished: a size taken
    // before is smaller than the toolbar that appears.
    toolbar_->show();
    toolbar_->raise();
    toolbar_->ensurePolished();
    for (QWidget *child : toolbar_->findChildren<QWidget *>()) child->ensurePolished();
    if (QLayout *layout = toolbar_->layout()) layout->activate();
    toolbar_->adjustSize();
    placeToolbar();
}

void SnipOverlayWindow::placeToolbar() {
    if (!toolbar_ || toolbar_->isHidden()) return showToolbar();
    // Placed by the size the widget has, never by a hint of it.
    const QSize real = toolbar_->size().expandedTo(toolbar_->minimumSizeHint());
    if (real != toolbar_->size()) toolbar_->resize(real);
    if (selection_ != toolbarSelection_) {
        toolbarSelection_ = selection_;
        tallestToolbar_ = 0;
    }
    tallestToolbar_ = std::max(tallestToolbar_, real.height());
    toolbar_->move(
        overlay::toolbarFrame(selection_, QSizeF(real), QSizeF(size()), tallestToolbar_).topLeft().toPoint());
}

bool SnipOverlayWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == toolbar_ && event->type() == QEvent::Resize && toolbar_->isVisible() && !placingToolbar_) {
        placingToolbar_ = true;
        placeToolbar();
        placingToolbar_ = false;
    }
    return QWidget::eventFilter(watched, event);
}

void SnipOverlayWindow::showHint(const QString &text, bool transient) {
    annotations_->showHint(text, transient);
}

// --- Hover ---

void SnipOverlayWindow::updateHover(Qt::KeyboardModifiers modifiers, const QPointF &point) {
    cmdHeld_ = command(modifiers);
    hoverText_ = cmdHeld_ ? overlay::nearestBlock(textBlocks_, point) : std::nullopt;
    std::optional<WindowCandidate> hover;
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    if (bounds.contains(point) && !cmdHeld_ && !scrollingSelection_) {
        if (const WindowCandidate *c = WindowCandidate::topmost(point.toPoint(), candidates_)) {
            const QRect r = c->rect.intersected(bounds.toRect());
            if (!r.isNull() && r.width() >= 4 && r.height() >= 4) {
                hover = *c;
                hover->rect = r;
                if (option(modifiers) && c->level == 0 && !detectedRegions_.empty())
                    if (auto region = overlay::regionAt(detectedRegions_, point, QRectF(r))) {
                        hover->rect = region->toAlignedRect();
                        hover->owner = L10n::capture(CaptureUIKey::window_panelPrefix) + c->owner;
                        hover->level = 0;
                    }
            }
        } else if (auto region = overlay::regionAt(detectedRegions_, point)) {
            if (region->width() * region->height() < 0.8 * bounds.width() * bounds.height())
                hover = WindowCandidate{region->toAlignedRect(), L10n::capture(CaptureUIKey::window_panel), 0, 0, {}};
        }
    }
    hoverWindow_ = hover;
    updateHoverOutline();
}

void SnipOverlayWindow::updateHoverOutline() {
    if (!completed_ && phase_ == Phase::pick && dragMode_ != DragMode::create && hoverWindow_) {
        if (!hoverOutline_) hoverOutline_ = new WindowHoverOutlineView(this);
        hoverOutline_->update(QRectF(hoverWindow_->rect)); // places and shows it
        hoverOutline_->raise();
    } else if (hoverOutline_) {
        hoverOutline_->update(std::nullopt);
    }
}

void SnipOverlayWindow::updateEditCursor(const QPointF &position) {
    hoverSnap_.reset();
    Qt::CursorShape shape = Qt::CrossCursor;
    if (auto edge = overlay::selectionEdge(selection_, position)) {
        hoverSnap_ = edge;
        if (*edge == SelectionEdge::t || *edge == SelectionEdge::b)
            shape = Qt::SizeVerCursor;
        else if (*edge == SelectionEdge::l || *edge == SelectionEdge::r)
            shape = Qt::SizeHorCursor;
    } else if (auto over = annotations_->cursorAt(position)) {
        shape = *over;
    } else {
        shape = annotations_->toolCursor();
    }
    setCursor(shape);
}

// --- Pixel inspector ---

CapturePixelSource SnipOverlayWindow::pixelSource() const {
    if (capturedWindow_) return {capturedWindow_->image, capturedWindow_->frame};
    return {frozen_.image, QRectF(QPointF(0, 0), QSizeF(size()))};
}

bool SnipOverlayWindow::showsPixelInspector() const {
    if (completed_ || windowCapturePending_ || model_->isEditingText() || captureRuler_ || textEditor()) return false;
    if (phase_ == Phase::pick) return pickInspectorEnabled_;
    return model_->inspectingPixels() || dragMode_ == DragMode::resize;
}

bool SnipOverlayWindow::isPixelLocked() const {
    return lockedPixel_.has_value();
}

std::optional<CapturePixelSample> SnipOverlayWindow::currentPixelSample() const {
    const CapturePixelSource source = pixelSource();
    if (source.image.isNull()) return std::nullopt;
    if (lockedPixel_) return source.sampleAtPixel(lockedPixel_->x(), lockedPixel_->y());
    return source.sample(inspectedPoint_.value_or(cursor_));
}

void SnipOverlayWindow::updateInspectedPoint(const QPointF &point) {
    if (isPixelLocked()) return;
    const CapturePixelSource source = pixelSource();
    if (source.image.isNull()) return;
    if (toolbar_ && toolbar_->isVisible() && toolbar_->geometry().contains(point.toPoint())) return;
    QPointF p = point;
    const QRectF f = source.frame;
    if (dragMode_ != DragMode::none) {
        p.setX(std::clamp(p.x(), f.left(), std::nextafter(f.right(), f.left())));
        p.setY(std::clamp(p.y(), f.top(), std::nextafter(f.bottom(), f.top())));
    }
    if (std::isfinite(p.x()) && std::isfinite(p.y()) && p.x() >= f.left() && p.x() < f.right() && p.y() >= f.top() &&
        p.y() < f.bottom())
        inspectedPoint_ = p;
}

void SnipOverlayWindow::unlockPixel() {
    if (!lockedPixel_) return;
    if (auto sample = currentPixelSample()) inspectedPoint_ = sample->point;
    lockedPixel_.reset();
    updateInspectedPoint(cursor_);
}

// --- Pointer ---

void SnipOverlayWindow::endDrag() {
    dragMode_ = DragMode::none;
    dragStart_.reset();
    activeSnap_.reset();
    annotations_->endGesture();
}

void SnipOverlayWindow::mousePressEvent(QMouseEvent *event) {
    if (completed_ || watermarkEditing_) return;
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::MetaModifier))) {
        finishSelection(SnipFinishAction::cancel);
        return;
    }
    if (event->button() != Qt::LeftButton || windowCapturePending_) return;
    if (captureRuler_) return rulerPress(event->position());
    const int clicks = std::exchange(clickCount_, 1);
    setFocus(Qt::MouseFocusReason);
    // A compositor that places the windows gives the keyboard to the
    // output's overlay under the pointer; the application's own grab follows it there.
    if (!screen_.offers(platform::ScreenCapability::placeWindows) && QWidget::keyboardGrabber() != this) grabKeyboard();
    if (textEditor()) {
        // A press beside an open text editor only closes it.
        commitTextEditing();
        showToolbar();
        update();
        return;
    }
    const QPointF at = event->position();
    editStart_ = phase_ == Phase::edit ? std::optional<EditState>(editState()) : std::nullopt;
    cursor_ = at;
    updateInspectedPoint(at);
    cmdHeld_ = command(event->modifiers());

    if (phase_ == Phase::pick) {
        selection_ = {};
        updateHover(event->modifiers(), at);
        if (cmdHeld_ && hoverText_) {
            applySelection(*hoverText_);
            return;
        }
        dragStart_ = at;
        dragMode_ = DragMode::create;
        updateHoverOutline();
        emit selectionStarted(this);
        update();
        return;
    }
    clickCount_ = clicks;
    editPress(at);
    clickCount_ = 1;
    update();
}

void SnipOverlayWindow::mouseDoubleClickEvent(QMouseEvent *event) {
    if (completed_ || event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (windowCapturePending_) {
        if (selection_.contains(at)) pendingWindowAction_ = SnipFinishAction::copy;
        return;
    }
    clickCount_ = 2;
    mousePressEvent(event);
}

void SnipOverlayWindow::mouseMoveEvent(QMouseEvent *event) {
    if (completed_) return;
    const QPointF at = event->position();
    cursor_ = at;
    hasHovered_ = true;
    updateInspectedPoint(at);
    if (windowCapturePending_) return;
    if (captureRuler_) return rulerMove(at, event->modifiers(), event->buttons() & Qt::LeftButton);
    switch (dragMode_) {
    case DragMode::none:
        if (phase_ == Phase::pick)
            updateHover(event->modifiers(), at);
        else
            updateEditCursor(at);
        break;
    case DragMode::create:
        createSelectionTo(at, event->modifiers());
        break;
    case DragMode::move:
        if (!dragStart_) break;
        selection_ = overlay::constrainMoved(selection_.translated(at - *dragStart_), allowedArea());
        dragStart_ = at;
        if (toolbar_) toolbar_->hide();
        break;
    case DragMode::resize:
        if (!activeSnap_) break;
        setSelectionKeepingAnnotations(SelectionEdges::resize(*activeSnap_, selection_, at, allowedArea()));
        if (toolbar_) toolbar_->hide();
        break;
    default:
        annotations_->drag(at, event->modifiers());
        break;
    }
    update();
}

void SnipOverlayWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (completed_ || windowCapturePending_ || event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (captureRuler_) return rulerRelease(at, event->modifiers());
    const QPointF lastMove = std::exchange(cursor_, at);
    switch (dragMode_) {
    case DragMode::annotation:
        annotations_->release();
        break;
    case DragMode::move:
    case DragMode::resize:
        showToolbar();
        updateEditCursor(at);
        break;
    case DragMode::create:
        // The drag ends where the button was let go, whatever moves before
        // it were merged or never delivered.
        if (at != lastMove) createSelectionTo(at, event->modifiers());
        completePick(at, event->modifiers());
        break;
    case DragMode::none:
        break;
    }
    update();
    endDrag();
    if (editStart_) recordEdit(*editStart_);
    editStart_.reset();
}

void SnipOverlayWindow::createSelectionTo(const QPointF &at, Qt::KeyboardModifiers modifiers) {
    if (!dragStart_) return;
    std::optional<QRectF> window;
    if (const WindowCandidate *c = WindowCandidate::topmost(at.toPoint(), candidates_)) window = QRectF(c->rect);
    const bool shift = modifiers & Qt::ShiftModifier;
    selection_ = overlay::createRect(*dragStart_, at, shift, option(modifiers), window)
                     .intersected(QRectF(QPointF(0, 0), QSizeF(size())));
}

void SnipOverlayWindow::completePick(const QPointF &, Qt::KeyboardModifiers modifiers) {
    bool click = false;
    if (selection_.width() < 4 || selection_.height() < 4) {
        if (hoverWindow_) {
            selection_ = QRectF(hoverWindow_->rect);
            click = true;
        } else if (hoverText_) {
            selection_ = *hoverText_;
            click = true;
        } else {
            selection_ = {};
            return;
        }
    }
    selection_ = selection_.intersected(QRectF(QPointF(0, 0), QSizeF(size())));
    if (click && !option(modifiers) && hoverWindow_ && hoverWindow_->windowID != 0 && captureWindow_) {
        const WindowCandidate hovered = *hoverWindow_;
        auto match = std::find_if(candidates_.begin(), candidates_.end(),
                                  [&](const WindowCandidate &c) { return c.windowID == hovered.windowID; });
        fetchWindow(match != candidates_.end() ? *match : hovered);
        return;
    }
    phase_ = Phase::edit;
    hoverWindow_.reset();
    updateHoverOutline();
    if (quickOCR_) return finishSelection(SnipFinishAction::ocr);
    if (scrollingSelection_) return performExtra(SnipExtraAction::of(SnipExtraAction::Kind::scrolling));
    showToolbar();
}

void SnipOverlayWindow::fetchWindow(const WindowCandidate &candidate) {
    windowCapturePending_ = true;
    showHint(L10n::capture(CaptureUIKey::window_fetching), false);
    QPointer<SnipOverlayWindow> self(this);
    const QRectF frame(candidate.rect);
    // The pointer handlers stay inert until the image is in.
    QTimer::singleShot(0, this, [self, candidate, frame] {
        if (!self) return;
        const QImage image = self->captureWindow_(candidate, self->frozen_.scale);
        self->windowCapturePending_ = false;
        if (self->completed_) return;
        if (image.isNull()) {
            self->selection_ = {};
            self->pendingWindowAction_.reset();
            self->showHint(L10n::capture(CaptureUIKey::window_failed), true);
            return;
        }
        self->capturedWindow_ = CapturedWindow{image, frame, candidate};
        self->selection_ = frame.intersected(QRectF(QPointF(0, 0), QSizeF(self->size())));
        self->model_->setHint({});
        self->phase_ = Phase::edit;
        self->hoverWindow_.reset();
        self->updateHoverOutline();
        self->showToolbar();
        self->update();
        if (self->quickOCR_) self->pendingWindowAction_ = SnipFinishAction::ocr;
        if (auto action = self->pendingWindowAction_) {
            self->pendingWindowAction_.reset();
            self->finishSelection(*action);
        }
    });
}

void SnipOverlayWindow::leaveEvent(QEvent *) {
    if (captureRuler_) {
        captureRuler_->hover(QPointF(-1, -1));
        update();
        return;
    }
    if (phase_ != Phase::pick || dragMode_ != DragMode::none) return;
    hasHovered_ = false;
    hoverWindow_.reset();
    updateHoverOutline();
    hoverText_.reset();
    update();
}

void SnipOverlayWindow::wheelEvent(QWheelEvent *event) {
    if (!showsPixelInspector()) return;
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    magnifierIndex_ = overlay::stepMagnifier(magnifierIndex_, delta);
    update();
}

// --- Keyboard ---

bool SnipOverlayWindow::handleInspectorKey(int code, QKeyEvent *event) {
    if (!showsPixelInspector()) return false;
    const Qt::KeyboardModifiers m = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (isArrow(static_cast<quint16>(code))) {
        if (!isPixelLocked()) return false;
        if (command(m)) {
            unlockPixel();
            return false;
        }
        if (m != Qt::NoModifier) return false;
        const auto sample = currentPixelSample();
        const CapturePixelSource source = pixelSource();
        if (!sample || source.image.isNull()) return false;
        QPoint p = sample->pixel;
        if (code == keyLeft) p.rx() -= 1;
        if (code == keyRight) p.rx() += 1;
        if (code == keyUp) p.ry() -= 1;
        if (code == keyDown) p.ry() += 1;
        p.setX(std::clamp(p.x(), 0, source.image.width() - 1));
        p.setY(std::clamp(p.y(), 0, source.image.height() - 1));
        lockedPixel_ = p;
        update();
        return true;
    }
    if (code == keyEscape && m == Qt::NoModifier) {
        if (isPixelLocked()) {
            unlockPixel();
            update();
            return true;
        }
        if (phase_ == Phase::edit && model_->inspectingPixels()) {
            model_->setInspectingPixels(false);
            showToolbar();
            update();
            return true;
        }
        return false;
    }
    if (code == keySpace && m == Qt::NoModifier && dragMode_ == DragMode::none) {
        if (event->isAutoRepeat()) return true;
        if (isPixelLocked()) {
            unlockPixel();
        } else if (auto sample = currentPixelSample()) {
            lockedPixel_ = sample->pixel;
        }
        update();
        return true;
    }
    return false;
}

bool SnipOverlayWindow::handleShortcut(QKeyEvent *event) {
    const std::optional<AppShortcut> action = shortcuts_.action(event, ShortcutScope::capture);
    if (!action) return false;
    switch (*action) {
    case AppShortcut::capturePin:
        finishSelection(SnipFinishAction::pin);
        break;
    case AppShortcut::captureOCR:
        finishSelection(SnipFinishAction::ocr);
        break;
    case AppShortcut::textTool:
        if (phase_ == Phase::edit) {
            model_->setKind(PaintKind::text);
            model_->toolDidChange();
            showToolbar();
        }
        break;
    case AppShortcut::pixelColor:
        if (!model_->isEditingText())
            if (auto sample = currentPixelSample()) {
                const QString text = ColorFormats::string(model_->format(), sample->color);
                emit colorTextCopied(text);
                showHint(L10n::capture(CaptureUIKey::capture_copiedValue, {text}), true);
            }
        break;
    case AppShortcut::pixelInspector:
        if (!model_->isEditingText()) {
            lockedPixel_.reset();
            if (phase_ == Phase::pick)
                pickInspectorEnabled_ = !pickInspectorEnabled_;
            else {
                model_->setInspectingPixels(!model_->inspectingPixels());
                showToolbar();
            }
        }
        break;
    case AppShortcut::applyPixelColor:
        if (!model_->isEditingText())
            if (auto sample = currentPixelSample()) {
                QColor color = sample->color;
                color.setAlphaF(1);
                model_->setColor(color);
                showHint(L10n::capture(CaptureUIKey::loupe_applied), true);
            }
        break;
    default: // recording and questions have no receiver here; pin keys belong to pins
        break;
    }
    update();
    return true;
}

void SnipOverlayWindow::keyPressEvent(QKeyEvent *event) {
    if (completed_ || watermarkEditing_) return;
    const std::optional<quint16> key = annotationKeyCode(event);
    const int code = key ? *key : -1;
    const Qt::KeyboardModifiers m = event->modifiers();
    if (windowCapturePending_) {
        if (code == keyEscape)
            finishSelection(SnipFinishAction::cancel);
        else if (code == keyReturn || (code == keyC && command(m)))
            pendingWindowAction_ = SnipFinishAction::copy;
        return;
    }
    if (captureRuler_) {
        if (handleRulerKey(code, event)) return;
        endMeasuring(false);
    }
    if (event->key() == Qt::Key_Shift && annotations_->modifiersChanged(event->modifiers() | Qt::ShiftModifier)) return;
    // Pressing Ctrl offers the text line under the pointer at once, Alt the panel.
    if (phase_ == Phase::pick && (event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt)) {
        cursor_ = mapFromGlobal(QCursor::pos());
        updateHover(m | (event->key() == Qt::Key_Control ? Qt::ControlModifier : Qt::AltModifier), cursor_);
        update();
        return;
    }
    if (handleInspectorKey(code, event)) return;
    if (handleShortcut(event)) return;

    const EditState before = editState();
    if (phase_ == Phase::edit && annotations_->handleItemKey(code, *event, before)) return;
    auto recordKey = [&] {
        if (isArrow(static_cast<quint16>(code)) || code == keyComma || code == keyPeriod) recordEdit(before);
    };
    switch (code) {
    case keyA:
        if (command(m) && phase_ == Phase::pick) {
            selectFullScreen();
            return;
        }
        break;
    case keyS:
        if (command(m)) return finishSelection(SnipFinishAction::save);
        break;
    case keyZ:
        if (command(m)) {
            if (m & Qt::ShiftModifier)
                redo();
            else
                undo();
            return;
        }
        break;
    case keyC:
        if (command(m)) return finishSelection(SnipFinishAction::copy);
        break;
    case keyReturn:
        if (phase_ == Phase::edit) return finishSelection(quickOCR_ ? SnipFinishAction::ocr : SnipFinishAction::copy);
        break;
    case keyComma:
    case keyPeriod:
        if (phase_ == Phase::edit) {
            const double inset = code == keyComma ? 1 : -1;
            setSelectionKeepingAnnotations(
                overlay::clipSelection(selection_.adjusted(inset, inset, -inset, -inset), allowedArea()));
            placeToolbar();
            update();
            recordKey();
        }
        return;
    case keyEscape:
        return finishSelection(SnipFinishAction::cancel);
    default:
        break;
    }
    if (isArrow(static_cast<quint16>(code)) && phase_ == Phase::edit) {
        const double s = (m & Qt::ShiftModifier) ? 10 : 1;
        const double dx = code == keyLeft ? -s : code == keyRight ? s : 0;
        const double dy = code == keyUp ? -s : code == keyDown ? s : 0;
        if (command(m)) {
            QRectF r = selection_;
            r.setWidth(dx < 0 ? std::max(r.width() + dx, 2.0) : r.width() + dx);
            r.setHeight(dy < 0 ? std::max(r.height() + dy, 2.0) : r.height() + dy);
            setSelectionKeepingAnnotations(overlay::clipSelection(r, allowedArea()));
        } else {
            selection_ = overlay::constrainMoved(selection_.translated(dx, dy), allowedArea());
        }
        placeToolbar();
        update();
        recordKey();
        return;
    }
    update();
}

void SnipOverlayWindow::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Shift && annotations_->modifiersChanged(event->modifiers() & ~Qt::ShiftModifier))
        return;
    if (event->key() == Qt::Key_Control) {
        cmdHeld_ = false;
        hoverText_.reset();
    }
    if (phase_ == Phase::pick && (event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt))
        updateHover(event->modifiers(), cursor_);
    update();
}

// --- Drawing ---

void SnipOverlayWindow::drawFrozen(QPainter &p, const QRectF &rect) const {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    const QRectF r = rect.intersected(bounds);
    if (r.isEmpty() || frozen_.image.isNull()) return;
    const double k = frozen_.image.width() / std::max(1.0, bounds.width());
    p.drawImage(r, frozen_.image, QRectF(r.topLeft() * k, r.size() * k));
}

void SnipOverlayWindow::drawHint(QPainter &p, const QString &text) const {
    QFont font = p.font();
    font.setPointSizeF(12);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    p.setPen(QColor(255, 255, 255, 217));
    p.drawText(QPointF(width() / 2.0 - w / 2, std::min(height() / 3.0, 80.0) + metrics.ascent()), text);
}

void SnipOverlayWindow::drawSelectionHandles(QPainter &p) const {
    p.setPen(QPen(kRed, 1));
    p.setBrush(Qt::white);
    for (SelectionEdge edge : SelectionEdges::allCases()) {
        const QPointF c = overlay::handlePoint(selection_, edge);
        p.drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
    }
    if (!hoverSnap_ || annotations_->gesture() == AnnotationEditor::Gesture::tool) return;
    const QRectF s = selection_;
    p.setPen(QPen(kRed, 3));
    p.setBrush(kRed);
    switch (*hoverSnap_) {
    case SelectionEdge::t:
        p.drawLine(s.topLeft(), s.topRight());
        break;
    case SelectionEdge::r:
        p.drawLine(s.topRight(), s.bottomRight());
        break;
    case SelectionEdge::b:
        p.drawLine(s.bottomLeft(), s.bottomRight());
        break;
    case SelectionEdge::l:
        p.drawLine(s.topLeft(), s.bottomLeft());
        break;
    default: {
        const QPointF c = overlay::handlePoint(s, *hoverSnap_);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(c.x() - 6, c.y() - 6, 12, 12));
    }
    }
}

void SnipOverlayWindow::drawPixelInspector(QPainter &p) {
    loupeFrame_.reset();
    if (!hasHovered_ && !inspectedPoint_ && !lockedPixel_) return;
    const CapturePixelSource source = pixelSource();
    const auto sample = currentPixelSample();
    if (source.image.isNull() || !sample) return;
    const int side = overlay::kMagnifierSides[std::clamp(magnifierIndex_, 0, overlay::kMagnifierCount - 1)];
    const std::optional<QImage> loupe = source.neighbourhood(side, sample->pixel);
    if (!loupe) return;

    CaptureLoupeInput input;
    input.color = sample->color;
    input.crop = *loupe;
    input.format = model_->format();
    input.locked = isPixelLocked();
    input.coordinates = L10n::capture(CaptureUIKey::loupe_coordinates,
                                      {QString::number(sample->pixel.x()), QString::number(sample->pixel.y())});
    input.anchor = sample->point;
    input.bounds = QRectF(QPointF(0, 0), QSizeF(size()));
    input.source = sample->color.alphaF() < 1
                       ? L10n::capture(CaptureUIKey::loupe_sourceAlpha,
                                       {QString::asprintf("%.0f%%", sample->color.alphaF() * 100)})
                       : L10n::capture(CaptureUIKey::loupe_source);
    if (input.locked)
        input.hint = L10n::capture(CaptureUIKey::loupe_lockedHint);
    else if (shortcutSwitchedOff(shortcuts_.configuration(), AppShortcut::pixelColor))
        input.hint = L10n::capture(CaptureUIKey::loupe_followWithoutCopyHint);
    else
        input.hint = L10n::capture(CaptureUIKey::loupe_followHint,
                                   {chordText(shortcuts_.configuration(), AppShortcut::pixelColor, keyC, 0)});
    input.mode = phase_ == Phase::edit
                     ? L10n::capture(CaptureUIKey::loupe_editHint,
                                     {chordText(shortcuts_.configuration(), AppShortcut::applyPixelColor, keyC,
                                                ShortcutChord::option),
                                      chordText(shortcuts_.configuration(), AppShortcut::pixelInspector, 34, 0)})
                     : L10n::capture(CaptureUIKey::loupe_pickHint);
    if (toolbar_ && toolbar_->isVisible()) input.avoiding << QRectF(toolbar_->geometry());

    if (input.locked) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 0, 160), 3));
        p.drawEllipse(input.anchor, 5, 5);
        p.setPen(QPen(Qt::white, 1));
        p.drawEllipse(input.anchor, 5, 5);
        p.restore();
    }
    const QRectF drawn = drawCaptureLoupe(p, input);
    if (!drawn.isEmpty()) loupeFrame_ = drawn;
}

void SnipOverlayWindow::paintEvent(QPaintEvent *) {
    // Every change of the selection repaints; screen readers follow it from here.
    announceSelection();
    QPainter p(this);
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    // Dimmed by a blend on every pass: a dimmed copy would cost a full-size
    // image of fresh memory on the way to the first frame, the blend a few
    // milliseconds even on wide screens.
    if (!frozen_.image.isNull()) p.drawImage(bounds, frozen_.image);
    p.fillRect(bounds, QColor(0, 0, 0, 115));

    const double scale = frozen_.image.width() / std::max(1.0, bounds.width());
    if (phase_ == Phase::pick) {
        if (dragMode_ != DragMode::create && hoverWindow_) {
            const QRectF r(hoverWindow_->rect);
            const double radius = std::max(0.0, std::min({16.0, r.width() / 2, r.height() / 2}));
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(r, radius, radius);
            p.setClipPath(clip);
            drawFrozen(p, r);
            p.restore();
            drawCanvasLabel(p, overlay::hoverLabel(hoverWindow_->owner, hoverWindow_->rect.size()), r);
        }
        if (dragMode_ != DragMode::create && !hoverWindow_ && !hoverText_)
            drawHint(p, L10n::capture(scrollingSelection_ ? CaptureUIKey::hint_scrollArea : captureHint(screen_)));
        if (cmdHeld_ && hoverText_) {
            drawFrozen(p, *hoverText_);
            p.setPen(QPen(kTeal, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRect(*hoverText_);
            drawCanvasLabel(p, L10n::capture(CaptureUIKey::hint_textBlock), *hoverText_);
        }
        if (dragMode_ == DragMode::create && selection_.width() > 1) {
            drawFrozen(p, selection_);
            drawCanvasLabel(p, overlay::sizeLabel(selection_, scale), selection_);
        }
    } else {
        if (capturedWindow_) {
            p.fillRect(selection_, palette().window());
            const QImage image = selectionImage();
            if (!image.isNull()) p.drawImage(selection_, image);
        } else
            drawFrozen(p, selection_);
        p.setPen(QPen(kRed, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(selection_);
        if (!captureRuler_) drawSelectionHandles(p);
        annotations_->draw(p);
        const double labelScale =
            capturedWindow_ ? capturedWindow_->image.width() / std::max(1.0, capturedWindow_->frame.width()) : scale;
        if (captureRuler_) {
            if (captureRuler_->reading() && !captureRuler_->locked()) {
                const QRectF f = captureRuler_->frame();
                const QImage &image = captureRuler_->image();
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                drawMeasurementAnnotation(p, *captureRuler_->reading(), std::nullopt, f.topLeft(),
                                          QSizeF(f.width() / image.width(), f.height() / image.height()), f);
                p.restore();
            }
            drawCanvasLabel(p, rulerLabel(), selection_);
        } else
            drawCanvasLabel(
                p,
                overlay::sizeLabel(selection_, labelScale,
                                   capturedWindow_ ? L10n::capture(CaptureUIKey::window_isolatedPrefix) : QString()),
                selection_);
    }
    if (showsPixelInspector())
        drawPixelInspector(p);
    else
        loupeFrame_.reset();
    // The outline, a child drawn over this view, leaves the loupe clear.
    if (hoverOutline_) hoverOutline_->setUncovered(loupeFrame_);
    if (!model_->hint().isEmpty())
        drawCanvasLabel(p, model_->hint(), QRectF(cursor_.x(), std::max(cursor_.y() - 34, 0.0), 1, 1));
    if (afterFirstPaint_) QTimer::singleShot(0, this, std::exchange(afterFirstPaint_, nullptr));
}

// --- Pixel ruler ---

bool SnipOverlayWindow::buildRuler(PixelRulerMode mode) {
    commitTextEditing();
    QImage image = selectionImage();
    if (image.isNull()) return false;
    // Earlier measurements stay out of the image the ruler reads.
    std::vector<PaintItemRef> others;
    for (const PaintItemRef &item : items())
        if (!item->measurement) others.push_back(item);
    if (!others.empty()) {
        const std::optional<QImage> rendered =
            renderAnnotations(image, others, annotations_->effectImages(), selection_.size());
        if (!rendered) return false;
        image = *rendered;
    }
    captureRuler_.emplace(image, selection_);
    captureRuler_->begin(mode, QPointF(-1, -1));
    model_->setRulerMode(mode);
    model_->setMeasuring(true);
    return true;
}

void SnipOverlayWindow::toggleMeasuring() {
    if (phase_ != Phase::edit) return;
    if (captureRuler_) return endMeasuring(true);
    if (!buildRuler(PixelRulerMode::horizontal)) return;
    model_->setInspectingPixels(false);
    lockedPixel_.reset();
    model_->select(PaintKind::none);
    annotations_->clearItemSelection();
    hoverSnap_.reset();
    editStart_.reset();
    dragMode_ = DragMode::none;
    setFocus(Qt::OtherFocusReason);
    showToolbar();
    update();
}

void SnipOverlayWindow::endMeasuring(bool refreshToolbar) {
    if (!captureRuler_) return;
    captureRuler_.reset();
    model_->setMeasuring(false);
    model_->setHint({});
    if (refreshToolbar) showToolbar();
    update();
}

void SnipOverlayWindow::stepRulerHistory(bool redoing) {
    const PixelRulerMode mode = captureRuler_ ? captureRuler_->mode() : model_->rulerMode();
    captureRuler_.reset();
    redoing ? redo() : undo();
    if (phase_ != Phase::edit || !buildRuler(mode)) {
        captureRuler_.reset();
        model_->setMeasuring(true); // so that ending it refreshes the toolbar
        model_->setMeasuring(false);
        model_->setHint({});
        showToolbar();
        update();
        return;
    }
    setFocus(Qt::OtherFocusReason);
    update();
}

bool SnipOverlayWindow::handleRulerKey(int code, QKeyEvent *event) {
    const Qt::KeyboardModifiers m =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    if ((code == keyLeft || code == keyRight || code == keyUp || code == keyDown) && !command(m)) {
        const PixelRulerMode mode =
            code == keyLeft || code == keyRight ? PixelRulerMode::horizontal : PixelRulerMode::vertical;
        captureRuler_->begin(mode, cursor_);
        model_->setRulerMode(captureRuler_->mode());
        update();
        return true;
    }
    if ((code == keyDelete || code == keyForwardDelete) && m == Qt::NoModifier) {
        captureRuler_->begin(captureRuler_->mode(), QPointF(-1, -1));
        const EditState before = editState();
        std::vector<PaintItemRef> &list = itemList();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)->measurement) {
                list.erase(std::next(it).base());
                break;
            }
        recordEdit(before);
        update();
        return true;
    }
    if (code == keyEscape) {
        endMeasuring(true);
        return true;
    }
    if (code == keyZ && command(m) && !option(m) && !(m & Qt::MetaModifier)) {
        stepRulerHistory(m & Qt::ShiftModifier);
        return true;
    }
    if (code == keyC && command(m)) {
        if (captureRuler_->reading()) {
            emit colorTextCopied(captureRuler_->reading()->text());
            showHint(L10n::capture(CaptureUIKey::ruler_copied), true);
        }
        return true;
    }
    return false;
}

void SnipOverlayWindow::rulerPress(const QPointF &at) {
    setFocus(Qt::MouseFocusReason);
    cursor_ = at;
    captureRuler_->press(at);
    update();
}

void SnipOverlayWindow::rulerMove(const QPointF &at, Qt::KeyboardModifiers modifiers, bool dragging) {
    cursor_ = at;
    if (dragging)
        captureRuler_->drag(at, modifiers & Qt::ShiftModifier);
    else
        captureRuler_->hover(at);
    setCursor(Qt::CrossCursor);
    update();
}

void SnipOverlayWindow::rulerRelease(const QPointF &at, Qt::KeyboardModifiers modifiers) {
    cursor_ = at;
    const std::optional<PixelRulerReading> reading = captureRuler_->finish(at, modifiers & Qt::ShiftModifier);
    if (reading) {
        const EditState before = editState();
        const QImage &image = captureRuler_->image();
        const QSizeF perPoint(image.width() / std::max(1e-9, selection_.width()),
                              image.height() / std::max(1e-9, selection_.height()));
        auto item = std::make_shared<PaintItem>(
            PaintKind::line, kRed,
            QPointF(reading->start.x() / perPoint.width(), reading->start.y() / perPoint.height()), 2);
        item->points.emplace_back(reading->end.x() / perPoint.width(), reading->end.y() / perPoint.height());
        item->measurement = PixelRulerMark{perPoint};
        std::vector<PaintItemRef> &list = itemList();
        if (list.empty() || !(PaintSnapshot(*list.back()) == PaintSnapshot(*item))) {
            list.push_back(item);
            recordEdit(before);
        }
    }
    update();
}

QString SnipOverlayWindow::rulerLabel() const {
    QString text;
    if (!captureRuler_->reading())
        text = L10n::capture(CaptureUIKey::ruler_editHint);
    else {
        text = captureRuler_->reading()->text();
        if (captureRuler_->locked()) text += L10n::capture(CaptureUIKey::ruler_keptSuffix);
    }
    return text + L10n::capture(CaptureUIKey::ruler_escapeSuffix);
}

void SnipOverlayWindow::present() {
    QWidget *top = window();
    if (top != this) {
        if (frozen_.screen) top->setScreen(frozen_.screen);
        top->setGeometry(frozen_.geometry);
        setGeometry(top->rect());
        show();
    } else {
        setGeometry(frozen_.geometry);
    }
    // A dialog waiting for an answer with the application modal (a
    // confirmation, run in a loop of its own) never blocks a capture: the
    // overlay counts as its own window while it is up.
    if (QWindow *modal = QGuiApplication::modalWindow(); modal && modal != top->windowHandle()) {
        top->winId();
        if (QWindow *handle = top->windowHandle()) handle->setTransientParent(modal);
    }
    // A compositor that places and stacks windows itself: full screen on
    // its output is the one way for the overlay to cover it.
    if (!screen_.offers(platform::ScreenCapability::placeWindows))
        top->showFullScreen();
    else
        top->show();
    top->raise();
    top->activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    // The window manager does not manage this window, so it hands out no focus.
    grabKeyboard();
}

void SnipOverlayWindow::withdraw() {
    releaseKeyboard();
    QWidget *top = window();
    // The panel goes first, so that hiding this overlay repaints nothing of it.
    if (top != this) {
        const QList<SnipOverlayWindow *> shown = top->findChildren<SnipOverlayWindow *>(Qt::FindDirectChildrenOnly);
        if (std::none_of(shown.begin(), shown.end(),
                         [&](const SnipOverlayWindow *other) { return other != this && other->isVisibleTo(top); }))
            top->hide();
    }
    hide();
    if (QWindow *handle = top->windowHandle(); handle && !top->isVisible()) handle->setTransientParent(nullptr);
}

} // namespace tessaron
