#pragma once

// The geometry of a composed image document: where the canvas ends, where each
// piece's image and caption go, where the title goes. Pure functions of the
// document (and, for step guides, of the text measurer), so they run headless
// and give the same answer on every machine.

#include "image/document/image_document.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaron {

class BoardTextMeasurer;

struct ImagePlacement {
    QUuid id;
    QRectF image;                  // the piece's frame on the canvas, in canvas points
    std::optional<QRectF> caption; // where its caption text goes, when it shows one
    friend bool operator==(const ImagePlacement &, const ImagePlacement &) = default;
};

struct ImageLayout {
    QSizeF size;
    std::vector<ImagePlacement> pieces; // in document order; may be fewer than the pieces
    std::optional<QRectF> title;
    QPointF contentOrigin;
    QSizeF contentSize;
};

namespace CompositionLayout {

inline constexpr double baseWidth = 900;
inline constexpr double captionReserve = 64;

// Every composition: linked collages, step guides, stitched strips, plain
// arrangements, template collages and posters. Throws
// ImageEditingError(invalid) for an invalid document.
ImageLayout layout(const ImageDocument &document, const BoardTextMeasurer &measurer);
// The same with the bundled fonts.
ImageLayout layout(const ImageDocument &document);

// The crop size of a piece, else its logical size.
QSizeF sourceSize(const ImagePiece &piece);
// The aspect a ratio text asks for (width / height); none for "自动".
std::optional<double> ratioAspect(const QString &ratio);
// Whether the piece shows its caption under its frame.
bool showsCaption(const ImageDocument &document, const ImagePiece &piece);

} // namespace CompositionLayout

} // namespace tessaron
