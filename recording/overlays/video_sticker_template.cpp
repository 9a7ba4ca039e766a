#include "recording/overlays/video_sticker_template.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaron {

namespace {

using T = VideoStickerTemplate;

struct Row {
    T sticker;
    const char *raw;
    VideoUIKey title;
};
const Row rows[] = {
    {T::click, "video-click", VideoUIKey::sticker_click},
    {T::cursor, "video-cursor", VideoUIKey::sticker_cursor},
    {T::warning, "video-warning", VideoUIKey::shared_capture_sticker_warning},
    {T::wrong, "video-wrong", VideoUIKey::sticker_wrong},
    {T::play, "video-play", VideoUIKey::sticker_play},
    {T::pause, "video-pause", VideoUIKey::sticker_pause},
    {T::sound, "video-sound", VideoUIKey::sticker_sound},
    {T::mute, "video-mute", VideoUIKey::sticker_mute},
    {T::keyboard, "video-keyboard", VideoUIKey::sticker_keyboard},
    {T::repeatStep, "video-repeat", VideoUIKey::sticker_repeat},
    {T::download, "video-download", VideoUIKey::sticker_download},
    {T::lock, "video-lock", VideoUIKey::sticker_privacy},
};

void polyline(QPainterPath &p, std::initializer_list<QPointF> points) {
    auto it = points.begin();
    p.moveTo(*it);
    for (++it; it != points.end(); ++it) p.lineTo(*it);
}

void speaker(QPainterPath &p) {
    polyline(p, {{12, 37}, {29, 37}, {49, 19}, {49, 81}, {29, 64}, {12, 64}, {12, 37}});
}

} // namespace

const std::vector<VideoStickerTemplate> &allVideoStickerTemplates() {
    static const std::vector<T> all = [] {
        std::vector<T> list;
        for (const Row &row : rows) list.push_back(row.sticker);
        return list;
    }();
    return all;
}

QString rawValue(VideoStickerTemplate sticker) {
    return QString::fromLatin1(rows[size_t(sticker)].raw);
}

std::optional<VideoStickerTemplate> videoStickerTemplateFromRawValue(const QString &raw) {
    for (const Row &row : rows)
        if (raw == QLatin1String(row.raw)) return row.sticker;
    return std::nullopt;
}

QString title(VideoStickerTemplate sticker) {
    return L10n::video(rows[size_t(sticker)].title);
}

QPainterPath path(VideoStickerTemplate sticker) {
    QPainterPath p;
    switch (sticker) {
    case T::click:
        p.moveTo(42, 86);
        p.lineTo(28, 60);
        p.cubicTo(24, 48, 35, 46, 42, 61);
        p.lineTo(42, 28);
        p.cubicTo(42, 17, 55, 17, 55, 28);
        p.lineTo(55, 50);
        p.cubicTo(65, 42, 80, 48, 81, 58);
        p.lineTo(77, 86);
        p.lineTo(42, 86);
        polyline(p, {{25, 29}, {16, 24}});
        polyline(p, {{33, 15}, {29, 7}});
        polyline(p, {{63, 16}, {70, 9}});
        polyline(p, {{72, 31}, {82, 28}});
        break;
    case T::cursor:
        polyline(p, {{24, 12}, {26, 76}, {43, 61}, {59, 88}, {73, 79}, {57, 52}, {80, 49}, {24, 12}});
        break;
    case T::warning:
        polyline(p, {{50, 12}, {91, 85}, {9, 85}, {50, 12}});
        polyline(p, {{50, 37}, {50, 59}});
        p.addEllipse(48, 70, 4, 4);
        break;
    case T::wrong:
        p.addEllipse(12, 12, 76, 76);
        polyline(p, {{34, 34}, {66, 66}});
        polyline(p, {{66, 34}, {34, 66}});
        break;
    case T::play:
        p.addRoundedRect(9, 18, 82, 64, 12, 12);
        polyline(p, {{41, 32}, {66, 50}, {41, 68}, {41, 32}});
        break;
    case T::pause:
        p.addEllipse(12, 12, 76, 76);
        p.addRoundedRect(34, 31, 9, 38, 2, 2);
        p.addRoundedRect(57, 31, 9, 38, 2, 2);
        break;
    case T::sound:
        speaker(p);
        p.moveTo(61, 33);
        p.cubicTo(76, 41, 76, 59, 61, 67);
        p.moveTo(72, 20);
        p.cubicTo(97, 35, 97, 65, 72, 80);
        break;
    case T::mute:
        speaker(p);
        polyline(p, {{65, 36}, {87, 64}});
        polyline(p, {{87, 36}, {65, 64}});
        break;
    case T::keyboard:
        p.addRoundedRect(8, 24, 84, 54, 7, 7);
        for (double y : {37.0, 50.0})
            for (double x : {21.0, 36.0, 51.0, 66.0, 81.0}) polyline(p, {{x, y}, {x + 3, y}});
        polyline(p, {{29, 65}, {71, 65}});
        break;
    case T::repeatStep:
        p.moveTo(19, 41);
        p.cubicTo(27, 8, 69, 10, 81, 33);
        polyline(p, {{81, 14}, {83, 35}, {63, 34}});
        p.moveTo(81, 60);
        p.cubicTo(72, 92, 30, 90, 18, 67);
        polyline(p, {{18, 86}, {16, 65}, {37, 66}});
        break;
    case T::download:
        polyline(p, {{50, 12}, {50, 63}});
        polyline(p, {{31, 44}, {50, 64}, {70, 44}});
        polyline(p, {{17, 64}, {17, 86}, {84, 86}, {84, 64}});
        break;
    case T::lock:
        p.addRoundedRect(21, 42, 58, 46, 9, 9);
        p.moveTo(33, 42);
        p.lineTo(33, 29);
        p.cubicTo(33, 5, 67, 5, 67, 29);
        p.lineTo(67, 42);
        p.addEllipse(46, 56, 8, 8);
        polyline(p, {{50, 64}, {50, 75}});
        break;
    }
    return p;
}

void drawVideoStickerTemplate(QPainter &painter, VideoStickerTemplate sticker, const QRectF &rect,
                              const QColor &color) {
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 100, rect.height() / 100);
    painter.setPen(QPen(color, 3.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path(sticker));
    painter.restore();
}

const std::vector<VideoStickerCategory> &allVideoStickerCategories() {
    static const std::vector<VideoStickerCategory> all{VideoStickerCategory::common, VideoStickerCategory::guides,
                                                       VideoStickerCategory::feedback, VideoStickerCategory::custom};
    return all;
}

QString title(VideoStickerCategory category) {
    switch (category) {
    case VideoStickerCategory::common:
        return L10n::video(VideoUIKey::sticker_common);
    case VideoStickerCategory::guides:
        return L10n::video(VideoUIKey::sticker_guides);
    case VideoStickerCategory::feedback:
        return L10n::video(VideoUIKey::sticker_feedback);
    case VideoStickerCategory::custom:
        return L10n::video(VideoUIKey::sticker_custom);
    }
    return {};
}

std::vector<DoodleSticker> stickers(VideoStickerCategory category) {
    using D = DoodleSticker;
    switch (category) {
    case VideoStickerCategory::common:
        return {D::star,   D::check, D::idea,     D::flag,      D::bookmark, D::sparkle,
                D::coffee, D::clock, D::calendar, D::paperclip, D::lightning};
    case VideoStickerCategory::guides:
        return {D::arrow, D::curvedArrow, D::loopArrow, D::checklist, D::pin, D::link, D::target};
    case VideoStickerCategory::feedback:
        return {D::smile, D::heart, D::bubble, D::plane, D::warning, D::question, D::thumbsUp};
    case VideoStickerCategory::custom:
        return {};
    }
    return {};
}

std::vector<VideoStickerTemplate> templates(VideoStickerCategory category) {
    switch (category) {
    case VideoStickerCategory::common:
        return {T::play, T::pause, T::sound, T::mute};
    case VideoStickerCategory::guides:
        return {T::click, T::cursor, T::keyboard, T::repeatStep, T::download};
    case VideoStickerCategory::feedback:
        return {T::warning, T::wrong, T::lock};
    case VideoStickerCategory::custom:
        return {};
    }
    return {};
}

} // namespace tessaron
