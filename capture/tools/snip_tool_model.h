#pragma once

// The observable state behind the capture toolbar: current tool, the style
// new annotation items take, the pixel inspector and ruler state, and mirrors
// of the host's editing state. One per overlay; nothing is stored. Main
// thread only. Every assignment to an observed field emits changed(), also
// when the value does not change.

#include "capture/annotations/arrow_style.h"
#include "capture/annotations/doodle_sticker.h"
#include "capture/annotations/paint_item.h"
#include "capture/annotations/text_backdrop.h"
#include "imaging/pixel_ruler.h"
#include "imaging/color_format.h"

#include <QColor>
#include <QObject>

#include <optional>
#include <vector>

namespace tessaron {

class SnipToolModel : public QObject {
    Q_OBJECT
  public:
    explicit SnipToolModel(QObject *parent = nullptr);

    // Swatches: red, orange, yellow, green, blue, black, white.
    static const std::vector<QColor> &swatchColors();

#define TESSARON_SNIP_FIELD(Type, name, setter)                                                                        \
  public:                                                                                                              \
    const Type &name() const {                                                                                         \
        return name##_;                                                                                                \
    }                                                                                                                  \
    void setter(const Type &value) {                                                                                   \
        name##_ = value;                                                                                               \
        emit changed();                                                                                                \
    }                                                                                                                  \
                                                                                                                       \
  private:                                                                                                             \
    Type name##_

    TESSARON_SNIP_FIELD(bool, inspectingPixels, setInspectingPixels) = false;
    TESSARON_SNIP_FIELD(bool, measuring, setMeasuring) = false;
    TESSARON_SNIP_FIELD(PixelRulerMode, rulerMode, setRulerMode) = PixelRulerMode::horizontal;
    TESSARON_SNIP_FIELD(PaintKind, kind, setKind) = PaintKind::none;
    TESSARON_SNIP_FIELD(QColor, color, setColor);
    TESSARON_SNIP_FIELD(double, lineWidth, setLineWidth) = 1.5;
    TESSARON_SNIP_FIELD(double, cornerRadius, setCornerRadius) = 8;
    TESSARON_SNIP_FIELD(ArrowStyle, arrowStyle, setArrowStyle) = ArrowStyle::open;
    TESSARON_SNIP_FIELD(DoodleSticker, sticker, setSticker) = DoodleSticker::smile;
    TESSARON_SNIP_FIELD(double, stickerRotation, setStickerRotation) = 0;
    TESSARON_SNIP_FIELD(bool, stickerMirrored, setStickerMirrored) = false;
    TESSARON_SNIP_FIELD(double, stickerSize, setStickerSize) = 64;
    TESSARON_SNIP_FIELD(double, fontSize, setFontSize) = 18;
    TESSARON_SNIP_FIELD(TextFace, face, setFace) = TextFace::sans;
    TESSARON_SNIP_FIELD(std::optional<QString>, fontName, setFontName);
    TESSARON_SNIP_FIELD(bool, rectangularEffect, setRectangularEffect) = true;
    TESSARON_SNIP_FIELD(double, effectOpacity, setEffectOpacity) = 1.0;
    TESSARON_SNIP_FIELD(double, effectStrength, setEffectStrength) = 5;
    TESSARON_SNIP_FIELD(double, magnifierZoom, setMagnifierZoom) = 2;
    TESSARON_SNIP_FIELD(double, spotlightOpacity, setSpotlightOpacity) = 0.55;
    TESSARON_SNIP_FIELD(bool, backgroundCover, setBackgroundCover) = true;
    TESSARON_SNIP_FIELD(bool, bold, setBold) = false;
    TESSARON_SNIP_FIELD(bool, italic, setItalic) = false;
    TESSARON_SNIP_FIELD(bool, underline, setUnderline) = false;
    TESSARON_SNIP_FIELD(Qt::Alignment, alignment, setAlignment) = Qt::AlignLeft;
    TESSARON_SNIP_FIELD(TextBackdrop, textBackdrop, setTextBackdrop) = TextBackdrop::plain;
    TESSARON_SNIP_FIELD(std::optional<QColor>, textBackground, setTextBackground);
    TESSARON_SNIP_FIELD(std::optional<QColor>, outlineColor, setOutlineColor);
    TESSARON_SNIP_FIELD(TextOutlineWeight, outlineWeight, setOutlineWeight) = TextOutlineWeight::medium;
    TESSARON_SNIP_FIELD(ColorFormat, format, setFormat) = ColorFormat::hex;
    TESSARON_SNIP_FIELD(QString, hint, setHint);
    TESSARON_SNIP_FIELD(bool, isEditingText, setEditingText) = false;
    TESSARON_SNIP_FIELD(bool, canUndo, setCanUndo) = false;
    TESSARON_SNIP_FIELD(bool, canRedo, setCanRedo) = false;
    TESSARON_SNIP_FIELD(std::vector<PaintItemRef>, items, setItems);
#undef TESSARON_SNIP_FIELD

  public:
    // Plain fields: they do not notify by themselves.
    PaintKind lastErasingTool = PaintKind::cover;
    PaintKind lastObscuringTool = PaintKind::mosaic;
    qint64 nextNumber = 1;

    // Makes `kind` the current tool; selecting the cover always returns it to
    // the background fill.
    void select(PaintKind kind);
    // Records the group memories and notifies once; hosts call it after every
    // change of kind they make themselves.
    void toolDidChange();
    // The eraser button selects the last erasing tool, the mosaic button the
    // last obscuring tool, any other kind itself.
    void selectGroup(PaintKind kind);
    bool erasingGroupSelected() const {
        return kind_ == PaintKind::cover || kind_ == PaintKind::eraser;
    }
    bool obscuringGroupSelected() const {
        return kind_ == PaintKind::mosaic || kind_ == PaintKind::blur;
    }

    // Text style (colour, size, face, font, outline, weights, alignment,
    // background, backdrop) between the model and an item.
    void applyStyle(PaintItem &item) const;
    void adoptStyle(const PaintItem &item);
    // Text style back to its defaults; the size and other tools stay.
    void resetTextStyle();

    // Announces a change without assigning (format menus use it).
    void notify() {
        emit changed();
    }

  signals:
    void changed();
};

// An angle brought into -180...180 (non-finite: 0); +180 and -180 stay.
double normalisedStickerAngle(double degrees);

} // namespace tessaron
