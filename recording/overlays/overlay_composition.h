#pragma once

// Overlays burned into frames: one bitmap per overlay (kept between calls by
// the raster cache), placed and turned on each frame whose source time lies
// in the overlay's interval, then the presentation style around the picture.

#include "recording/project/recording_project.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QTransform;

namespace tessaron {

// Bitmaps of overlays at one render size, reused while an overlay changes
// only its place, turn or timing. Not synchronised: one owner.
class VideoOverlayRasterCache {
  public:
    // Images by overlay id. An image overlay whose picture cannot be read is
    // drawn as missing (its asset name goes into `missing`); the others
    // still draw. Other drawing errors are thrown.
    std::map<QUuid, QImage> images(const std::vector<VideoOverlay> &overlays, const RecordingStore &store,
                                   const QUuid &projectID, const QSizeF &size, QStringList *missing = nullptr);
    void clear();
    int entryCount() const { return int(entries_.size()); }
    int assetCount() const { return int(assets_.size()); }

  private:
    struct Entry {
        VideoOverlay key;
        QSizeF size;
        QImage image;
    };
    QHash<QUuid, Entry> entries_;
    QHash<QString, QImage> assets_; // a null image: the file could not be read
};

// An image file, upright, at most 4096 pixels on its long side. Throws
// RecordingError::unavailable ("cannot read image").
QImage loadOverlayImage(const QString &path);
// The picture scaled down to at most 2048 pixels on its long side, and its
// PNG. Throws RecordingError::invalidFile.
std::pair<QImage, QByteArray> encodeOverlayAsset(const QImage &image);

// The card rectangle of a presentation style inside `rect`.
QRectF contentRect(VideoPresentation presentation, const QRectF &rect);
// The frame in the style's card on its background; `original` returns it unchanged.
QImage renderPresentation(const QImage &frame, VideoPresentation presentation);

// What a burn-in draws on each frame, fixed when it is built.
class OverlayComposition {
  public:
    // Draws the overlays visible at `time` (output time when the
    // composition maps time, source time otherwise) and the presentation.
    QImage apply(const QImage &frame, double time) const;
    QStringList missingAssets() const { return missing_; }
    std::size_t layerCount() const { return layers_.size(); }
    // Whether frames get a presentation style around them (drawn by `apply` only).
    bool hasPresentation() const { return presentation_ != VideoPresentation::original; }
    // The pixels of a frame of size `frame` that the overlays visible at `time` touch.
    std::vector<QRect> coveredRects(QSize frame, double time) const;
    // Which overlays are visible at `time`, by position: frames with the same
    // ones get the same drawing.
    std::vector<std::size_t> visibleLayers(double time) const;
    // Draws the overlays visible at `time` for a frame of size `frame` with
    // the painter's current transform (a part of the frame can be drawn by
    // translating), without the presentation.
    void drawOverlays(QPainter &painter, QSize frame, double time) const;

  private:
    friend std::shared_ptr<const OverlayComposition> makeOverlayComposition(const RecordingProject &,
                                                                            const RecordingStore &, QSize, bool, bool);
    struct Layer {
        VideoOverlay overlay;
        QImage image;
        QRectF rect;
    };
    QTransform layerTransform(const Layer &layer, QSize frame) const;
    double sourceTime(double time) const;
    std::optional<RecordingTimeMap> map_;
    std::vector<Layer> layers_;
    VideoPresentation presentation_ = VideoPresentation::original;
    QSize size_;
    QStringList missing_;
};

// Null when nothing needs drawing (no overlays, or `includesOverlays` false,
// and the original presentation). Throws the time map's and validation's
// RecordingError, and drawing errors.
std::shared_ptr<const OverlayComposition> makeOverlayComposition(const RecordingProject &project,
                                                                 const RecordingStore &store, QSize renderSize,
                                                                 bool mapsTime, bool includesOverlays);

} // namespace tessaron
