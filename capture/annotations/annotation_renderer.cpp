#include "capture/annotations/annotation_renderer.h"
#include "core/leaf_pool.h"

#include "capture/annotations/annotation_arrow.h"
#include "capture/annotations/system_colors.h"
#include "imaging/effect_images.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QRegion>
#include <QTextLayout>
#include <QThread>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

namespace tessaron {

namespace {

QPainterPath polyline(const std::vector<QPointF> &points) {
    QPainterPath path;
    path.moveTo(points.front());
    for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    return path;
}

QPainterPath strokeOutline(const QPainterPath &path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath outline = stroker.createStroke(path);
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

QPainterPath glyphOutlines(const QTextLayout &layout) {
    QPainterPath path;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        for (const QGlyphRun &run : line.glyphRuns()) {
            const QRawFont font = run.rawFont();
            const auto indexes = run.glyphIndexes();
            const auto positions = run.positions();
            for (qsizetype g = 0; g < indexes.size(); ++g)
                path.addPath(font.pathForGlyph(indexes[g]).translated(positions[g]));
        }
    }
    return path;
}

// A freehand stroke as one area: crossings never darken a translucent line.
// Opaque strokes are drawn directly; translucent ones are drawn opaque into a
// layer that is then laid down once at the colour's opacity (far faster than
// filling the stroke's outline).
void strokeAsOneArea(QPainter &painter, const std::vector<QPointF> &points, const QColor &color, double width,
                     double opacity) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const double alpha = color.alphaF() * opacity;
    if (alpha >= 1) {
        painter.setPen(pen);
        painter.drawPolyline(points.data(), static_cast<int>(points.size()));
        return;
    }
    QRectF box(points.front(), QSizeF());
    for (const auto &p : points) box = box.united(QRectF(p, QSizeF(0.01, 0.01)));
    box.adjust(-width, -width, width, width);
    QRect area = painter.transform().mapRect(box).toAlignedRect();
    if (painter.device()) area &= QRect(0, 0, painter.device()->width(), painter.device()->height());
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setTransform(painter.transform() * QTransform::fromTranslate(-area.left(), -area.top()));
        QColor opaque = color;
        opaque.setAlphaF(1);
        pen.setColor(opaque);
        lp.setPen(pen);
        lp.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
    painter.save();
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * alpha);
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

void drawText(QPainter &painter, const PaintItem &item) {
    if (item.text.isEmpty()) return;
    if (item.textBackground) TextBackdrops::draw(painter, item.textBackdrop, item.textBox(), *item.textBackground);
    QTextLayout layout(QString(), QFont(), annotationTextDevice());
    item.layoutText(layout);
    const QPointF origin = item.points.front();
    if (item.outlineColor) {
        const double stroke = item.fontSize * TextOutlineWeights::strokePercent(item.outlineWeight) / 100;
        QPen pen(*item.outlineColor, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(glyphOutlines(layout).translated(origin), pen);
    }
    painter.setPen(item.color);
    layout.draw(&painter, origin);
}

void drawNumber(QPainter &painter, const PaintItem &item) {
    if (item.text.isEmpty()) return;
    const double r = std::max(6.0, 0.75 * item.fontSize);
    const QPointF tip = item.points.front();
    const QPointF c(tip.x(), tip.y() - 1.6 * r);
    QPainterPath badge;
    badge.setFillRule(Qt::WindingFill);
    badge.addEllipse(c, r, r);
    badge.moveTo(tip);
    badge.lineTo(tip.x() - 0.7 * r, c.y() + 0.7 * r);
    badge.lineTo(tip.x() + 0.7 * r, c.y() + 0.7 * r);
    badge.closeSubpath();
    painter.fillPath(badge, item.color);

    QTextLayout layout(item.text, item.font(r, QFont::Bold), annotationTextDevice());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLeadingIncluded(false);
    layout.endLayout();
    if (!line.isValid()) return;
    const double w = line.naturalTextWidth(), h = line.height();
    painter.setPen(Qt::white);
    layout.draw(&painter, QPointF(tip.x() - w / 2, c.y() - h / 2));
}

void drawEffect(QPainter &painter, const PaintItem &item, const AnnotationCanvas &canvas) {
    const bool mosaic = item.kind() == PaintKind::mosaic;
    const double width = mosaic ? std::max(18.0, 6 * item.lineWidth) : std::max(16.0, 5 * item.lineWidth);
    QPainterPath path;
    if (item.rectangularEffect)
        path.addRect(item.pointsRect());
    else
        path = strokeOutline(polyline(item.points), width);
    const double opacity = std::isfinite(item.effectOpacity) ? std::clamp(item.effectOpacity, 0.0, 1.0) : 1.0;
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    std::optional<QImage> image;
    if (canvas.effectImages) {
        const auto found = canvas.effectImages->constFind(&item);
        if (found != canvas.effectImages->constEnd()) image = *found;
    } else if (canvas.effects && canvas.size.width() > 0) {
        image = canvas.effects->image(PaintKinds::rawValue(item.kind()), item.effectStrength);
    }
    if (!image) {
        painter.fillPath(path, SystemColors::gray());
    } else {
        if (item.rectangularEffect)
            painter.setClipRect(item.pointsRect(), Qt::IntersectClip);
        else
            painter.setClipPath(path, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !mosaic);
        painter.drawImage(QRectF(QPointF(0, 0), canvas.size), *image);
    }
    painter.restore();
}

void drawMagnifier(QPainter &painter, const PaintItem &item, const AnnotationCanvas &canvas) {
    const QRectF rect = item.pointsRect();
    if (rect.width() < 2 || rect.height() < 2 || !canvas.magnifierSource || !(canvas.size.width() > 0) ||
        !(canvas.size.height() > 0))
        return;
    const double z = std::clamp(std::isfinite(item.effectStrength) ? item.effectStrength : 1.5, 1.5, 4.0);
    painter.save();
    QPainterPath lens;
    lens.addEllipse(rect);
    painter.setClipPath(lens, Qt::IntersectClip);
    painter.translate(rect.center().x() * (1 - z), rect.center().y() * (1 - z));
    painter.scale(z, z);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), canvas.size), *canvas.magnifierSource);
    painter.restore();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.95f), 2));
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.35f), 0.75));
    painter.drawEllipse(rect);
    painter.restore();
}

} // namespace

void drawPaintItem(QPainter &painter, const PaintItem &item, const AnnotationCanvas &canvas) {
    if (item.watermark) {
        painter.save();
        item.watermark->draw(painter, canvas.size);
        painter.restore();
        return;
    }
    if (item.measurement && item.points.size() >= 2) {
        item.measurement->draw(painter, item.points, QRectF(QPointF(0, 0), canvas.size));
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(item.color, std::max(0.5, item.lineWidth), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const bool two = item.points.size() >= 2;
    const QRectF rect = item.pointsRect();
    switch (item.kind()) {
    case PaintKind::cover:
        if (two) {
            QColor fill = item.color;
            fill.setAlphaF(1);
            const double radius =
                item.rectangularEffect
                    ? 0
                    : std::min({std::max(item.cornerRadius, 0.0), rect.width() / 2, rect.height() / 2});
            QPainterPath p;
            p.addRoundedRect(rect, radius, radius);
            painter.fillPath(p, fill);
        }
        break;
    case PaintKind::rect:
        if (two) {
            const double radius = std::max(0.0, std::min({item.cornerRadius, rect.width() / 2, rect.height() / 2}));
            painter.drawRoundedRect(rect, radius, radius);
        }
        break;
    case PaintKind::ellipse:
        if (two) painter.drawEllipse(rect);
        break;
    case PaintKind::line:
        if (two) painter.drawLine(item.points[0], item.points[1]);
        break;
    case PaintKind::arrow:
        if (two) AnnotationArrow(item.arrowStyle, item.points[0], item.points[1], item.lineWidth).draw(painter);
        break;
    case PaintKind::pencil:
        if (two) strokeAsOneArea(painter, item.points, item.color, pen.widthF(), 1);
        break;
    case PaintKind::highlighter:
        if (two) strokeAsOneArea(painter, item.points, item.color, std::max(14.0, 4 * item.lineWidth), 0.35);
        break;
    case PaintKind::mosaic:
    case PaintKind::blur:
        if (two) drawEffect(painter, item, canvas);
        break;
    case PaintKind::text:
        drawText(painter, item);
        break;
    case PaintKind::number:
        drawNumber(painter, item);
        break;
    case PaintKind::sticker: {
        const QRectF square(item.points.front(), QSizeF(item.stickerSize, item.stickerSize));
        painter.setTransform(item.stickerTransform(), true);
        if (item.stickerMirrored) {
            painter.translate(2 * square.center().x(), 0);
            painter.scale(-1, 1);
        }
        DoodleStickers::draw(painter, item.sticker, square, item.color);
        break;
    }
    case PaintKind::magnifier:
        drawMagnifier(painter, item, canvas);
        break;
    case PaintKind::none:
    case PaintKind::spotlight:
    case PaintKind::eraser:
        break;
    }
    painter.restore();
}

void drawSpotlight(QPainter &painter, const std::vector<PaintItemRef> &items, const QSizeF &canvasSize) {
    QPainterPath holes;
    holes.setFillRule(Qt::WindingFill);
    const PaintItem *last = nullptr;
    for (const auto &item : items) {
        if (item->kind() != PaintKind::spotlight) continue;
        const QRectF r = item->pointsRect();
        if (r.width() < 2 || r.height() < 2) continue;
        const double radius = std::min({8.0, r.width() / 2, r.height() / 2});
        holes.addRoundedRect(r, radius, radius);
        last = item.get();
    }
    if (!last) return;
    const double alpha = std::clamp(std::isfinite(last->effectOpacity) ? last->effectOpacity : 0.85, 0.1, 0.85);
    const QColor dimColor = QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha));
    const QRectF canvas(QPointF(0, 0), canvasSize);
    const QTransform t = painter.transform();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (t.type() > QTransform::TxScale) {
        QPainterPath dim;
        dim.addRect(canvas);
        painter.fillPath(dim.subtracted(holes), dimColor);
        painter.restore();
        return;
    }
    // In device pixels: the area away from the spotlights is plain rectangles;
    // only the pixels the spotlights' rounded edges touch go through the
    // (much slower) antialiased path fill. The two parts never overlap.
    painter.resetTransform();
    const QPainterPath deviceHoles = t.map(holes);
    QRegion touched;
    for (const QPolygonF &outline : deviceHoles.toSubpathPolygons()) touched += outline.boundingRect().toAlignedRect();
    QRegion plain(t.mapRect(canvas).toAlignedRect());
    plain -= touched;
    for (const QRect &r : plain) painter.fillRect(r, dimColor);
    QPainterPath ring;
    ring.addRegion(touched);
    painter.fillPath(ring.subtracted(deviceHoles), dimColor);
    painter.restore();
}

QColorSpace renderingColorSpace(const std::vector<QImage> &images) {
    for (const auto &image : images) {
        const QColorSpace space = image.colorSpace();
        if (space.isValid() && space.primaries() == QColorSpace::Primaries::DciP3D65)
            return QColorSpace(QColorSpace::DisplayP3);
    }
    return QColorSpace(QColorSpace::SRgb);
}

namespace {

// Whether an item can touch the canvas rectangle `band` (points). Kinds whose
// extent is not their points (text, badges, stickers, lenses, layers) always can.
bool mayTouch(const PaintItem &item, const QRectF &band) {
    if (item.watermark || item.measurement || item.points.empty()) return true;
    switch (item.kind()) {
    case PaintKind::rect:
    case PaintKind::ellipse:
    case PaintKind::line:
    case PaintKind::arrow:
    case PaintKind::pencil:
    case PaintKind::highlighter:
    case PaintKind::cover:
    case PaintKind::mosaic:
    case PaintKind::blur: {
        // Wide enough for round caps, arrow heads and effect strokes.
        const double margin = std::max(64.0, 8 * (std::isfinite(item.lineWidth) ? item.lineWidth : 0.0));
        double left = item.points.front().x(), right = left, top = item.points.front().y(), bottom = top;
        for (const QPointF &p : item.points) {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        if (!std::isfinite(left + right + top + bottom)) return true;
        return QRectF(QPointF(left, top), QPointF(right, bottom))
            .adjusted(-margin, -margin, margin, margin)
            .intersects(band);
    }
    default:
        return true;
    }
}

void paintItems(QPainter &painter, const std::vector<PaintItemRef> &items, const AnnotationCanvas &canvas,
                const QRectF &band) {
    drawSpotlight(painter, items, canvas.size);
    for (const auto &item : items)
        if (!item->watermark && mayTouch(*item, band)) drawPaintItem(painter, *item, canvas);
    for (const auto &item : items)
        if (item->watermark) drawPaintItem(painter, *item, canvas);
}

// Rows per band below which splitting the work costs more than it saves.
constexpr int minimumBandRows = 192;

} // namespace

std::optional<QImage> renderAnnotations(const QImage &screenshot, const std::vector<PaintItemRef> &items,
                                        EffectImages *effects, const QSizeF &canvasSize) {
    const double W = canvasSize.width(), H = canvasSize.height();
    if (!(W > 0) || !(H > 0)) return std::nullopt;
    if (items.empty()) return screenshot;
    if (screenshot.isNull()) return std::nullopt;
    QImage out(screenshot.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return std::nullopt;
    out.setDevicePixelRatio(screenshot.devicePixelRatio());
    out.setDotsPerMeterX(screenshot.dotsPerMeterX());
    out.setDotsPerMeterY(screenshot.dotsPerMeterY());
    out.setColorSpace(renderingColorSpace({screenshot}));

    std::optional<EffectImages> ownEffects;
    if (!effects) effects = &ownEffects.emplace(screenshot, W);

    std::optional<QImage> magnifierSource;
    const bool anyMagnifier = std::any_of(items.begin(), items.end(),
                                          [](const PaintItemRef &i) { return i->kind() == PaintKind::magnifier; });
    if (anyMagnifier) {
        std::vector<PaintItemRef> rest;
        for (const auto &item : items)
            if (item->kind() != PaintKind::magnifier && item->kind() != PaintKind::spotlight) rest.push_back(item);
        magnifierSource =
            rest.empty() ? std::optional<QImage>(screenshot) : renderAnnotations(screenshot, rest, effects, canvasSize);
    }

    // The effect images are made here, once, before any band is painted.
    QHash<const PaintItem *, QImage> effectImages;
    for (const auto &item : items) {
        if (item->kind() != PaintKind::mosaic && item->kind() != PaintKind::blur) continue;
        if (auto image = effects->image(PaintKinds::rawValue(item->kind()), item->effectStrength))
            effectImages.insert(item.get(), std::move(*image));
    }
    const AnnotationCanvas canvas{canvasSize, effects, magnifierSource ? &*magnifierSource : nullptr, &effectImages};

    // Horizontal bands painted in parallel straight into the result's rows:
    // each copies its part of the screenshot and draws the items over it.
    const int rows = out.height();
    const int bandCount = std::clamp(std::min(QThread::idealThreadCount(), 8), 1, std::max(1, rows / minimumBandRows));
    std::vector<int> starts;
    for (int b = 0; b < bandCount; ++b) starts.push_back(int(qint64(rows) * b / bandCount));
    std::atomic_bool failed = false;
    const double sx = out.width() / W, sy = rows / H;
    const auto paintBand = [&](int b) {
        const int top = starts[size_t(b)];
        const int bottom = b + 1 < bandCount ? starts[size_t(b) + 1] : rows;
        QImage band(out.scanLine(top), out.width(), bottom - top, out.bytesPerLine(), out.format());
        QPainter painter(&band);
        if (!painter.isActive()) {
            failed = true;
            return;
        }
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(0, 0), screenshot, QRect(0, top, screenshot.width(), bottom - top));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.translate(0, -top);
        painter.scale(sx, sy);
        paintItems(painter, items, canvas, QRectF(0, top / sy, W, (bottom - top) / sy));
    };
    if (bandCount == 1) {
        paintBand(0);
    } else {
        std::vector<int> bands(static_cast<size_t>(bandCount));
        std::iota(bands.begin(), bands.end(), 0);
        // Qt's raster engine splits large scalings and conversions onto the
        // global pool and waits for them, except on that pool's own threads,
        // where it does them itself. Bands painted on other threads for a job
        // of the global pool would wait on a pool whose threads wait for
        // them (on two cores two such jobs held both threads and nothing ran
        // again): there the job paints its bands itself.
        if (QThreadPool::globalInstance()->contains(QThread::currentThread()))
            std::for_each(bands.begin(), bands.end(), paintBand);
        else
            QtConcurrent::blockingMap(&core::leafPool(), bands, paintBand);
    }
    if (failed) return std::nullopt;
    return out;
}

QString normalizedNumberLabel(const QString &text, const QString &fallback) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return fallback;
    int i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) i = 1;
    if (i >= t.size()) return fallback;
    for (int k = i; k < t.size(); ++k)
        if (t[k] < QLatin1Char('0') || t[k] > QLatin1Char('9')) return fallback;
    bool ok = false;
    const qlonglong value = t.toLongLong(&ok);
    if (!ok) return fallback;
    return QString::number(std::clamp<qlonglong>(value, 1, 9999));
}

qint64 nextAnnotationNumber(const QStringList &labels) {
    std::optional<qlonglong> largest;
    for (const auto &label : labels) {
        if (label.isEmpty()) continue;
        int i = (label[0] == QLatin1Char('+') || label[0] == QLatin1Char('-')) ? 1 : 0;
        if (i >= label.size()) continue;
        bool digits = true;
        for (int k = i; k < label.size() && digits; ++k)
            digits = label[k] >= QLatin1Char('0') && label[k] <= QLatin1Char('9');
        if (!digits) continue;
        bool ok = false;
        const qlonglong v = label.toLongLong(&ok);
        if (!ok) continue;
        largest = largest ? std::max(*largest, v) : v;
    }
    if (!largest) return 1;
    if (*largest >= 9999) return 9999;
    return std::max<qlonglong>(*largest + 1, 1);
}

} // namespace tessaron
