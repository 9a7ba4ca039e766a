#pragma once

// The annotation item: one shape, arrow, stroke, effect, text, badge,
// sticker, magnifier, spotlight, cover, watermark layer or ruler measurement.
// Plain data with pure geometry; drawing lives in annotation_renderer.h.
// Geometry is in canvas points, origin top left, y down.

#include "capture/annotations/arrow_style.h"
#include "capture/annotations/doodle_sticker.h"
#include "capture/annotations/paint_kind.h"
#include "capture/annotations/text_backdrop.h"
#include "imaging/pixel_ruler.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;
class QTextLayout;

namespace tessaron {

// A watermark layer an item can carry (the watermark tools implement it).
// When an item has one, nothing else of it is drawn and it is never hit.
class AnnotationWatermark {
  public:
    virtual ~AnnotationWatermark() = default;
    virtual void draw(QPainter &painter, const QSizeF &canvasSize) const = 0;
    virtual bool equals(const AnnotationWatermark &other) const = 0;
};

struct PaintSnapshot;

// Items are shared and mutated in place (the selection, a dragged item);
// identity tells them apart, so hold them through PaintItemRef.
class PaintItem {
  public:
    static constexpr char kDefaultTextFont[] = "NotoSerifCJKsc-Regular";

    PaintItem(PaintKind kind, QColor color, QPointF point, double lineWidth);
    explicit PaintItem(const PaintSnapshot &snapshot);

    PaintKind kind() const { return kind_; }

    std::vector<QPointF> points; // never empty
    QColor color;
    double cornerRadius = 8;
    ArrowStyle arrowStyle = ArrowStyle::open;
    std::shared_ptr<const AnnotationWatermark> watermark;
    std::optional<PixelRulerMark> measurement;
    double lineWidth = 1;
    QString text;
    double fontSize = 18;
    TextFace face = TextFace::sans;
    std::optional<QString> fontName; // text items start with kDefaultTextFont
    std::optional<QColor> outlineColor;
    TextOutlineWeight outlineWeight = TextOutlineWeight::medium;
    bool rectangularEffect = true;
    double effectOpacity = 1;
    double effectStrength = 5;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    Qt::Alignment alignment = Qt::AlignLeft; // AlignLeft, AlignHCenter or AlignRight
    TextBackdrop textBackdrop = TextBackdrop::plain;
    std::optional<QColor> textBackground;
    double textWidth = 300;
    DoodleSticker sticker = DoodleSticker::smile;
    double stickerRotation = 0; // degrees, clockwise
    bool stickerMirrored = false;
    double stickerSize = 64;

    void move(const QPointF &offset);

    // Fonts: sizes are canvas points (one point = one unit of the canvas).
    static QFont resolveFont(const std::optional<QString> &name, TextFace face, double size, QFont::Weight weight);
    static QFont systemFont(TextFace face, double size, QFont::Weight weight);
    QFont font(double size, QFont::Weight weight) const;
    // The text font: fontSize, medium weight, bold/italic/underline applied.
    QFont textFont() const;
    // Short menu title of a font name (none: the system font).
    static QString fontTitle(const std::optional<QString> &name);

    // The text laid out in textWidth (a single space when empty), top left at 0.
    void layoutText(QTextLayout &layout) const;
    // Height of the laid-out text, raised to the next whole point.
    double measuredTextHeight() const;
    QRectF textBox() const;

    QRectF badgeRect() const;
    QRectF contentRect() const;
    QRectF bounds() const;
    std::vector<TextResizeHandle> resizeHandles() const;
    bool hitTest(const QPointF &point, double tolerance) const;
    // Rotation of the sticker square about its centre (mirroring is not part of it).
    QTransform stickerTransform() const;
    // The rectangle of points 0 and 1 (empty at the origin with fewer).
    QRectF pointsRect() const;

  private:
    PaintKind kind_;
};

using PaintItemRef = std::shared_ptr<PaintItem>;

bool segmentHit(const QPointF &from, const QPointF &to, const QPointF &point, double tolerance);

// The 72-dpi device text is measured on, so that font points equal canvas units.
QPaintDevice *annotationTextDevice();

} // namespace tessaron
