#pragma once

#include "recording/project/recording_project.h"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace tessaron {

class VideoEditorModel;

// The current edit of a recording in a large window of its own, with its
// own player: the preview and a row of playback controls.
class VideoPreviewWindow : public QWidget {
    Q_OBJECT

  public:
    VideoPreviewWindow(const RecordingProject &project, const RecordingStore &store, double position);
    VideoEditorModel *playback() const { return playback_; }
    class VideoPreviewSurface *surface() const {
        return surface_;
    }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void refresh();
    VideoEditorModel *playback_ = nullptr;
    class VideoPreviewSurface *surface_ = nullptr;
    double initialPosition_ = 0;
    bool positioned_ = false;
    QToolButton *play_ = nullptr;
    QLabel *time_ = nullptr;
    QSlider *slider_ = nullptr;
};

} // namespace tessaron
