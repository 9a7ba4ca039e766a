#pragma once

// Reads single pixels and loupe neighbourhoods of a still image shown
// stretched in a rectangle of a y-down view.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace tessaron {

struct CapturePixelSample {
    QPoint pixel;  // column, row (row 0 at the top)
    QPointF point; // the pixel's centre in view points
    QColor color;  // sRGB, straight (not premultiplied) components with the pixel's alpha
};

struct CapturePixelSource {
    QImage image;
    QRectF frame; // where the image is shown; x and y scale independently

    std::optional<CapturePixelSample> sample(const QPointF &viewPoint) const;
    std::optional<CapturePixelSample> sampleAtPixel(double x, double y) const;
    std::optional<QPoint> pixel(double x, double y) const;
    // The n x n pixels around a pixel (n odd, 1...255), the pixel in the
    // centre cell and parts beyond the image transparent.
    std::optional<QImage> neighbourhood(int size, const QPoint &around) const;

    bool frameUsable() const;
};

} // namespace tessaron
