#pragma once

// The annotation tools: one class per tool kind behind a small interface.
// A tool starts its item at a press on an empty spot of the canvas, shapes
// it while the pointer moves, settles it at the release, paints the item it
// is drawing and names its cursor. Points are local: relative to the top-left
// corner of the annotated area.

#include "capture/annotations/paint_item.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QPainter;

namespace tessaron {

struct AnnotationCanvas;
class SnipToolModel;

// What a tool may see and change of the canvas it draws on.
class AnnotationToolContext {
  public:
    virtual SnipToolModel &tools() = 0;
    virtual std::vector<PaintItemRef> &items() = 0;
    // The annotated area's size; local points run from (0, 0) to it.
    virtual QSizeF areaSize() const = 0;
    // The pixels under the area without annotations; null when there are none.
    virtual QImage areaImage() const = 0;
    // The colour of the pixel under a local point.
    virtual std::optional<QColor> colorAt(const QPointF &local) const = 0;
    // Makes items the picked ones (any may be null).
    virtual void pick(const PaintItemRef &object, const PaintItemRef &text, const PaintItemRef &effect) = 0;
    // The rest of the gesture drags the item, as a press on it would.
    virtual void dragItem(const PaintItemRef &item, const QPointF &local) = 0;
    // The inline text editor: opened for a new item, committed, cancelled, restyled.
    virtual void beginText(PaintKind kind, const QPointF &local) = 0;
    virtual void commitText() = 0;
    virtual void cancelText() = 0;
    virtual void toggleTextStyle(const QString &letter) = 0;

  protected:
    ~AnnotationToolContext() = default;
};

class AnnotationTool {
  public:
    virtual ~AnnotationTool() = default;
    virtual PaintKind kind() const = 0;
    // Whether a press on an existing item picks it (else the tool takes the press).
    virtual bool picksItems() const { return true; }
    // A press on an empty spot; true when the tool follows the drag to the release.
    virtual bool press(AnnotationToolContext &canvas, const QPointF &local) = 0;
    virtual void move(AnnotationToolContext &, const QPointF &) {}
    virtual void release(AnnotationToolContext &) {}
    // A key that reaches the canvas while the tool's item is being typed;
    // true when the tool consumed it.
    virtual bool key(AnnotationToolContext &, const QKeyEvent &) { return false; }
    // The item being drawn between press and release, or null.
    virtual PaintItemRef drawing() const { return nullptr; }
    // Paints the item being drawn (the canvas paints every other item).
    virtual void paint(QPainter &painter, const AnnotationCanvas &canvas) const;
    virtual Qt::CursorShape cursor() const { return Qt::CrossCursor; }
};

// Two points: the press and the pointer (rectangles, ellipses, lines,
// arrows, covers, magnifiers, spotlights).
class TwoPointTool : public AnnotationTool {
  public:
    explicit TwoPointTool(PaintKind kind) : kind_(kind) {}
    PaintKind kind() const override { return kind_; }
    bool press(AnnotationToolContext &canvas, const QPointF &local) override;
    void move(AnnotationToolContext &canvas, const QPointF &local) override;
    void release(AnnotationToolContext &canvas) override;
    PaintItemRef drawing() const override { return drawing_; }

  protected:
    // Adds the tool's own settings to a new item.
    virtual void prepare(AnnotationToolContext &, PaintItem &, const QPointF &) {}
    // Rectangle-like items that span no area are dropped at the release.
    virtual bool needsArea() const { return true; }
    PaintItemRef drawing_;

  private:
    PaintKind kind_;
};

class RectangleTool : public TwoPointTool {
  public:
    RectangleTool() : TwoPointTool(PaintKind::rect) {}
};

class EllipseTool : public TwoPointTool {
  public:
    EllipseTool() : TwoPointTool(PaintKind::ellipse) {}
};

class LineTool : public TwoPointTool {
  public:
    LineTool() : TwoPointTool(PaintKind::line) {}

  protected:
    bool needsArea() const override { return false; }
};

class ArrowTool : public TwoPointTool {
  public:
    ArrowTool() : TwoPointTool(PaintKind::arrow) {}

  protected:
    bool needsArea() const override { return false; }
};

// A cover hides what is under it, optionally in the colour around it.
class CoverTool : public TwoPointTool {
  public:
    CoverTool() : TwoPointTool(PaintKind::cover) {}
    bool picksItems() const override { return false; }
    void move(AnnotationToolContext &canvas, const QPointF &local) override;

  protected:
    void prepare(AnnotationToolContext &canvas, PaintItem &item, const QPointF &local) override;

  private:
    bool sampling_ = false;
};

class MagnifierTool : public TwoPointTool {
  public:
    MagnifierTool() : TwoPointTool(PaintKind::magnifier) {}

  protected:
    void prepare(AnnotationToolContext &canvas, PaintItem &item, const QPointF &local) override;
};

// Every spotlight of a picture shares one dimming.
class SpotlightTool : public TwoPointTool {
  public:
    SpotlightTool() : TwoPointTool(PaintKind::spotlight) {}

  protected:
    void prepare(AnnotationToolContext &canvas, PaintItem &item, const QPointF &local) override;
};

// Every pointer position is a point of the stroke.
class FreehandTool : public TwoPointTool {
  public:
    using TwoPointTool::TwoPointTool;
    void move(AnnotationToolContext &canvas, const QPointF &local) override;

  protected:
    bool needsArea() const override { return false; }
};

class PencilTool : public FreehandTool {
  public:
    PencilTool() : FreehandTool(PaintKind::pencil) {}
};

class HighlighterTool : public FreehandTool {
  public:
    HighlighterTool() : FreehandTool(PaintKind::highlighter) {}
};

// Mosaic and blur: a rectangle or a brushed path.
class EffectTool : public TwoPointTool {
  public:
    using TwoPointTool::TwoPointTool;
    bool picksItems() const override { return false; }
    void move(AnnotationToolContext &canvas, const QPointF &local) override;

  protected:
    bool needsArea() const override { return drawing_ && drawing_->rectangularEffect; }
};

class MosaicTool : public EffectTool {
  public:
    MosaicTool() : EffectTool(PaintKind::mosaic) {}
};

class BlurTool : public EffectTool {
  public:
    BlurTool() : EffectTool(PaintKind::blur) {}
};

// A sticker is placed centred on the press and then dragged.
class StickerTool : public AnnotationTool {
  public:
    PaintKind kind() const override { return PaintKind::sticker; }
    bool press(AnnotationToolContext &canvas, const QPointF &local) override;
};

// Typed items: Return commits what is typed and Escape drops it, also when
// the key reaches the canvas rather than the inline editor.
class TypedTool : public AnnotationTool {
  public:
    bool key(AnnotationToolContext &canvas, const QKeyEvent &event) override;
};

class TextTool : public TypedTool {
  public:
    PaintKind kind() const override { return PaintKind::text; }
    bool press(AnnotationToolContext &canvas, const QPointF &local) override;
};

// Numbers count up from press to press.
class NumberTool : public TypedTool {
  public:
    PaintKind kind() const override { return PaintKind::number; }
    bool press(AnnotationToolContext &canvas, const QPointF &local) override;
};

// Takes away every item (but watermarks) whose bounds hold the press.
class EraserTool : public AnnotationTool {
  public:
    PaintKind kind() const override { return PaintKind::eraser; }
    bool picksItems() const override { return false; }
    bool press(AnnotationToolContext &canvas, const QPointF &local) override;
};

// The tool of a kind; null for the select tool (`none`).
std::unique_ptr<AnnotationTool> makeAnnotationTool(PaintKind kind);

} // namespace tessaron
