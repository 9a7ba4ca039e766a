#include "recording/overlays/overlay_composition.h"

#include "imaging/image_encoding.h"
#include "image/export/heic_codec.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/overlays/overlay_drawing.h"
#include "recording/project/recording_error.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <cmath>

namespace tessaron {

namespace {

VideoOverlay keyOf(VideoOverlay overlay) {
    overlay.rotation = 0;
    overlay.start = 0;
    overlay.end = 0;
    if (overlay.kind != VideoOverlayKind::spotlight) overlay.x = overlay.y = 0;
    return overlay;
}

// One pass of a box blur over each channel of a premultiplied image.
void boxBlur(QImage &image, int radius, bool horizontal) {
    if (radius < 1) return;
    const int w = image.width(), h = image.height();
    const int outer = horizontal ? h : w, inner = horizontal ? w : h;
    std::vector<int> sums(size_t(inner + 1) * 4);
    std::vector<QRgb> line(static_cast<size_t>(inner));
    for (int o = 0; o < outer; ++o) {
        for (int i = 0; i < inner; ++i)
            line[size_t(i)] = horizontal ? reinterpret_cast<const QRgb *>(image.constScanLine(o))[i]
                                         : reinterpret_cast<const QRgb *>(image.constScanLine(i))[o];
        for (int c = 0; c < 4; ++c) sums[size_t(c)] = 0;
        for (int i = 0; i < inner; ++i) {
            const QRgb v = line[size_t(i)];
            const int values[4] = {qAlpha(v), qRed(v), qGreen(v), qBlue(v)};
            for (int c = 0; c < 4; ++c)
                sums[size_t(i + 1) * 4 + size_t(c)] = sums[size_t(i) * 4 + size_t(c)] + values[c];
        }
        for (int i = 0; i < inner; ++i) {
            const int a = std::max(0, i - radius), b = std::min(inner, i + radius + 1);
            const int n = 2 * radius + 1; // pixels beyond the edge count as empty
            int v[4];
            for (int c = 0; c < 4; ++c) v[c] = (sums[size_t(b) * 4 + size_t(c)] - sums[size_t(a) * 4 + size_t(c)]) / n;
            const QRgb out = qRgba(v[1], v[2], v[3], v[0]);
            if (horizontal)
                reinterpret_cast<QRgb *>(image.scanLine(o))[i] = out;
            else
                reinterpret_cast<QRgb *>(image.scanLine(i))[o] = out;
        }
    }
}

// Three box passes come close to a Gaussian of this radius.
void blur(QImage &image, double radius) {
    const int box = std::max(0, int(std::lround(radius / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, box, true);
        boxBlur(image, box, false);
    }
}

// Background and blurred shadow of a style, the same for every frame of a size.
QImage backdrop(QSize size, VideoPresentation presentation) {
    static thread_local QSize lastSize;
    static thread_local VideoPresentation lastStyle = VideoPresentation::original;
    static thread_local QImage last;
    if (size == lastSize && presentation == lastStyle && !last.isNull()) return last;
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    const QRectF card = contentRect(presentation, frame);
    const double m = std::min(frame.width(), frame.height());
    const double r = 0.018 * m;
    const bool dusk = presentation == VideoPresentation::dusk;
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, dusk ? 0.5f : 0.22f));
        p.drawRoundedRect(card.translated(0, 0.006 * m), r, r);
    }
    blur(shadow, 0.012 * m);
    QImage out(size, QImage::Format_RGB32);
    out.fill(dusk ? QColor::fromRgbF(0.1f, 0.13f, 0.17f) : QColor::fromRgbF(0.91f, 0.94f, 0.93f));
    {
        QPainter p(&out);
        p.drawImage(0, 0, shadow);
    }
    lastSize = size;
    lastStyle = presentation;
    last = out;
    return out;
}

} // namespace

void VideoOverlayRasterCache::clear() {
    entries_.clear();
    assets_.clear();
}

std::map<QUuid, QImage> VideoOverlayRasterCache::images(const std::vector<VideoOverlay> &overlays,
                                                        const RecordingStore &store, const QUuid &projectID,
                                                        const QSizeF &size, QStringList *missing) {
    QSet<QUuid> ids;
    for (const auto &o : overlays) ids.insert(o.id);
    for (auto it = entries_.begin(); it != entries_.end();)
        it = ids.contains(it.key()) ? std::next(it) : entries_.erase(it);

    std::map<QUuid, QImage> result;
    for (const auto &o : overlays) {
        const VideoOverlay key = keyOf(o);
        auto found = entries_.find(o.id);
        if (found != entries_.end() && found->key == key && found->size == size) {
            result[o.id] = found->image;
            if (missing && o.kind == VideoOverlayKind::image && o.asset && assets_.value(*o.asset).isNull())
                missing->append(*o.asset);
            continue;
        }
        QImage asset;
        if (o.kind == VideoOverlayKind::image && o.asset) {
            if (!assets_.contains(*o.asset)) {
                try {
                    assets_.insert(*o.asset, loadOverlayImage(store.media(projectID, *o.asset)));
                } catch (const RecordingError &) {
                    // Drawn as missing below; the other overlays still draw.
                    assets_.insert(*o.asset, QImage());
                }
            }
            asset = assets_.value(*o.asset);
        }
        QImage image;
        if (o.kind == VideoOverlayKind::image && asset.isNull()) {
            image = missingImagePlaceholder(o, size);
            if (missing) missing->append(o.asset.value_or(QString()));
        } else {
            image = rasterizeOverlay(o, asset.isNull() ? nullptr : &asset, size);
        }
        entries_.insert(o.id, Entry{key, size, image});
        result[o.id] = image;
    }
    QSet<QString> names;
    for (const auto &o : overlays)
        if (o.asset) names.insert(*o.asset);
    for (auto it = assets_.begin(); it != assets_.end();)
        it = names.contains(it.key()) ? std::next(it) : assets_.erase(it);
    return result;
}

QImage loadOverlayImage(const QString &path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > 4096)
        reader.setScaledSize(size.scaled(4096, 4096, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // HEIC and HEIF, which the image plugins do not read, through libheif.
    if (image.isNull() && QFileInfo(path).size() <= 64ll * 1024 * 1024) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray head = file.peek(12);
            if (head.mid(4, 4) == "ftyp") image = HEICCodec::decode(file.readAll());
        }
    }
    if (image.isNull()) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_readImage));
    if (std::max(image.width(), image.height()) > 4096)
        image = image.scaled(4096, 4096, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::pair<QImage, QByteArray> encodeOverlayAsset(const QImage &image) {
    if (image.isNull()) throw RecordingError::invalidFile();
    const double scale = std::min(2048.0 / std::max(image.width(), image.height()), 1.0);
    const int w = std::max(1, int(image.width() * scale)), h = std::max(1, int(image.height() * scale));
    QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (scaled.size() != QSize(w, h)) scaled = scaled.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray png = encodePNG(scaled);
    if (png.isEmpty()) throw RecordingError::invalidFile();
    return {scaled, png};
}

QRectF contentRect(VideoPresentation presentation, const QRectF &rect) {
    const double f = insetFraction(presentation);
    return rect.adjusted(f * rect.width(), f * rect.height(), -f * rect.width(), -f * rect.height());
}

QImage renderPresentation(const QImage &frame, VideoPresentation presentation) {
    if (presentation == VideoPresentation::original || frame.isNull()) return frame;
    QImage out = backdrop(frame.size(), presentation).copy();
    const QRectF card = contentRect(presentation, QRectF(QPointF(0, 0), QSizeF(frame.size())));
    const double r = 0.018 * std::min(frame.width(), frame.height());
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(card, r, r);
    p.setClipPath(clip);
    p.drawImage(card, frame);
    return out;
}

QTransform OverlayComposition::layerTransform(const Layer &layer, QSize frame) const {
    // Fractions were drawn for the composition's size; a frame of another size scales them.
    const double sx = double(frame.width()) / size_.width(), sy = double(frame.height()) / size_.height();
    QTransform transform;
    transform.scale(sx, sy);
    transform.translate(layer.rect.center().x(), layer.rect.center().y());
    transform.rotate(layer.overlay.rotation);
    transform.translate(-layer.rect.width() / 2, -layer.rect.height() / 2);
    return transform;
}

double OverlayComposition::sourceTime(double time) const {
    return map_ ? map_->sourceTime(time) : time;
}

std::vector<QRect> OverlayComposition::coveredRects(QSize frame, double time) const {
    const double t = sourceTime(time);
    std::vector<QRect> rects;
    for (const auto &layer : layers_) {
        if (!(layer.overlay.start <= t && t < layer.overlay.end)) continue;
        const QRectF bounds = layerTransform(layer, frame).mapRect(QRectF(QPointF(0, 0), layer.rect.size()));
        // Smoothing reaches a pixel beyond the edge.
        const QRect r = bounds.toAlignedRect().adjusted(-1, -1, 1, 1) & QRect(QPoint(0, 0), frame);
        if (!r.isEmpty()) rects.push_back(r);
    }
    return rects;
}

std::vector<std::size_t> OverlayComposition::visibleLayers(double time) const {
    const double t = sourceTime(time);
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].overlay.start <= t && t < layers_[i].overlay.end) visible.push_back(i);
    return visible;
}

void OverlayComposition::drawOverlays(QPainter &painter, QSize frame, double time) const {
    const double t = sourceTime(time);
    const QTransform base = painter.transform();
    for (const auto &layer : layers_) {
        if (!(layer.overlay.start <= t && t < layer.overlay.end)) continue;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(layerTransform(layer, frame) * base);
        painter.drawImage(QRectF(QPointF(0, 0), layer.rect.size()), layer.image);
    }
    painter.setTransform(base);
}

QImage OverlayComposition::apply(const QImage &frame, double time) const {
    QImage out = frame;
    if (!coveredRects(frame.size(), time).empty()) {
        if (out.format() != QImage::Format_RGB32 && out.format() != QImage::Format_ARGB32_Premultiplied)
            out = out.convertToFormat(QImage::Format_RGB32);
        QPainter p(&out);
        drawOverlays(p, out.size(), time);
    }
    return renderPresentation(out, presentation_);
}

std::shared_ptr<const OverlayComposition> makeOverlayComposition(const RecordingProject &project,
                                                                 const RecordingStore &store, QSize renderSize,
                                                                 bool mapsTime, bool includesOverlays) {
    const RecordingEdit &edit = project.edit;
    // Nothing to draw needs no map either (the exports have checked the edit already).
    if ((!includesOverlays || edit.overlays.empty()) && edit.presentation == VideoPresentation::original)
        return nullptr;
    std::optional<RecordingTimeMap> map;
    if (mapsTime) map = RecordingTimeMap(edit, project.duration);
    edit.validateOverlays(project.duration);
    if (renderSize.isEmpty()) throw RecordingError::noVideo();
    auto composition = std::make_shared<OverlayComposition>();
    composition->map_ = map;
    composition->presentation_ = edit.presentation;
    composition->size_ = renderSize;
    if (includesOverlays) {
        VideoOverlayRasterCache cache;
        const auto images = cache.images(edit.overlays, store, project.id, QSizeF(renderSize), &composition->missing_);
        for (const auto &o : edit.overlays) {
            auto it = images.find(o.id);
            if (it == images.end()) continue;
            composition->layers_.push_back({o, it->second, pixelRect(o, QSizeF(renderSize))});
        }
    }
    return composition;
}

} // namespace tessaron
