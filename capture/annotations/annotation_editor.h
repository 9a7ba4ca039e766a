#pragma once

// The annotation editing both canvases share (the capture overlay and the
// image editor's canvas): the items over one area of a host widget, picking
// and reshaping them by their handles, the tools that make new ones, the
// inline text editor, the toolbar's settings carried over to the picked
// item, the keys on a picked item, the privacy review and the drawing.
// The host owns the area, the history and the keyboard.

#include "capture/annotations/annotation_tool.h"
#include "capture/annotations/edit_history.h"
#include "capture/annotations/paint_item.h"
#include "capture/annotations/text_resize_gesture.h"
#include "capture/privacy/privacy_scan.h"
#include "capture/tools/snip_change.h"
#include "appearance/shared_view_styles.h"

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRectF>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QPainter;
class QWidget;

namespace tessaron {

class AnnotationTextView;
class EffectImages;
class SnipToolModel;

// What the editor needs of the widget it annotates.
class AnnotationHost {
  public:
    // The annotated area in the widget's coordinates.
    virtual QRectF annotationArea() const = 0;
    // The pixels under the area without annotations; null when there are none.
    virtual QImage annotationImage() const = 0;
    // The colour of the pixel under a point of the widget.
    virtual std::optional<QColor> annotationColorAt(const QPointF &at) const = 0;
    virtual EditState annotationState() const = 0;
    // One undoable step from `before` to now (nothing when they are equal).
    virtual void recordAnnotationEdit(const EditState &before) = 0;
    // The tool or the editing state changed: the host's toolbar follows.
    virtual void annotationToolbarChanged() = 0;
    // Only a full-screen overlay, which the window manager gives no focus,
    // holds the keyboard; the inline editor takes the grab over while open.
    virtual bool holdsKeyboard() const = 0;
    // Whether late results (the privacy scan) may still change the items.
    virtual bool acceptsAnnotationResults() const = 0;

  protected:
    ~AnnotationHost() = default;
};

class AnnotationEditor : public QObject, private AnnotationToolContext {
    Q_OBJECT
  public:
    enum class Gesture { none, tool, dragItem, resizeText, resizeShape, dragEndpoint, rotateSticker };

    // `readPrivacyBands` is the text reader of the privacy scan.
    AnnotationEditor(QWidget *view, SnipToolModel *tools, AnnotationHost &host, PrivacyBandReader readPrivacyBands);
    ~AnnotationEditor() override;

    std::vector<PaintItemRef> &items() override { return items_; }
    const std::vector<PaintItemRef> &items() const { return items_; }
    bool contains(const PaintItemRef &item) const;
    const PaintItemRef &selectedObject() const { return selectedObject_; }
    const PaintItemRef &selectedText() const { return selectedText_; }
    const PaintItemRef &selectedEffect() const { return selectedEffect_; }
    void clearItemSelection();
    AnnotationTextView *textEditor() const { return textEditor_; }
    Gesture gesture() const { return gesture_; }

    // Pointer, in the view's coordinates. A press is offered first to the
    // handles of the picked item, then (inside the area) to the items and the tool.
    bool onHandle(const QPointF &at) const;
    PaintItemRef itemAt(const QPointF &at) const;
    bool pressHandle(const QPointF &at);
    bool pressInside(const QPointF &at, int clickCount);
    void drag(const QPointF &at, Qt::KeyboardModifiers modifiers);
    // Shift pressed or let go during a rotation steps the angle at once.
    bool modifiersChanged(Qt::KeyboardModifiers modifiers);
    void release();
    void endGesture();
    // The cursor over a point of the area, when the annotations decide it.
    std::optional<Qt::CursorShape> cursorAt(const QPointF &at) const;
    // The current tool's cursor elsewhere.
    Qt::CursorShape toolCursor() const;

    // Keys: those of the tool while its text is typed, then those on a picked
    // item (duplicate, text style, nudge, delete); true when consumed.
    bool handleEditingKey(const QKeyEvent &event);
    bool handleItemKey(int code, const QKeyEvent &event, const EditState &before);

    void beginTextEditing(PaintKind kind, const QString &text, const PaintItemRef &item, const QPointF &at);
    void commitTextEditing();
    void cancelTextEditing();
    void toggleTextStyle(const QString &letter) override;

    // A toolbar report; false for undo and redo, which the host keeps.
    bool perform(const SnipChange &change);
    void applyToolStyleToSelection();

    // Scans the area with its annotations for sensitive text and opens the
    // review over the view; the regions the user keeps become covers.
    void startPrivacyReview();
    bool privacyScanning() const { return privacyScanning_; }
    bool privacyReviewOpen() const { return privacyReviewOpen_; }

    // A hint over the canvas, cleared after a while when transient.
    void showHint(const QString &text, bool transient);

    // Draws the items and the frames and handles of the picked one.
    void draw(QPainter &painter);
    // Mosaic and blur sources of the area, made when an item needs them.
    EffectImages *effectImages();
    // A new area or new items from outside: caches and picks are dropped.
    void reset();

  private:
    struct ShapeResize {
        QRectF rect;
        SelectionEdge edge;
        QPointF pointerOffset;
    };
    struct StickerRotation {
        QPointF center;
        double start = 0; // radians
        double rotation = 0;
    };

    // The tool context.
    SnipToolModel &tools() override { return *tools_; }
    QSizeF areaSize() const override { return host_.annotationArea().size(); }
    QImage areaImage() const override { return host_.annotationImage(); }
    std::optional<QColor> colorAt(const QPointF &local) const override;
    void pick(const PaintItemRef &object, const PaintItemRef &text, const PaintItemRef &effect) override;
    void dragItem(const PaintItemRef &item, const QPointF &local) override;
    void beginText(PaintKind kind, const QPointF &local) override;
    void commitText() override { commitTextEditing(); }
    void cancelText() override { cancelTextEditing(); }

    QPointF local(const QPointF &at) const { return at - host_.annotationArea().topLeft(); }
    bool itemHit(const PaintItem &item, const QPointF &local) const;
    void selectItem(const PaintItemRef &item, const QPointF &at);
    PaintItemRef selectedShape() const;
    PaintItemRef selectedLine() const;
    std::optional<SelectionEdge> shapeHandle(const QPointF &at) const;
    std::optional<int> lineEndpoint(const QPointF &at) const;
    QPointF rotationHandlePoint(const PaintItem &sticker) const;
    bool isOnRotationHandle(const QPointF &at) const;
    std::optional<TextResizeHandle> textResizeHandle(const QPointF &at) const;
    double stickerAngle(const QPointF &local, bool snap) const;
    void styleTextEditor();
    void closeTextEditor();
    void updateEffect(const QString &command);
    void coverPrivacyRegions(const std::vector<PrivacyRegion> &regions, PrivacyCoverStyle style,
                             const EditState &before, const QImage &rendered);
    const QImage *emphasisImage();
    void drawHandles(QPainter &p);

    QWidget *view_;
    SnipToolModel *tools_;
    AnnotationHost &host_;
    PrivacyBandReader readPrivacyBands_;
    std::vector<PaintItemRef> items_;
    std::unique_ptr<AnnotationTool> tool_; // the tool of the gesture under way
    Gesture gesture_ = Gesture::none;
    QPointF cursor_; // the pointer of the gesture under way

    PaintItemRef selectedObject_;
    PaintItemRef selectedText_;
    PaintItemRef selectedEffect_;
    PaintItemRef draggingItem_;
    std::optional<QPointF> dragStart_;
    std::optional<ShapeResize> shapeResize_;
    std::optional<StickerRotation> stickerRotation_;
    std::optional<TextResizeGesture> textResize_;
    std::optional<int> activeEndpoint_;
    QPointF endpointPointerOffset_;

    AnnotationTextView *textEditor_ = nullptr; // a child of the view while text is typed
    std::unique_ptr<AnnotationTool> textTool_; // the tool whose item is typed
    PaintItemRef editingExisting_;
    std::optional<EditState> textEditStart_;
    std::optional<EditState> effectEditStart_;
    QPointF editTextPoint_;

    std::shared_ptr<EffectImages> baseCache_;
    QRectF baseCacheRect_;
    QImage emphasis_;
    QRectF emphasisRect_;
    std::vector<PaintSnapshot> emphasisItems_;

    // Finished items drawn once into layers at the painter's device scale, so a
    // frame that only adds a live item (a shape being drawn, an item being
    // dragged) blits them instead of drawing every item again.
    struct ItemLayer {
        std::vector<PaintSnapshot> items;
        QImage image;
    };
    struct LayerKey {
        QSizeF size;
        QSizeF scale;
        const void *effects = nullptr;
        bool operator==(const LayerKey &) const = default;
    };
    bool drawCachedItems(QPainter &p, const std::vector<PaintItemRef> &items, const AnnotationCanvas &canvas);
    QImage drawLayer(const std::vector<PaintItemRef> &items, size_t from, size_t to, const AnnotationCanvas &canvas,
                     const QSizeF &scale, QPainter::RenderHints hints) const;
    LayerKey layerKey_;
    ItemLayer allLayer_;
    std::vector<PaintSnapshot> lastDrawn_; // the items of the last frame drawn without layers
    std::optional<size_t> liveIndex_;      // the item drawn between the two layers below
    ItemLayer belowLayer_, aboveLayer_;

    int hintSerial_ = 0;
    bool privacyScanning_ = false;
    bool privacyReviewOpen_ = false;
    std::shared_ptr<std::atomic<bool>> privacyScanCancel_;
};

// Key positions as shortcuts store them: the codes annotationKeyCode gives.
enum StoredKey : quint16 {
    keyA = 0,
    keyS = 1,
    keyZ = 6,
    keyC = 8,
    keyReturn = 36,
    keyComma = 43,
    keyPeriod = 47,
    keySpace = 49,
    keyDelete = 51,
    keyEscape = 53,
    keyForwardDelete = 117,
    keyLeft = 123,
    keyRight = 124,
    keyDown = 125,
    keyUp = 126,
};

// The stored (macOS) code of a key event: read from the symbol the keymap
// in use gives, and for letters of other scripts from the key's place.
std::optional<quint16> annotationKeyCode(const QKeyEvent *event);

// A short text on a dark plate just above a rectangle (sizes, hints).
void drawCanvasLabel(QPainter &painter, const QString &text, const QRectF &above);

} // namespace tessaron
