#pragma once

// The pixel ruler: a click finds the run of like-coloured pixels through the
// clicked pixel, a drag measures by hand, a finished measurement is handed
// back to the host, which keeps it as a measurement annotation. Fed with view
// points of a y-down view in which `image` fills `frame`. Main thread only.

#include "imaging/pixel_ruler.h"

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace tessaron {

class CaptureRuler {
  public:
    static constexpr int kTolerance = 20;
    static constexpr double kDragThreshold = 3;

    CaptureRuler(QImage image, const QRectF &frame) : image_(std::move(image)), frame_(frame) {}

    const QImage &image() const { return image_; }
    const QRectF &frame() const { return frame_; }
    PixelRulerMode mode() const { return mode_; }
    const std::optional<PixelRulerReading> &reading() const { return reading_; }
    bool locked() const { return locked_; }
    const std::optional<QPointF> &dragStart() const { return dragStart_; }
    bool dragged() const { return dragged_; }
    const std::optional<QPointF> &lastDragPoint() const { return lastDragPoint_; }

    // View point to image point, clamped to the image, not rounded.
    QPointF imagePoint(const QPointF &viewPoint) const;
    // The automatic reading at a view point (none outside the frame or in free mode).
    std::optional<PixelRulerReading> automaticReading(const QPointF &viewPoint) const;

    // Picks a mode (area is refused) and takes an automatic reading at the
    // point; hosts pass (-1, -1) to set the mode only.
    void begin(PixelRulerMode mode, const QPointF &viewPoint);
    void press(const QPointF &viewPoint);
    // `constrain` (Shift) keeps a free drag horizontal or vertical.
    void drag(const QPointF &viewPoint, bool constrain);
    // Mouse up: the finished reading when it is at least one pixel long.
    std::optional<PixelRulerReading> finish(const QPointF &viewPoint, bool constrain);
    // Pointer moves while not locked refresh the preview reading.
    void hover(const QPointF &viewPoint);

  private:
    QImage image_;
    QRectF frame_;
    PixelRulerMode mode_ = PixelRulerMode::horizontal;
    std::optional<PixelRulerReading> reading_;
    bool locked_ = false;
    std::optional<QPointF> dragStart_;
    bool dragged_ = false;
    std::optional<QPointF> lastDragPoint_;
};

} // namespace tessaron
