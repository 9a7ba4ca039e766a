#pragma once

#include "recording/project/video_overlay.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tessaron {

class VideoEditorModel;

// When the selected overlay shows, over the whole recording: the bar moves
// the range, its two handles move one end; each drag is one undo step.
class VideoOverlayTimeTrack : public QWidget {
    Q_OBJECT

  public:
    explicit VideoOverlayTimeTrack(VideoEditorModel *editor, QWidget *parent = nullptr);
    double xAt(double time) const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    enum class Part { none, bar, start, end };
    double duration() const;
    double width_() const { return std::max(width() - 12.0, 1.0); }
    Part partAt(const QPointF &point) const;

    QPointer<VideoEditorModel> editor_;
    Part dragging_ = Part::none;
    std::optional<VideoOverlay> original_;
    double pressX_ = 0;
};

} // namespace tessaron
