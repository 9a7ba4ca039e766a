#include "recording/project/video_overlay.h"

#include "recording/project/recording_error.h"
#include "core/text.h"

#include <cmath>
#include <span>

namespace tessaron {

namespace {
// One function for every table: copies of a template per table, folded
// together by the optimiser, made GCC see one table read past its end.
QString rawAt(size_t index, std::span<const char *const> names) {
    return index < names.size() ? QString::fromLatin1(names[index]) : QString();
}
template <typename E, size_t N> QString rawOf(E value, const char *const (&names)[N]) {
    return rawAt(static_cast<size_t>(value), names);
}
template <typename E, size_t N> std::optional<E> fromRaw(const QString &raw, const char *const (&names)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i])) return static_cast<E>(i);
    return std::nullopt;
}
const char *const kindNames[] = {"text", "image", "sticker", "arrow", "rectangle", "number", "spotlight", "redaction"};
const char *const colorNames[] = {"white", "ink", "coral", "gold", "teal", "blue"};
const char *const presentationNames[] = {"original", "clean", "dusk"};
} // namespace

QString rawValue(VideoOverlayKind kind) {
    return rawOf(kind, kindNames);
}
QString rawValue(VideoOverlayColor color) {
    return rawOf(color, colorNames);
}
QString rawValue(VideoPresentation presentation) {
    return rawOf(presentation, presentationNames);
}
std::optional<VideoOverlayKind> videoOverlayKindFromRawValue(const QString &raw) {
    return fromRaw<VideoOverlayKind>(raw, kindNames);
}
std::optional<VideoOverlayColor> videoOverlayColorFromRawValue(const QString &raw) {
    return fromRaw<VideoOverlayColor>(raw, colorNames);
}
std::optional<VideoPresentation> videoPresentationFromRawValue(const QString &raw) {
    return fromRaw<VideoPresentation>(raw, presentationNames);
}

const std::vector<VideoOverlayKind> &allVideoOverlayKinds() {
    static const std::vector<VideoOverlayKind> all{VideoOverlayKind::text,      VideoOverlayKind::image,
                                                   VideoOverlayKind::sticker,   VideoOverlayKind::arrow,
                                                   VideoOverlayKind::rectangle, VideoOverlayKind::number,
                                                   VideoOverlayKind::spotlight, VideoOverlayKind::redaction};
    return all;
}

double insetFraction(VideoPresentation presentation) {
    return presentation == VideoPresentation::original ? 0.0 : 0.04;
}

double cornerFraction(VideoPresentation presentation) {
    return presentation == VideoPresentation::original ? 0.0 : 0.018;
}

VideoOverlay::VideoOverlay(VideoOverlayKind kind, double start, double end)
    : id(QUuid::createUuid()), kind(kind), start(start), end(end) {}

void VideoOverlay::validate(double duration) const {
    const auto fail = [] { throw RecordingError::invalidEdit(); };
    if (isRegionEffect() && rotation != 0) fail();
    if (kind == VideoOverlayKind::redaction && opacity != 1) fail();
    for (double v : {x, y, width, height, rotation, opacity, fontSize, lineWidth, start, end, duration})
        if (!std::isfinite(v)) fail();
    if (width < 0.015 || width > 1 || height < 0.015 || height > 1) fail();
    if (x < 0 || y < 0 || x + width > 1.000001 || y + height > 1.000001) fail();
    if (std::abs(rotation) > 180) fail();
    if (opacity < 0 || opacity > 1) fail();
    if (fontSize < 0.005 || fontSize > 0.5 || lineWidth < 0.001 || lineWidth > 0.05) fail();
    if (start < 0 || end - start < 0.099999 || end > duration + 0.000001) fail();
    if (core::graphemeCount(text) > 2000 || core::graphemeCount(font) > 100 || core::graphemeCount(sticker) > 40)
        fail();
    if (kind == VideoOverlayKind::image && !asset) fail();
}

} // namespace tessaron
