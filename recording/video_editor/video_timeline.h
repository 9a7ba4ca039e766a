#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace tessaron {

class VideoEditorModel;

// Minutes, seconds and tenths: "01:01.0".
QString formatVideoTime(double seconds);

// The strip under the preview: thumbnails on one source-time axis, the
// trimmed-away parts dimmed, clips outlined, removed ranges as dark blocks
// (restored from their menu), the playhead and the two trim handles.
class VideoTimeline : public QWidget {
    Q_OBJECT

  public:
    VideoTimeline(VideoEditorModel *editor, bool allowsTrimming, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {600, 52}; }
    // Source time at an x of this widget, and back.
    double timeAt(double x) const;
    double xAt(double time) const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

  private:
    enum class Handle { none, start, end };
    Handle handleAt(const QPointF &point) const;
    double duration() const;
    double trackWidth() const { return std::max(width() - 24.0, 1.0); }

    QPointer<VideoEditorModel> editor_;
    bool allowsTrimming_;
    Handle dragging_ = Handle::none;
};

} // namespace tessaron
