#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMimeData;
class QPlainTextEdit;
class QScrollBar;

namespace tessaron {

class VideoEditorModel;
class VideoPlayerControl;

// The preview's three scales: the whole picture in the visible area, one
// video pixel per device pixel, two device pixels per video pixel.
enum class VideoPreviewZoom { fit, actual, double_ };
const std::vector<VideoPreviewZoom> &allVideoPreviewZooms();
QString rawValue(VideoPreviewZoom zoom);
std::optional<VideoPreviewZoom> videoPreviewZoomFromRawValue(const QString &raw);
// The picker's text for a zoom.
QString pickerLabel(VideoPreviewZoom zoom);
// The picture's size for a video of `video` pixels in a visible area of
// `visible` points at backing scale `scale` (a scale below 1 counts as 1);
// empty when either size is not positive.
QSizeF previewPictureSize(VideoPreviewZoom zoom, const QSizeF &video, const QSizeF &visible, double scale);

// The editor's picture with the overlay canvas on it: draws the current
// frame in its presentation card and the overlays visible at the playhead,
// lets overlays be selected, moved, resized, typed into and region effects
// drawn, takes the preview's keys and accepts dropped pictures. Zoomed in,
// the picture lies in a larger document that scrolls under the widget and
// pans by dragging its background.
class VideoPreviewSurface : public QWidget {
    Q_OBJECT

  public:
    VideoPreviewSurface(VideoEditorModel *editor, bool allowsEditing, QWidget *parent = nullptr);

    // A double click on the picture outside any overlay.
    std::function<void()> openLarge;
    // Keeps an inserted picture among the user's stickers (a title for it).
    std::function<void(const QImage &, const QString &)> keepAsSticker;
    // Where the picture and the canvas lie in the widget.
    QRectF pictureRect() const;
    QRectF canvasRect() const;
    VideoPreviewZoom zoom() const { return zoom_; }
    void setZoom(VideoPreviewZoom zoom);
    // The document the picture lies in, and the origin of the visible area in it.
    QSizeF documentSize() const;
    QPointF scrollOrigin() const { return scroll_; }
    void scrollTo(const QPointF &origin);
    // Whether overlays may be selected, moved, typed into, pasted, dropped
    // and deleted here; counts only where the surface allows editing.
    bool allowsOverlayEditing() const { return allowsOverlayEditing_; }
    void setAllowsOverlayEditing(bool allowed);
    // Consumes the preview's keys; public so that hosts route their keys here.
    bool handleKey(QKeyEvent *event);
    void endTextInput();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    enum class Drag { none, move, resize, region, pan };
    std::optional<QUuid> overlayAt(const QPointF &point) const;
    QRectF overlayRect(const QUuid &id) const;
    bool overlayEditing() const;
    void syncTextEditor();
    void insertPictures(const QMimeData *mime);
    double backingScale() const;
    QSizeF pictureSize() const;
    // Re-centres after a change of zoom, player or video size, keeps the
    // user's position otherwise, and places the scroll bars.
    void layoutDocument();
    void modelChanged();

    QPointer<VideoEditorModel> editor_;
    bool allowsEditing_ = true;
    bool allowsOverlayEditing_ = true;
    Drag drag_ = Drag::none;
    QPointF dragOrigin_;
    QRectF dragStartRect_; // fractions
    QUuid dragID_;
    QRectF region_;
    QPlainTextEdit *textEditor_ = nullptr;
    std::optional<QUuid> textEditorID_;
    VideoPreviewZoom zoom_ = VideoPreviewZoom::fit;
    QPointF scroll_;
    QPointF panStart_;
    bool centerNextLayout_ = true;
    const VideoPlayerControl *shownPlayer_ = nullptr;
    QSizeF shownSize_{16, 9};
    QScrollBar *horizontal_ = nullptr;
    QScrollBar *vertical_ = nullptr;
    bool placingBars_ = false;
};

} // namespace tessaron
