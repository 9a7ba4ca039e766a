#pragma once

#include "capture/annotations/doodle_sticker.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QPainterPath;

namespace tessaron {

// Line drawings for screen-recording guides, beside the doodle stickers; the
// raw values never collide with the doodles' case names.
enum class VideoStickerTemplate {
    click,
    cursor,
    warning,
    wrong,
    play,
    pause,
    sound,
    mute,
    keyboard,
    repeatStep,
    download,
    lock
};

const std::vector<VideoStickerTemplate> &allVideoStickerTemplates();
QString rawValue(VideoStickerTemplate sticker);
std::optional<VideoStickerTemplate> videoStickerTemplateFromRawValue(const QString &raw);
QString title(VideoStickerTemplate sticker);
// The artwork in the 100 x 100 design box, y down.
QPainterPath path(VideoStickerTemplate sticker);
// Strokes the template stretched into `rect`, 3.8 design units wide.
void drawVideoStickerTemplate(QPainter &painter, VideoStickerTemplate sticker, const QRectF &rect, const QColor &color);

enum class VideoStickerCategory { common, guides, feedback, custom };
const std::vector<VideoStickerCategory> &allVideoStickerCategories();
QString title(VideoStickerCategory category);
std::vector<DoodleSticker> stickers(VideoStickerCategory category);
std::vector<VideoStickerTemplate> templates(VideoStickerCategory category);

} // namespace tessaron
