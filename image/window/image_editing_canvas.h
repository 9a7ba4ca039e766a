#pragma once

// The annotation canvas's host: a zoomable, scrollable view around the
// model's canvas widget (the image annotation canvas). It keeps the
// view's magnification and the model's zoom in step, fits the selected
// picture when the model asks or the selection changes, and keeps a picture
// smaller than the view centred. Ctrl+wheel zooms under the pointer.

#include <QGraphicsView>
#include <QUuid>

#include <optional>

class QGraphicsProxyWidget;

namespace tessaron {

class ImageEditorModel;

class ImageEditingCanvas : public QGraphicsView {
    Q_OBJECT
  public:
    // Takes `canvas` (a widget without parent) into the view.
    ImageEditingCanvas(ImageEditorModel *model, QWidget *canvas, QWidget *parent = nullptr);
    ~ImageEditingCanvas() override;

    // The magnification the view shows.
    double magnification() const;
    double lastZoom() const { return lastZoom_; }
    // Follows the model: a new fit request or selection fits (after the
    // current layout pass), else a zoom the view does not show yet is applied.
    void synchronize();
    // Where a point of the canvas (points of the picture) is on the screen.
    QPoint globalPoint(const QPointF &canvasPoint) const;
    // Zooms to at least `minimumZoom` and scrolls a canvas rectangle into view.
    void reveal(const QRectF &rect, double minimumZoom);

  protected:
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void fit();
    void applyMagnification(double zoom);
    void canvasResized();

    ImageEditorModel *model_;
    QWidget *canvas_;
    QGraphicsProxyWidget *proxy_ = nullptr;
    qint64 fit_ = -1;
    std::optional<QUuid> selected_;
    double lastZoom_ = 1.0;
    bool fitPending_ = false;
};

} // namespace tessaron
