#pragma once

// The composer's preview of one rendered diagram: fitted into the area at
// zoom 1, scaled by a zoom factor shared with the composer, zoomed live by a
// pinch or Ctrl+scroll, moved by dragging, scrolling when larger than the
// area. The zoom buttons beside it change the same factor.

#include "knowledge_pages/blocks/mermaid_renderer.h"

#include <QImage>
#include <QScrollArea>
#include <QWidget>

class QToolButton;

namespace tessaron {

namespace DiagramZoom {
inline constexpr double minimum = 0.25;
inline constexpr double maximum = 8;
double clamped(double zoom);
double zoomedOut(double zoom);
double zoomedIn(double zoom);
} // namespace DiagramZoom

class DiagramCanvas : public QScrollArea {
    Q_OBJECT
  public:
    explicit DiagramCanvas(QWidget *parent = nullptr);

    void setRendered(const MermaidImage &rendered);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    double gestureScale() const { return gestureScale_; }
    // The magnification of a pinch in progress; `endPinch` commits it to the zoom.
    void setGestureScale(double scale);
    void endPinch();
    // The scale the diagram is drawn at: the clamped zoom times the fit factor.
    double shownScale() const;
    // The frame of the picture inside its margin of 24 points.
    QSizeF pictureSize() const;
    // Drawn faintly while a newer picture is on its way.
    void setDimmed(bool dimmed);
    bool dimmed() const { return dimmed_; }

  signals:
    // The user changed the zoom on the canvas (pinch or Ctrl+scroll).
    void zoomChanged(double zoom);

  protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void relayout();

    class Picture;
    Picture *picture_ = nullptr;
    MermaidImage rendered_;
    QImage decoded_;
    double zoom_ = 1;
    double gestureScale_ = 1;
    QPoint dragFrom_;
    bool dragging_ = false;
    bool dimmed_ = false;
};

// Zoom out, fit and zoom in: three borderless buttons over the same factor.
class DiagramZoomControls : public QWidget {
    Q_OBJECT
  public:
    explicit DiagramZoomControls(QWidget *parent = nullptr);
    double zoom() const { return zoom_; }
    void setZoom(double zoom) { zoom_ = zoom; }
    QToolButton *zoomOutButton() const { return out_; }
    QToolButton *fitButton() const { return fit_; }
    QToolButton *zoomInButton() const { return in_; }

  signals:
    void zoomChanged(double zoom);

  private:
    void change(double zoom);
    double zoom_ = 1;
    QToolButton *out_ = nullptr;
    QToolButton *fit_ = nullptr;
    QToolButton *in_ = nullptr;
};

} // namespace tessaron
