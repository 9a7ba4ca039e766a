#pragma once

// Drawing of annotation items. Pure functions over plain data: the capture
// overlay, the image editor and the tests all draw through them.
//
// Coordinates are canvas points (origin top left, y down). A painter given to
// drawPaintItem() must already map canvas points to its device; the
// renderer's own bitmaps are premultiplied 32-bit RGBA
// (QImage::Format_ARGB32_Premultiplied).

#include "capture/annotations/paint_item.h"

#include <QColorSpace>
#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QStringList>

#include <optional>
#include <vector>

class QPainter;

namespace tessaron {

class EffectImages;

struct AnnotationCanvas {
    QSizeF size;                             // canvas size in points
    EffectImages *effects = nullptr;         // mosaic and blur images (none: grey fill)
    const QImage *magnifierSource = nullptr; // what magnifiers enlarge (none: not drawn)
    // Effect images looked up ahead by item, for painters on other threads
    // (the effect cache itself is not shared between threads).
    const QHash<const PaintItem *, QImage> *effectImages = nullptr;
};

// Draws one item. The painter's state is unchanged afterwards. Spotlights
// draw nothing here (see drawSpotlight).
void drawPaintItem(QPainter &painter, const PaintItem &item, const AnnotationCanvas &canvas);

// Dims the canvas outside every spotlight at least 2 x 2 points, with the
// last one's effectOpacity clamped to 0.1...0.85.
void drawSpotlight(QPainter &painter, const std::vector<PaintItemRef> &items, const QSizeF &canvasSize);

// Display P3 when any image is in a P3 (wide-gamut) space, else sRGB.
QColorSpace renderingColorSpace(const std::vector<QImage> &images);

// Composites the items onto the screenshot and returns a new image of the
// screenshot's pixel size (the screenshot itself when there are no items,
// none for a non-positive canvas size). `canvasSize` is the screenshot's
// extent in points; `effects` may be a cache the caller keeps across renders
// (built for this screenshot when none is given). Spotlights are drawn
// first, then items in order, watermark layers last.
std::optional<QImage> renderAnnotations(const QImage &screenshot, const std::vector<PaintItemRef> &items,
                                        EffectImages *effects, const QSizeF &canvasSize);

// A badge label typed by the user: a decimal integer clamped to 1...9999,
// otherwise the fallback.
QString normalizedNumberLabel(const QString &text, const QString &fallback);
// The label after the largest decimal label (1 when none, at most 9999).
qint64 nextAnnotationNumber(const QStringList &labels);

} // namespace tessaron
