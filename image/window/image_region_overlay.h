#pragma once

// Lies over the annotation canvas (same coordinates: the piece's logical
// points). It dims what a crop cuts away, outlines the selected region note
// and, while a rectangle drag is armed, turns the next drag into a rectangle
// for the editor model instead of an annotation.

#include <QWidget>

#include <functional>
#include <optional>

namespace tessaron {

class ImageRegionOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit ImageRegionOverlay(QWidget *canvas);

    void setDragging(bool on);
    bool dragging() const { return dragging_; }
    void setCropFrame(const std::optional<QRectF> &crop);
    void setNoteRegion(const std::optional<QRectF> &region);
    // Rectangles of at least 4 x 4 points, clipped to the canvas.
    std::function<void(const QRectF &)> finished;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void refreshInput();

    bool dragging_ = false;
    std::optional<QRectF> crop_;
    std::optional<QRectF> note_;
    std::optional<QPointF> start_;
    std::optional<QRectF> drawn_;
};

} // namespace tessaron
