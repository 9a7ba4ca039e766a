#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaron {

enum class VideoOverlayKind { text, image, sticker, arrow, rectangle, number, spotlight, redaction };
enum class VideoOverlayColor { white, ink, coral, gold, teal, blue };
enum class VideoPresentation { original, clean, dusk };

QString rawValue(VideoOverlayKind kind);
QString rawValue(VideoOverlayColor color);
QString rawValue(VideoPresentation presentation);
std::optional<VideoOverlayKind> videoOverlayKindFromRawValue(const QString &raw);
std::optional<VideoOverlayColor> videoOverlayColorFromRawValue(const QString &raw);
std::optional<VideoPresentation> videoPresentationFromRawValue(const QString &raw);
const std::vector<VideoOverlayKind> &allVideoOverlayKinds();
double insetFraction(VideoPresentation presentation);
double cornerFraction(VideoPresentation presentation);

// One overlay of an edit: positions and sizes are fractions of the output
// picture (origin top left, y down), times are source seconds.
struct VideoOverlay {
    QUuid id;
    VideoOverlayKind kind = VideoOverlayKind::text;
    QString text;
    std::optional<QString> asset;
    QString sticker = QStringLiteral("star");
    double x = 0.3;
    double y = 0.35;
    double width = 0.4;
    double height = 0.18;
    double rotation = 0;
    double opacity = 1;
    VideoOverlayColor color = VideoOverlayColor::white;
    QString font = QStringLiteral("system");
    double fontSize = 0.055;
    bool bold = true;
    bool background = true;
    double lineWidth = 0.006;
    double start = 0;
    double end = 0;

    VideoOverlay() = default;
    VideoOverlay(VideoOverlayKind kind, double start, double end);

    bool visible(double t) const { return start <= t && t < end; }
    bool isRegionEffect() const { return kind == VideoOverlayKind::spotlight || kind == VideoOverlayKind::redaction; }
    // Throws RecordingError::invalidEdit unless acceptable in a recording of `duration`.
    void validate(double duration) const;

    bool operator==(const VideoOverlay &) const = default;
};

} // namespace tessaron
