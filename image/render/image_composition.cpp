#include "image/render/image_composition.h"

#include "capture/annotations/annotation_renderer.h"
#include "image/board/board_text.h"
#include "image/board/collage_kinds.h"
#include "image/board/composition_shadow.h"
#include "image/board/poster_text.h"
#include "image/board/step_guide_layout.h"
#include "image/document/image_annotation.h"

#include <QLinearGradient>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace ImageComposition {

namespace {

QColor blend(const QColor &from, const QColor &to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t), from.alphaF());
}

// Where the shown part of a piece's image is drawn for a frame.
QRectF imageRect(const ImagePiece &piece, const QRectF &frame, const QSizeF &shown) {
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

// A frame moved to whole device pixels: neighbouring pieces of a strip meet
// on one pixel row instead of blending their seam, and a piece whose frame
// has its own pixel size is copied rather than resampled.
QRectF snappedFrame(const QPainter &p, const QRectF &frame) {
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || frame.isEmpty()) return frame;
    const QRectF device = t.mapRect(frame);
    const QRectF whole(QPointF(std::round(device.left()), std::round(device.top())),
                       QPointF(std::round(device.right()), std::round(device.bottom())));
    if (whole.width() < 1 || whole.height() < 1) return frame;
    return t.inverted().mapRect(whole);
}

// An image that lands on whole device pixels at its own size is copied as
// it is; anything else is resampled into its rectangle.
void drawPieceImage(QPainter &p, const QRectF &target, const QImage &image) {
    const QTransform t = p.deviceTransform();
    if (t.type() <= QTransform::TxScale) {
        const QRectF device = t.mapRect(target);
        const QPointF corner(std::round(device.left()), std::round(device.top()));
        const auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
        if (near(device.left(), corner.x()) && near(device.top(), corner.y()) && near(device.width(), image.width()) &&
            near(device.height(), image.height())) {
            p.resetTransform(); // the clip stays where it was set
            p.drawImage(corner.toPoint(), image);
            return;
        }
    }
    p.drawImage(target, image);
}

} // namespace

double pixelExtent(double points, double scale) {
    const double exact = points * scale;
    const double nearest = std::round(exact);
    if (std::abs(exact - nearest) <= 1e-6 * std::max(1.0, nearest)) return std::max(1.0, nearest);
    return std::max(1.0, std::ceil(exact));
}

QTransform canvasTransform(const QSizeF &canvas, const QSize &pixels) {
    if (canvas.isEmpty()) return {};
    return QTransform::fromScale(pixels.width() / canvas.width(), pixels.height() / canvas.height());
}

ImageLayout layout(const ImageDocument &d) {
    return CompositionLayout::layout(d);
}

QRectF drawnRect(const ImagePiece &piece, const QRectF &frame, const QSizeF &imageSize) {
    return imageRect(piece, frame, imageSize);
}

double cornerRadius(const ImageDocument &d, const QRectF &frame) {
    const CollageMode mode = d.collageMode.value_or(CollageMode::steps);
    const bool anyFills =
        std::any_of(d.pieces.begin(), d.pieces.end(), [](const ImagePiece &p) { return p.fillsFrame.value_or(false); });
    const ImageLook look = d.appearance.look;
    if (!d.collageTracks && mode == CollageMode::steps && !anyFills &&
        (look == ImageLook::original || look == ImageLook::extend))
        return 0;
    return std::max(0.0, std::min({d.appearance.radius, frame.width() / 2, frame.height() / 2}));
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

namespace {
// The canvas filled in device pixels, each edge within rounding noise of a
// whole pixel put on it: a scale such as 97 / 672 maps the canvas a hair
// short of the bitmap's last row and column, which antialiasing would leave
// a shade short of opaque.
void fillCanvas(QPainter &p, const QRectF &canvas, QBrush brush) {
    const QTransform t = p.transform();
    if (t.type() > QTransform::TxScale) return p.fillRect(canvas, brush);
    const QRectF device = t.mapRect(canvas);
    bool whole = true;
    const auto snap = [&whole](double v) {
        const double nearest = std::round(v);
        if (std::abs(v - nearest) < 1e-3) return nearest;
        whole = false;
        return v;
    };
    const QRectF snapped(QPointF(snap(device.left()), snap(device.top())),
                         QPointF(snap(device.right()), snap(device.bottom())));
    brush.setTransform(brush.transform() * t);
    p.save();
    p.resetTransform();
    // On whole pixels every covered pixel is covered fully: nothing to smooth.
    if (whole) p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(snapped, brush);
    p.restore();
}
} // namespace

void render(QPainter &p, const ImageDocument &d, const ImageLayout &layout, const QHash<QUuid, QImage> &prepared) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const CollageMode mode = d.collageMode.value_or(CollageMode::free);
    const bool steps = d.collageMode && mode == CollageMode::steps;
    const bool plainSingle = d.appearance.look == ImageLook::original && d.pieces.size() <= 1 && !d.collageMode &&
                             !(d.pieces.size() == 1 && d.pieces.front().fillsFrame.value_or(false));
    const QRectF canvas(QPointF(0, 0), layout.size);
    if (!plainSingle) {
        const QColor background = ImageInks::color(d.appearance.background);
        fillCanvas(p, canvas, background);
        if (d.appearance.look == ImageLook::showcase) {
            QLinearGradient gradient(canvas.topLeft(), canvas.bottomRight());
            gradient.setColorAt(0, blend(background, QColor::fromRgbF(1, 1, 1), 0.30));
            gradient.setColorAt(1, blend(background, QColor::fromRgbF(0.73f, 0.78f, 0.91f), 0.18));
            fillCanvas(p, canvas, gradient);
        }
    }
    const QColor textColor = ImageInks::contrastingTextColor(d.appearance.background);
    if (layout.title) {
        const QRectF rect = *layout.title;
        const bool posterLike = mode == CollageMode::poster || d.canvasTitle;
        if (steps) {
            BoardTextDrawing::draw(p, StepGuide::attributedText(d.title, true), rect);
        } else if (d.posterText && d.posterStyle && CollageKinds::usesLargeTitle(*d.posterStyle) && posterLike) {
            PosterTextDrawing::draw(p, *d.posterText, *d.posterStyle, textColor, rect);
        } else if (posterLike) {
            PosterTextDrawing::drawTitle(p, d.title, textColor, rect);
        } else {
            BoardText title;
            title.text = d.title;
            title.font = BoardFonts::system(23, QFont::DemiBold);
            title.color = textColor;
            title.truncateTail = true;
            BoardTextDrawing::draw(p, title, rect);
        }
    }
    const bool cardShadows = d.appearance.look != ImageLook::original && d.appearance.look != ImageLook::extend &&
                             mode != CollageMode::poster && !d.canvasTitle;
    for (size_t i = 0; i < layout.pieces.size() && i < d.pieces.size(); ++i) {
        const ImagePiece &piece = d.pieces[i];
        const QImage image = prepared.value(piece.id);
        if (image.isNull()) continue;
        const ImagePlacement &placement = layout.pieces[i];
        const QRectF frame = snappedFrame(p, placement.image);
        const double radius = cornerRadius(d, frame);
        QPainterPath rounded;
        rounded.addRoundedRect(frame, radius, radius);
        if (cardShadows && !piece.fillsFrame.value_or(false)) {
            CompositionShadow::draw(p, frame, radius, QColor(0, 0, 0, 38), QPointF(0, 4), 12);
            p.fillPath(rounded, Qt::white);
        }
        p.save();
        p.setClipPath(rounded, Qt::IntersectClip);
        drawPieceImage(p, imageRect(piece, frame, image.size()), image);
        p.restore();
        if (placement.caption) {
            if (steps) {
                BoardTextDrawing::draw(p, StepGuide::attributedText(StepGuide::stepText(piece, int(i)), false),
                                       *placement.caption);
            } else {
                BoardText caption;
                caption.text = piece.caption;
                caption.font = BoardFonts::system(14);
                caption.color = textColor;
                caption.truncateTail = true;
                BoardTextDrawing::draw(p, caption, *placement.caption);
            }
        }
    }
    if (d.measurements) {
        std::vector<PaintItemRef> items;
        for (const ImageAnnotation &m : *d.measurements) items.push_back(ImageAnnotations::paintItem(m));
        const AnnotationCanvas annotationCanvas{layout.size, nullptr, nullptr};
        for (const PaintItemRef &item : items) drawPaintItem(p, *item, annotationCanvas);
    }
    if (d.watermark) ImageWatermarkLayer(*d.watermark).draw(p, layout.size);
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
    const double limit = std::isfinite(longestSide) ? std::clamp(longestSide, 64.0, 1400.0) : 1400.0;
    double s;
    if (fit) {
        s = std::min(native, limit / std::max(l.size.width(), l.size.height()));
    } else {
        s = scale ? std::min(*scale, native) : native;
    }
    if (!std::isfinite(s) || s <= 0) throw ImageEditingError(ImageEditingError::invalid);
    const double w = pixelExtent(l.size.width(), s), h = pixelExtent(l.size.height(), s);
    if (w > ImageLimits::maxSide || h > ImageLimits::maxSide || w * h > double(ImageLimits::renderPixels))
        throw ImageEditingError(ImageEditingError::limit);
    QHash<QUuid, QImage> prepared;
    for (const ImagePiece &piece : d.pieces) {
        const QImage source = images.value(piece.id);
        if (source.isNull()) throw ImageEditingError(ImageEditingError::missing);
        const QImage ready =
            fit ? renderedImage(piece, source, int(limit), false) : renderedImage(piece, source, 0, true);
        if (ready.isNull()) throw ImageEditingError(ImageEditingError::invalid);
        prepared.insert(piece.id, ready);
    }
    QImage out(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) throw ImageEditingError(ImageEditingError::invalid);
    out.setColorSpace(colorSpace(d, images));
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setTransform(canvasTransform(l.size, out.size()));
    render(painter, d, l, prepared);
    painter.end();
    return out;
}

} // namespace ImageComposition

QImage renderedImage(const ImagePiece &piece, const QImage &image, int maxDimension, bool fullResolution) {
    if (image.isNull() || piece.logicalSize.isEmpty()) return {};
    QImage base = image;
    base.setDevicePixelRatio(1);
    if (!fullResolution && maxDimension > 0 && std::max(base.width(), base.height()) > maxDimension)
        base = base.scaled(maxDimension, maxDimension, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
