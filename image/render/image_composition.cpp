#include "image/render/image_composition.h"

#include "capture/annotations/annotation_renderer.h"
#include "image/document/image_annotation.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace ImageComposition {

namespace {

QSizeF visibleSize(const ImagePiece &piece) {
    return piece.visibleRect().size();
}

// Where the shown part of a piece's image is drawn for a frame.
QRectF drawnRect(const ImagePiece &piece, const QRectF &frame) {
    const QSizeF shown = visibleSize(piece);
    if (!piece.fillsFrame.value_or(false) || shown.isEmpty()) return frame;
    const double sx = frame.width() / shown.width(), sy = frame.height() / shown.height();
    if (piece.fitsImageInFrame.value_or(false)) {
        const double s = std::min(sx, sy);
        const QSizeF size = shown * s;
        return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
    }
    double zoom = piece.imageZoom.value_or(1);
    if (!std::isfinite(zoom) || zoom < 1) zoom = 1;
    zoom = std::min(zoom, 5.0);
    const QSizeF size = shown * (std::max(sx, sy) * zoom);
    const QPointF position = piece.imagePosition.value_or(QPointF(0.5, 0.5));
    return QRectF(frame.left() - position.x() * (size.width() - frame.width()),
                  frame.top() - position.y() * (size.height() - frame.height()), size.width(), size.height());
}

} // namespace

ImageLayout layout(const ImageDocument &d) {
    if (d.pieces.empty()) throw ImageEditingError(ImageEditingError::invalid);
    const double pad = d.appearance.padding, gap = d.gap;
    ImageLayout out;
    std::vector<QRectF> frames;
    switch (d.arrangement) {
    case ImageArrangement::vertical: {
        double width = 0;
        for (const ImagePiece &p : d.pieces) width = std::max(width, visibleSize(p).width());
        double y = 0;
        for (const ImagePiece &p : d.pieces) {
            const QSizeF s = visibleSize(p);
            const double h = s.height() * width / s.width();
            frames.emplace_back(0, y, width, h);
            y += h + gap;
        }
        out.contentSize = QSizeF(width, y - gap);
        break;
    }
    case ImageArrangement::horizontal: {
        double height = 0;
        for (const ImagePiece &p : d.pieces) height = std::max(height, visibleSize(p).height());
        double x = 0;
        for (const ImagePiece &p : d.pieces) {
            const QSizeF s = visibleSize(p);
            const double w = s.width() * height / s.height();
            frames.emplace_back(x, 0, w, height);
            x += w + gap;
        }
        out.contentSize = QSizeF(x - gap, height);
        break;
    }
    case ImageArrangement::grid: {
        const int n = int(d.pieces.size());
        const int columns = int(std::ceil(std::sqrt(double(n))));
        const int rows = (n + columns - 1) / columns;
        QSizeF cell;
        for (const ImagePiece &p : d.pieces) cell = cell.expandedTo(visibleSize(p));
        for (int i = 0; i < n; ++i) {
            const QSizeF s = visibleSize(d.pieces[size_t(i)]);
            const double k = std::min(cell.width() / s.width(), cell.height() / s.height());
            const QSizeF fitted = s * k;
            const QPointF corner((i % columns) * (cell.width() + gap), (i / columns) * (cell.height() + gap));
            frames.emplace_back(
                corner + QPointF((cell.width() - fitted.width()) / 2, (cell.height() - fitted.height()) / 2), fitted);
        }
        out.contentSize = QSizeF(columns * cell.width() + (columns - 1) * gap, rows * cell.height() + (rows - 1) * gap);
        break;
    }
    case ImageArrangement::freeform: {
        QRectF bounds;
        for (const ImagePiece &p : d.pieces) {
            if (!p.placement) throw ImageEditingError(ImageEditingError::invalid);
            frames.push_back(p.placement->normalized());
            bounds = bounds.isNull() ? frames.back() : bounds.united(frames.back());
        }
        // Placements are canvas coordinates already; the canvas covers them.
        out.size = d.canvasSize ? *d.canvasSize
                                : QSizeF(std::max(bounds.right(), 0.0) + pad, std::max(bounds.bottom(), 0.0) + pad);
        out.contentOrigin = QPointF(0, 0);
        out.contentSize = out.size;
        for (size_t i = 0; i < d.pieces.size(); ++i) out.pieces.push_back({d.pieces[i].id, frames[i]});
        if (!(out.size.width() > 0 && out.size.height() > 0)) throw ImageEditingError(ImageEditingError::invalid);
        return out;
    }
    }
    out.contentOrigin = QPointF(pad, pad);
    out.size = QSizeF(out.contentSize.width() + 2 * pad, out.contentSize.height() + 2 * pad);
    for (size_t i = 0; i < d.pieces.size(); ++i)
        out.pieces.push_back({d.pieces[i].id, frames[i].translated(out.contentOrigin)});
    if (!(out.size.width() > 0 && out.size.height() > 0) || !std::isfinite(out.size.width()) ||
        !std::isfinite(out.size.height()))
        throw ImageEditingError(ImageEditingError::invalid);
    return out;
}

double nativeScale(const ImageDocument &d, const ImageLayout &layout, const QHash<QUuid, QImage> &images) {
    double scale = 1.0;
    const size_t n = std::min(d.pieces.size(), layout.pieces.size());
    for (size_t i = 0; i < n; ++i) {
        const ImagePiece &piece = d.pieces[i];
        const auto it = images.constFind(piece.id);
        if (it == images.constEnd() || it->isNull()) throw ImageEditingError(ImageEditingError::missing);
        const QRectF crop = piece.visibleRect();
        const double cw = crop.width() * it->width() / piece.logicalSize.width();
        const double ch = it->height() * crop.height() / piece.logicalSize.height();
        const QRectF frame = layout.pieces[i].image;
        double dw = frame.width(), dh = frame.height();
        if (piece.fillsFrame.value_or(false)) {
            const double fx = frame.width() / cw, fy = frame.height() / ch;
            const double s = piece.fitsImageInFrame.value_or(false) ? std::min(fx, fy) : std::max(fx, fy);
            dw = cw * s;
            dh = ch * s;
        }
        const double rx = cw / dw, ry = ch / dh;
        if (scale <= rx) scale = rx;
        if (scale <= ry) scale = ry;
    }
    return scale;
}

void render(QPainter &p, const ImageDocument &d, const ImageLayout &layout, const QHash<QUuid, QImage> &prepared) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(QRectF(QPointF(0, 0), layout.size), ImageInks::color(d.appearance.background));
    for (size_t i = 0; i < layout.pieces.size() && i < d.pieces.size(); ++i) {
        const ImagePiece &piece = d.pieces[i];
        const QImage image = prepared.value(piece.id);
        if (image.isNull()) continue;
        const QRectF frame = layout.pieces[i].image;
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(frame, d.appearance.radius, d.appearance.radius);
        p.setClipPath(clip, Qt::IntersectClip);
        p.drawImage(drawnRect(piece, frame), image);
        p.restore();
    }
    if (d.measurements) {
        std::vector<PaintItemRef> items;
        for (const ImageAnnotation &m : *d.measurements) items.push_back(ImageAnnotations::paintItem(m));
        const AnnotationCanvas canvas{layout.size, nullptr, nullptr};
        for (const PaintItemRef &item : items) drawPaintItem(p, *item, canvas);
    }
    p.restore();
}

QColorSpace colorSpace(const ImageDocument &d, const QHash<QUuid, QImage> &images) {
    std::vector<QImage> list;
    for (const ImagePiece &piece : d.pieces)
        if (images.contains(piece.id)) list.push_back(images.value(piece.id));
    return renderingColorSpace(list);
}

QImage renderImage(const ImageDocument &d, const QHash<QUuid, QImage> &images, bool fit, std::optional<double> scale,
                   double longestSide) {
    const ImageLayout l = layout(d);
    const double native = nativeScale(d, l, images);
    double s;
    if (fit) {
        double limit = std::isfinite(longestSide) ? std::clamp(longestSide, 64.0, 1400.0) : 1400.0;
        s = std::min(native, limit / std::max(l.size.width(), l.size.height()));
    } else {
        s = scale ? std::min(*scale, native) : native;
    }
    if (!std::isfinite(s) || s <= 0) throw ImageEditingError(ImageEditingError::invalid);
    const double w = std::ceil(l.size.width() * s), h = std::ceil(l.size.height() * s);
    if (w > ImageLimits::maxSide || h > ImageLimits::maxSide || w * h > double(ImageLimits::renderPixels))
        throw ImageEditingError(ImageEditingError::limit);
    QHash<QUuid, QImage> prepared;
    for (const ImagePiece &piece : d.pieces) {
        const QImage source = images.value(piece.id);
        if (source.isNull()) throw ImageEditingError(ImageEditingError::missing);
        prepared.insert(piece.id, renderPieceImage(piece, source, 0, true));
    }
    QImage out(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) throw ImageEditingError(ImageEditingError::invalid);
    out.setColorSpace(colorSpace(d, images));
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.scale(s, s);
    render(painter, d, l, prepared);
    painter.end();
    return out;
}

} // namespace ImageComposition

QImage renderPieceImage(const ImagePiece &piece, const QImage &image, int maxSide, bool fullSize) {
    if (image.isNull() || piece.logicalSize.isEmpty()) return {};
    QImage base = image;
    base.setDevicePixelRatio(1);
    if (!fullSize && maxSide > 0 && std::max(base.width(), base.height()) > maxSide)
        base = base.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::vector<PaintItemRef> items;
    for (const ImageAnnotation &a : piece.annotations) items.push_back(ImageAnnotations::paintItem(a));
    QImage drawn = base;
    if (!items.empty()) {
        const auto rendered = renderAnnotations(base, items, nullptr, piece.logicalSize);
        if (!rendered) return {};
        drawn = *rendered;
    }
    if (!piece.crop) return drawn;
    const double k = drawn.width() / piece.logicalSize.width();
    const double ky = drawn.height() / piece.logicalSize.height();
    const QRect pixels =
        QRectF(piece.crop->x() * k, piece.crop->y() * ky, piece.crop->width() * k, piece.crop->height() * ky)
            .toAlignedRect()
            .intersected(drawn.rect());
    if (pixels.isEmpty()) return {};
    return drawn.copy(pixels);
}

} // namespace tessaron
