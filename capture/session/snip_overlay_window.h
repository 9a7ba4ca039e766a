#pragma once

// The overlay over one screen showing its frozen image; the user picks a
// region, a window or a detected panel on it, adjusts it with the grips and
// annotates it. It is a borderless, always-on-top window of its own, or the
// content of a panel that stays between captures (SnipOverlayPanel), and
// holds the keyboard while shown. The annotations are an AnnotationEditor's.

#include "capture/session/screen_freeze.h"
#include "capture/session/window_candidates.h"

#include "capture/annotations/annotation_editor.h"
#include "capture/annotations/edit_history.h"
#include "capture/annotations/paint_item.h"
#include "capture/pixels/capture_pixel_source.h"
#include "capture/pixels/capture_ruler.h"
#include "capture/privacy/privacy_scan.h"
#include "capture/tools/snip_change.h"
#include "capture/watermark_editor_opener.h"
#include "appearance/shared_view_styles.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tessaron {

class AnnotationTextView;
class ShortcutStore;
class SnipToolModel;
class SnipToolbarView;
class WindowHoverOutlineView;

class SnipOverlayWindow : public QWidget, private AnnotationHost {
    Q_OBJECT
  public:
    enum class Phase { pick, edit };
    // What a drag of the pointer does: make, move or resize the selection,
    // or a gesture of the annotations.
    enum class DragMode { none, create, move, resize, annotation };

    // Without a panel the overlay is a window of its own; with one it fills
    // the panel, which present() puts over the screen. `screen` says whether
    // other windows can be picked and ours placed. `readPrivacyBands` is
    // the text reader of the privacy scan; without `openWatermarkEditor` the
    // Watermark action does nothing. `shortcuts` gives the keys of the
    // overlay's actions and the chords its hints name.
    SnipOverlayWindow(const platform::ScreenSource &screen, const ShortcutStore &shortcuts, FrozenScreen frozen,
                      PrivacyBandReader readPrivacyBands, WatermarkEditorOpener openWatermarkEditor,
                      QWidget *panel = nullptr);
    ~SnipOverlayWindow() override;

    const FrozenScreen &frozen() const { return frozen_; }
    const platform::ScreenSource &screenSource() const { return screen_; }
    Phase phase() const { return phase_; }
    DragMode dragMode() const { return dragMode_; }
    bool completed() const { return completed_; }

    // The selection in this window's logical coordinates; empty when none.
    QRectF selection() const { return selection_; }
    // Clears the selection (empty) or selects a region and enters editing.
    void setSelection(const QRectF &selection);
    // Selects a region at least 4 x 4 points and enters editing.
    void applySelection(const QRectF &selection);
    // Moves or resizes the selection while annotations keep their place on screen.
    void setSelectionKeepingAnnotations(const QRectF &selection);
    // The frozen pixels (or the window captured on its own) under the
    // selection, without annotations; null without a selection.
    QImage selectionImage() const;
    // The selection image with the annotations drawn on it.
    QImage selectedImage() const;

    // The windows a click selects whole, front to back (global coordinates).
    void setCandidates(std::vector<WindowCandidate> candidates);
    // Rectangles found in the frozen image, offered under the pointer like
    // windows; text line boxes, offered while Ctrl is held (view coordinates).
    void setDetectedRegions(std::vector<QRectF> regions);
    void setTextBlocks(std::vector<QRectF> blocks);
    const std::vector<QRectF> &detectedRegions() const { return detectedRegions_; }
    // The window or panel under the pointer in this window's coordinates,
    // empty when none.
    QRect hoveredWindow() const { return hoverWindow_ ? hoverWindow_->rect : QRect(); }
    WindowHoverOutlineView *hoverOutline() const { return hoverOutline_; }
    std::optional<WindowCandidate> hoverWindow() const { return hoverWindow_; }
    std::optional<QRectF> hoverText() const { return hoverText_; }
    const std::vector<QRectF> &textBlocks() const { return textBlocks_; }
    // Recomputes what a click at the point would take.
    void updateHover(Qt::KeyboardModifiers modifiers, const QPointF &position);

    // A window image taken on its own (covered parts included) for a window
    // candidate; null when it cannot be had. Installed by the session.
    using WindowCapture = std::function<QImage(const WindowCandidate &, qreal scale)>;
    void setWindowCapture(WindowCapture capture) { captureWindow_ = std::move(capture); }
    bool windowCapturePending() const { return windowCapturePending_; }
    // Started for text recognition: choosing a region finishes with OCR at once.
    void setQuickOCR(bool quick) { quickOCR_ = quick; }
    // Started to choose a scrolling capture's region: a chosen region is
    // handed to the scrolling capture at once, and no window is offered.
    void setScrollingSelection(bool scrolling) { scrollingSelection_ = scrolling; }
    bool hasCapturedWindow() const { return capturedWindow_.has_value(); }
    // The application of the window taken on its own, else empty.
    QString capturedWindowOwner() const { return capturedWindow_ ? capturedWindow_->target.owner : QString(); }
    // The window a scrolling capture or recording of the selection follows:
    // the one taken on its own, else the topmost under the selection's
    // centre not of this process; 0 for none.
    quint32 selectionWindowID() const;
    bool selectionIsCapturedWindow() const { return capturedWindow_ && selection_ == capturedWindow_->frame; }
    // A toolbar action beyond finishing: the palette is copied here, every
    // other action is handed to the owner (committing typed text first).
    void performExtra(const SnipExtraAction &action);
    // Scans the selection with its annotations for sensitive text and opens
    // the review over this window; the regions the user keeps become covers.
    void startPrivacyReview();
    bool privacyScanning() const { return annotations_->privacyScanning(); }
    bool privacyReviewOpen() const { return annotations_->privacyReviewOpen(); }
    // Watermarks: one at most, kept as an annotation carrying the layer; the
    // editor window blocks the overlay while open.
    void applyWatermark(std::shared_ptr<const AnnotationWatermark> layer);
    void openWatermarkEditor();
    bool watermarkEditing() const { return watermarkEditing_; }
    // While a local share of this capture is prepared, further actions wait.
    void setSharingImage(bool sharing) { sharingImage_ = sharing; }
    bool sharingImage() const { return sharingImage_; }
    // The pixel ruler over the selection (measure), shown until ended.
    const std::optional<CaptureRuler> &captureRuler() const { return captureRuler_; }
    void endMeasuring(bool refreshToolbar);

    // Annotation editing: the picked item, the text or region item among
    // them, the picked mosaic or blur, and the inline text editor.
    const PaintItemRef &selectedObject() const { return annotations_->selectedObject(); }
    const PaintItemRef &selectedText() const { return annotations_->selectedText(); }
    const PaintItemRef &selectedEffect() const { return annotations_->selectedEffect(); }
    AnnotationTextView *textEditor() const { return annotations_->textEditor(); }
    // Turns the open editor's text into an item (one undo step); nothing
    // without an editor.
    void commitTextEditing();
    void cancelTextEditing();
    void undo();
    void redo();
    // A report of the toolbar: a command text, a tool, a ruler mode or any
    // other setting, which then restyles the picked item.
    void perform(const SnipChange &change);

    SnipToolModel *toolModel() const { return model_; }
    SnipToolbarView *toolbar() const { return toolbar_; }
    const std::vector<PaintItemRef> &items() const { return annotations_->items(); }
    // Toolbar controls whose receivers are missing: shown disabled.
    void setUnavailableActions(std::set<QString> ids);

    // The pixel inspector.
    int magnifierIndex() const { return magnifierIndex_; }
    bool showsPixelInspector() const;
    bool isPixelLocked() const;
    std::optional<CapturePixelSample> currentPixelSample() const;
    std::optional<QRectF> loupeFrame() const { return loupeFrame_; }

    // Ends the capture: every action but cancel needs a selection image;
    // the window's owner does the rest. A second call does nothing.
    void finishSelection(SnipFinishAction action);

    // Accessibility: the selection's size in pixels (or that none is chosen),
    // the finishing actions offered now, and the whole screen as the selection.
    QString accessibilityValueText() const;
    QStringList accessibilityActionNames() const;
    bool performAccessibilityAction(const QString &name);
    bool selectFullScreen();

    // Maps the window (or the panel), raises it and takes the keyboard and the pointer.
    void present();
    // Unmaps the window (or the panel, when nothing else is shown in it) and
    // lets the keyboard go.
    void withdraw();
    // Runs once, on the next turn after the first frame was drawn (work that
    // can wait must not hold up the overlay's appearance).
    void setAfterFirstPaint(std::function<void()> run) { afterFirstPaint_ = std::move(run); }

  signals:
    void finishRequested(SnipOverlayWindow *window, SnipFinishAction action);
    void extraRequested(SnipOverlayWindow *window, const SnipExtraAction &action);
    void selectionStarted(SnipOverlayWindow *window);
    // A colour or palette text for the clipboard.
    void colorTextCopied(const QString &text);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // Keeps the toolbar on screen when it grows after it was placed.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    struct CapturedWindow {
        QImage image;
        QRectF frame; // view coordinates
        WindowCandidate target;
    };

    void showToolbar();
    // The animated outline follows the hovered window in the pick phase only.
    void updateHoverOutline();
    void placeToolbar(); // follows the selection without a rebuild
    void disableUnavailableActions();
    EditState editState() const;
    void recordEdit(const EditState &before);
    void restore(const EditState &state);
    QRectF allowedArea() const;
    CapturePixelSource pixelSource() const;
    void updateInspectedPoint(const QPointF &point);
    void unlockPixel();
    void endDrag();
    void createSelectionTo(const QPointF &at, Qt::KeyboardModifiers modifiers);
    void completePick(const QPointF &release, Qt::KeyboardModifiers modifiers);
    void fetchWindow(const WindowCandidate &candidate);
    void updateEditCursor(const QPointF &position);
    bool handleInspectorKey(int code, QKeyEvent *event);
    bool handleShortcut(QKeyEvent *event);
    void showHint(const QString &text, bool transient);
    static void installAccessibility();
    void announceSelection();

    // The annotations' host (snip_overlay_annotations.cpp).
    QRectF annotationArea() const override { return selection_; }
    QImage annotationImage() const override { return selectionImage(); }
    std::optional<QColor> annotationColorAt(const QPointF &at) const override;
    EditState annotationState() const override { return editState(); }
    void recordAnnotationEdit(const EditState &before) override { recordEdit(before); }
    void annotationToolbarChanged() override { showToolbar(); }
    bool holdsKeyboard() const override { return isVisible(); }
    bool acceptsAnnotationResults() const override { return !completed_ && isVisible(); }
    std::vector<PaintItemRef> &itemList() { return annotations_->items(); }
    void editPress(const QPointF &at);

    bool buildRuler(PixelRulerMode mode);
    void toggleMeasuring();
    bool handleRulerKey(int code, QKeyEvent *event);
    void stepRulerHistory(bool redo);
    void rulerPress(const QPointF &at);
    void rulerMove(const QPointF &at, Qt::KeyboardModifiers modifiers, bool dragging);
    void rulerRelease(const QPointF &at, Qt::KeyboardModifiers modifiers);
    QString rulerLabel() const;

    void drawFrozen(QPainter &p, const QRectF &rect) const;
    void drawHint(QPainter &p, const QString &text) const;
    void drawSelectionHandles(QPainter &p) const;
    void drawPixelInspector(QPainter &p);

    const platform::ScreenSource &screen_;
    const ShortcutStore &shortcuts_;
    FrozenScreen frozen_;
    QRectF announced_; // the selection screen readers were last told about
    std::function<void()> afterFirstPaint_;
    std::vector<WindowCandidate> candidates_; // view coordinates
    std::vector<QRectF> detectedRegions_;
    std::vector<QRectF> textBlocks_;
    std::optional<WindowCandidate> hoverWindow_;
    std::optional<QRectF> hoverText_;
    bool cmdHeld_ = false;
    bool hasHovered_ = false;

    WindowCapture captureWindow_;
    bool windowCapturePending_ = false;
    std::optional<SnipFinishAction> pendingWindowAction_;
    std::optional<CapturedWindow> capturedWindow_;

    SnipToolModel *model_ = nullptr;
    bool placingToolbar_ = false;
    // The selection the toolbar was placed for and the tallest it has been since.
    QRectF toolbarSelection_;
    int tallestToolbar_ = 0;
    bool toolbarAfterPress_ = false;
    WindowHoverOutlineView *hoverOutline_ = nullptr;
    SnipToolbarView *toolbar_ = nullptr; // a child of this window
    std::set<QString> unavailable_;
    AnnotationEditor *annotations_ = nullptr;
    std::optional<EditState> editStart_;
    EditHistory<EditState> history_;

    Phase phase_ = Phase::pick;
    DragMode dragMode_ = DragMode::none;
    QRectF selection_;
    std::optional<QPointF> dragStart_;
    std::optional<SelectionEdge> activeSnap_;
    std::optional<SelectionEdge> hoverSnap_;
    QPointF cursor_;
    bool completed_ = false;
    bool quickOCR_ = false;
    bool scrollingSelection_ = false;

    int magnifierIndex_ = 1;
    bool pickInspectorEnabled_ = true;
    std::optional<QPointF> inspectedPoint_;
    std::optional<QPoint> lockedPixel_;
    std::optional<QRectF> loupeFrame_;
    int clickCount_ = 1;

    std::optional<CaptureRuler> captureRuler_;
    WatermarkEditorOpener openWatermarkEditor_;
    bool watermarkEditing_ = false;
    bool sharingImage_ = false;
};

} // namespace tessaron
