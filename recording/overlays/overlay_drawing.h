#pragma once

// One overlay drawn into a bitmap of its own, upright and unrotated; where it
// goes on the frame, how it turns and when it shows is up to the caller.

#include "recording/project/video_overlay.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>

class QFont;

namespace tessaron {

// The overlay's rectangle in pixels of a frame of `size` (the whole frame
// for a spotlight, whose hole is drawn inside its bitmap).
QRectF pixelRect(const VideoOverlay &overlay, const QSizeF &size);
// The overlay's rectangle in pixels, for every kind (a spotlight's hole).
QRectF overlayFrameRect(const VideoOverlay &overlay, const QSizeF &size);
QColor overlayColor(VideoOverlayColor color);
QString displayTitle(const VideoOverlay &overlay);
// The face for a stored font name: "system", a font known here, or a name
// stored by another platform's editor mapped onto a shipped face.
QFont overlayFont(const QString &name, double pixelSize, bool bold);

// Premultiplied ARGB; throws RecordingError as the caller documents: a side
// above 4096 pixels or an unknown sticker is an invalid edit, an image
// overlay without its picture is unavailable ("missing image").
QImage rasterizeOverlay(const VideoOverlay &overlay, const QImage *assetImage, const QSizeF &size);
// What an image overlay shows when its picture cannot be read: a grey plate
// with a crossed frame, so the rest of the picture still draws.
QImage missingImagePlaceholder(const VideoOverlay &overlay, const QSizeF &size);

} // namespace tessaron
