#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace tessaron {

// Direction of the pixel ruler. The stored raw values are Chinese words.
enum class PixelRulerMode { horizontal, vertical, free, area };

namespace PixelRulerModes {
const std::vector<PixelRulerMode> &allCases();
QString rawValue(PixelRulerMode mode); // "横向", "纵向", "自由", "框选"
std::optional<PixelRulerMode> fromRawValue(const QString &raw);
QString title(PixelRulerMode mode);
} // namespace PixelRulerModes

// One measurement in image pixels.
struct PixelRulerReading {
    QPointF start;
    QPointF end;
    PixelRulerMode mode = PixelRulerMode::horizontal;
    bool reachesImageEdge = false; // the run touches an end of its row or column
    bool automatic = false;        // found by colour-run detection

    friend bool operator==(const PixelRulerReading &, const PixelRulerReading &) = default;

    // hypot(end - start), rounded half away from zero.
    long long roundedLength() const;
    // "Horizontal 120 px · X 10–130 · Y 44" and the like.
    QString text() const;

    // The run of like-coloured pixels (each of red, green, blue within
    // `tolerance` of the pixel under `point`) through row floor(y)
    // (horizontal) or column floor(x) (vertical), composited over white.
    // Only horizontal and vertical, only for a point inside the image.
    static std::optional<PixelRulerReading> automaticReading(const QImage &image, PixelRulerMode mode, int tolerance,
                                                             const QPointF &point);
};

// The point clamped to 0...width, 0...height (non-finite or negative: 0),
// each coordinate rounded half away from zero.
QPointF clampedPixelPoint(const QPointF &point, const QSizeF &limit);
// The rectangle two points span, aligned to whole pixels (outwards, unless a
// value is within 1e-6 of a whole number) and limited to the image.
QRectF pixelAlignedRect(const QPointF &from, const QPointF &to, const QSizeF &limit);
// "120 × 40 px · X 8 · Y 16": size and position, whole numbers.
QString pixelRegionText(const QRectF &region);

// Draws a measurement: the line with 10-point end ticks and a boxed length
// label ("N px") kept inside `bounds`. Points are origin + reading x scale.
// `length` none: the reading's rounded length.
void drawMeasurementAnnotation(QPainter &painter, const PixelRulerReading &reading, std::optional<long long> length,
                               const QPointF &origin, const QSizeF &scale, const QRectF &bounds);

// The measurement carried by a ruler annotation item.
struct PixelRulerMark {
    QSizeF pixelsPerPoint{1, 1};

    friend bool operator==(const PixelRulerMark &a, const PixelRulerMark &b) {
        return a.pixelsPerPoint.width() == b.pixelsPerPoint.width() &&
               a.pixelsPerPoint.height() == b.pixelsPerPoint.height();
    }

    // Draws the measurement between points 0 and 1 (nothing with fewer) in
    // canvas points, labelled with the length in image pixels.
    void draw(QPainter &painter, const std::vector<QPointF> &points, const QRectF &canvas) const;
};

} // namespace tessaron
