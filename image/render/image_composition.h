#pragma once

// Draws an image document as its composition lays it out: background,
// title, the pieces in rounded frames with their captions, measurements and
// the watermark; and makes the finished bitmap at native scale.

#include "image/board/composition_layout.h"
#include "image/document/image_document.h"

#include <QColorSpace>
#include <QTransform>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

class QPainter;

namespace tessaron {

namespace ImageComposition {

// Throws ImageEditingError(invalid) for a document that cannot be laid out.
ImageLayout layout(const ImageDocument &document);

// Where a piece's prepared image of `imageSize` pixels is drawn for its frame.
QRectF drawnRect(const ImagePiece &piece, const QRectF &frame, const QSizeF &imageSize);

// The corner radius of a piece's frame.
double cornerRadius(const ImageDocument &document, const QRectF &frame);

// Pixels per canvas point that keep every piece at its native resolution,
// at least 1; not finite for a zero-sized frame (callers refuse that).
// Throws ImageEditingError(missing) for a piece without an image.
double nativeScale(const ImageDocument &document, const ImageLayout &layout, const QHash<QUuid, QImage> &images);

// Whole pixels for a canvas drawn at `scale`: each side taken up to the next
// whole pixel (a product within rounding noise of a whole number stays it).
double pixelExtent(double points, double scale);

// Maps canvas points onto a bitmap of `pixels` exactly: a canvas taken up to
// whole pixels is stretched by less than a pixel, so its last row and column
// are painted like the others.
QTransform canvasTransform(const QSizeF &canvas, const QSize &pixels);

// Draws the document with its prepared pieces (annotations and crop already
// applied, keyed by piece id) into a painter that maps canvas points.
void render(QPainter &painter, const ImageDocument &document, const ImageLayout &layout,
            const QHash<QUuid, QImage> &prepared);

// The colour space of a rendering: Display P3 when a piece image is wide-gamut.
QColorSpace colorSpace(const ImageDocument &document, const QHash<QUuid, QImage> &images);

// One bitmap of the whole document. With `fit` the scale is
// min(native, longestSide / longer layout side) (longestSide clamped to
// 64...1400); without it `scale` capped at the native scale (none: native).
// Throws ImageEditingError: missing, limit (over 48,000 a side or
// 64,000,000 pixels), invalid (a scale that is not positive and finite).
QImage renderImage(const ImageDocument &document, const QHash<QUuid, QImage> &images, bool fit,
                   std::optional<double> scale = std::nullopt, double longestSide = 1400);

} // namespace ImageComposition

// A piece's image with its annotations drawn at its logical size and cut to
// its crop; scaled down first to `maxDimension` pixels on the longer side unless
// `fullResolution`. Null when drawing fails.
QImage renderedImage(const ImagePiece &piece, const QImage &image, int maxDimension, bool fullResolution);

} // namespace tessaron
