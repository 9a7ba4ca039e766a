#include "library/query/combined_image_document.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>

#include <cmath>

namespace tessaron {

std::pair<CombinedImageDocument, QHash<QUuid, QImage>>
makeCombinedImageDocument(const std::vector<std::pair<QImage, QString>> &images, CombinedArrangement arrangement) {
    CombinedImageDocument document;
    document.id = QUuid::createUuid();
    document.title = L10n::image(ImageUIKey::collage_title);
    document.updatedAt = QDateTime::currentDateTimeUtc();
    document.arrangement = arrangement;
    QHash<QUuid, QImage> map;
    for (const auto &[image, name] : images) {
        CombinedImagePiece piece{QUuid::createUuid(), QSizeF(image.size()), QString(), name};
        map.insert(piece.id, image);
        document.pieces.push_back(std::move(piece));
    }
    return {std::move(document), std::move(map)};
}

QImage renderCombinedImage(const CombinedImageDocument &document, const QHash<QUuid, QImage> &images) {
    if (document.pieces.empty()) return {};
    const bool across = document.arrangement == CombinedArrangement::horizontal;
    double length = 0, breadth = 0;
    for (const CombinedImagePiece &piece : document.pieces) {
        length += across ? piece.logicalSize.width() : piece.logicalSize.height();
        breadth = std::max(breadth, across ? piece.logicalSize.height() : piece.logicalSize.width());
    }
    length += document.gap * double(document.pieces.size() - 1) + 2 * document.padding;
    breadth += 2 * document.padding;
    const double w = across ? length : breadth, h = across ? breadth : length;
    // The loader's pixel budget bounds the pieces; this bounds the canvas.
    if (w < 1 || h < 1 || w > 200000 || h > 200000 || w * h > 200e6) return {};
    QImage canvas(int(std::ceil(w)), int(std::ceil(h)), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return {};
    canvas.fill(document.background);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    double at = document.padding;
    for (const CombinedImagePiece &piece : document.pieces) {
        const QSizeF size = piece.logicalSize;
        // Centred across the stacking direction.
        const QRectF target = across
                                  ? QRectF(at, document.padding + (breadth - 2 * document.padding - size.height()) / 2,
                                           size.width(), size.height())
                                  : QRectF(document.padding + (breadth - 2 * document.padding - size.width()) / 2, at,
                                           size.width(), size.height());
        p.drawImage(target, images.value(piece.id));
        at += (across ? size.width() : size.height()) + document.gap;
    }
    return canvas;
}

} // namespace tessaron
