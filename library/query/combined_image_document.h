#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

// The fields of an image document that a combination of library screenshots
// sets; the image editor's document reads the same values when it opens one.
enum class CombinedArrangement { vertical, horizontal, grid, freeform };

struct CombinedImagePiece {
    QUuid id;
    QSizeF logicalSize; // pixels as points
    QString caption;
    QString source; // the file name it came from
};

struct CombinedImageDocument {
    int version = 1;
    QUuid id;
    QString title;
    QDateTime updatedAt;
    std::vector<CombinedImagePiece> pieces;
    CombinedArrangement arrangement = CombinedArrangement::vertical;
    QString collageMode = QStringLiteral("stitch");
    double gap = 12;
    QString look = QStringLiteral("original");
    double padding = 12;
    double radius = 0;
    QString ratio = QStringLiteral("自动");
    QColor background = QColor::fromRgbF(0.94f, 0.95f, 0.97f, 1.0f);
};

// A document stacking the images in order, and the image of each piece.
std::pair<CombinedImageDocument, QHash<QUuid, QImage>>
makeCombinedImageDocument(const std::vector<std::pair<QImage, QString>> &images,
                          CombinedArrangement arrangement = CombinedArrangement::vertical);

// Renders a stitched document at its natural scale: the pieces one under the
// other (or side by side), `gap` apart, inside `padding`, on the background.
// A null image when there are no pieces or the result would be too large.
QImage renderCombinedImage(const CombinedImageDocument &document, const QHash<QUuid, QImage> &images);

} // namespace tessaron
