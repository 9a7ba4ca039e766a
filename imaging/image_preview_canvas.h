#pragma once

// The one zoomable, pannable view of a single picture, used by every preview
// of the application and, with measuring on, by the image tools. The owner
// keeps the viewport, the current ruler, the kept rulers and the area
// measurement and hands them in through `apply`; the canvas reports every
// change through the callbacks, synchronously on the main thread.

#include "imaging/image_board_viewport.h"
#include "imaging/pixel_ruler.h"

#include <QImage>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

struct ImagePreviewInputs {
    QImage image;
    ImageBoardViewport viewport;
    std::function<void(const ImageBoardViewport &)> viewportChanged;
    bool measuring = false;
    std::optional<QRectF> measurement;
    std::function<void(const std::optional<QRectF> &)> measured;
    PixelRulerMode rulerMode = PixelRulerMode::area;
    std::optional<PixelRulerReading> ruler;
    std::function<void(const std::optional<PixelRulerReading> &, bool locked)> rulerChanged;
    std::function<void(PixelRulerMode)> rulerModeChanged;
    std::vector<PixelRulerReading> retainedRulers;
    std::function<void(const PixelRulerReading &)> rulerCommitted;
    std::function<void(bool redo)> rulerUndo;
    std::function<void()> rulerDelete;
    QUuid rulerReset; // a different token unlocks the ruler
    std::function<void()> previous;
    std::function<void()> next;
    std::function<void()> close;
};

class ImagePreviewCanvas : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTolerance = 20;

    explicit ImagePreviewCanvas(QWidget *parent = nullptr);

    // Takes the owner's state; gesture state of the view is kept.
    void apply(const ImagePreviewInputs &inputs);
    // The plain viewing form: image, viewport with its write-back, paging and closing.
    void applyViewing(const QImage &image, const ImageBoardViewport &viewport,
                      std::function<void(const ImageBoardViewport &)> changed, std::function<void()> previous,
                      std::function<void()> next, std::function<void()> close);

    const QImage &image() const { return image_; }
    const ImageBoardViewport &viewport() const { return viewport_; }
    const std::optional<PixelRulerReading> &ruler() const { return ruler_; }
    bool rulerLocked() const { return rulerLocked_; }
    const std::optional<QRectF> &measurement() const { return measurement_; }
    PixelRulerMode rulerMode() const { return rulerMode_; }

    // The image's size in points: pixels over the device pixel ratio.
    QSizeF imagePointSize() const;
    // The current placement: the image's origin and the view points per image point.
    ImageBoardViewport::Placement placement() const;
    QRectF imageRect() const;
    // A view point as an image pixel position (clamped, near-integers snapped).
    QPointF pixelPoint(const QPointF &at) const;
    // Zooms to `scale` keeping the view point `anchor` where it is.
    void setScale(double scale, const QPointF &anchor);
    void pan(const QPointF &delta);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    double backingScale() const;
    void reportViewport();
    void updateHoverRuler();
    void updateDraggedRuler(bool constrained);
    bool handleKey(QKeyEvent *event);
    void switchRulerMode(PixelRulerMode mode);
    void dragStep(const QPointF &position, bool shift);
    void setViewportDirectly(const ImageBoardViewport &viewport);
    void refreshCursor();
    void endPan();

    QImage image_;
    ImageBoardViewport viewport_;
    std::function<void(const ImageBoardViewport &)> changed_;
    std::function<void()> previous_, next_, close_;
    bool measuring_ = false;
    std::optional<QRectF> measurement_;
    std::function<void(const std::optional<QRectF> &)> measured_;
    PixelRulerMode rulerMode_ = PixelRulerMode::area;
    std::optional<PixelRulerReading> ruler_;
    bool rulerLocked_ = false;
    std::function<void(const std::optional<PixelRulerReading> &, bool)> rulerChanged_;
    std::function<void(PixelRulerMode)> rulerModeChanged_;
    std::vector<PixelRulerReading> retainedRulers_;
    std::function<void(const PixelRulerReading &)> rulerCommitted_;
    std::function<void(bool)> rulerUndo_;
    std::function<void()> rulerDelete_;
    QUuid rulerReset_ = QUuid::createUuid();
    std::optional<QPointF> hoverPoint_;
    std::optional<QPointF> rulerDragPoint_;
    std::optional<QPointF> rulerCurrentPoint_;
    bool didDragRuler_ = false;
    std::optional<QPointF> measureStart_;
    std::optional<QPointF> lastDrag_;
};

} // namespace tessaron
