#pragma once

// The watermark editor's live preview: the capture fitted into the view with
// the watermark on top. Drag the mark to move it, the round handle above it
// to turn it and the handle at its lower-right corner to resize it; Escape
// during a drag undoes that drag.

#include "watermark/watermark_style.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaron {

class WatermarkCanvas : public QWidget {
    Q_OBJECT

  public:
    enum class Gesture { move, rotate, scale };

    struct Layout {
        double scale = 1;
        double ox = 0, oy = 0;
    };

    explicit WatermarkCanvas(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    void setCanvasSize(const QSizeF &size);
    void setStyle(const WatermarkStyle &style);
    const WatermarkStyle &style() const { return style_; }
    QSizeF canvasSize() const { return canvasSize_; }
    std::optional<Gesture> gesture() const { return gesture_; }

    // Told every new style the user makes.
    std::function<void(const WatermarkStyle &)> changed;

    Layout canvasLayout() const;
    // A point in canvas units relative to the mark centre, in the mark's
    // unrotated frame, in view coordinates.
    QPointF viewPoint(const QPointF &local) const;
    QPointF rotationHandle() const;
    QPointF scaleHandle() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    QPointF markCentre() const;
    void report();

    QImage image_;
    QSizeF canvasSize_{800, 600};
    WatermarkStyle style_;
    std::optional<Gesture> gesture_;
    QPointF start_;
    WatermarkStyle original_;
};

} // namespace tessaron
