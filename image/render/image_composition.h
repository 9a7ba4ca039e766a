#pragma once

// Lays an image document out on one canvas and draws it: the pieces with
// their annotations and crops inside the canvas padding, on the background,
// with rounded frames, then the document's measurements.
//
// The arrangements laid out here are the plain ones (stacked vertically or
// horizontally, a grid, free placements); collage, poster and step-guide
// layouts belong to the board and are not drawn by this code.

#include "image/document/image_document.h"

#include <QColorSpace>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

class QPainter;

namespace tessaron {

struct ImagePlacement {
    QUuid id;
    QRectF image; // the piece's frame on the canvas, in canvas points
};

struct ImageLayout {
    QSizeF size;
    std::vector<ImagePlacement> pieces; // in document order
    QPointF contentOrigin;
    QSizeF contentSize;
};

namespace ImageComposition {

// Throws ImageEditingError(invalid) for a document that cannot be laid out.
ImageLayout layout(const ImageDocument &document);

// Pixels per canvas point that keep every piece at its native resolution,
// at least 1; not finite for a zero-sized frame (callers refuse that).
// Throws ImageEditingError(missing) for a piece without an image.
double nativeScale(const ImageDocument &document, const ImageLayout &layout, const QHash<QUuid, QImage> &images);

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
// its crop; scaled down first to `maxSide` pixels on the longer side unless
// `fullSize`. Null when drawing fails.
QImage renderPieceImage(const ImagePiece &piece, const QImage &image, int maxSide, bool fullSize);

} // namespace tessaron
