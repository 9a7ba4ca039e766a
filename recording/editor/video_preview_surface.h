#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;
class QPlainTextEdit;

namespace tessaron {

class VideoEditorModel;

// The editor's picture with the overlay canvas on it: draws the current
// frame in its presentation card and the overlays visible at the playhead,
// lets overlays be selected, moved, resized, typed into and region effects
// drawn, takes the preview's keys and accepts dropped pictures.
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
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    enum class Drag { none, move, resize, region };
    std::optional<QUuid> overlayAt(const QPointF &point) const;
    QRectF overlayRect(const QUuid &id) const;
    bool overlayEditing() const;
    void syncTextEditor();
    void insertPictures(const QMimeData *mime);

    QPointer<VideoEditorModel> editor_;
    bool allowsEditing_ = true;
    Drag drag_ = Drag::none;
    QPointF dragOrigin_;
    QRectF dragStartRect_; // fractions
    QUuid dragID_;
    QRectF region_;
    QPlainTextEdit *textEditor_ = nullptr;
    std::optional<QUuid> textEditorID_;
};

} // namespace tessaron
