#pragma once

#include "recording/project/recording_project.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace tessaron {

class GeneratedRecordingPreview;
class VideoDeliveryModel;
class VideoEditorModel;
class VideoPreviewSurface;

// The small window a finished recording opens: its title and length, the
// recorder's notice, a player, the output, the delivery actions and Edit,
// which moves the recording onto the recordings page.
class VideoResultWindow : public QWidget {
    Q_OBJECT

  public:
    // Selects the project on the workspace's recordings page and brings that
    // page forward.
    using SelectInWorkspace = std::function<void(const QUuid &projectID)>;

    // Opens a window for a ready project; other phases get none.
    static void present(const RecordingProject &project, const RecordingStore &store, SelectInWorkspace select);
    static const std::vector<VideoResultWindow *> &openWindows();

    VideoResultWindow(const RecordingProject &project, const RecordingStore &store, SelectInWorkspace select);
    ~VideoResultWindow() override;

    void openInWorkspace();
    VideoEditorModel *playback() const { return playback_; }
    VideoDeliveryModel *delivery() const { return delivery_; }
    bool hasNotice() const { return hasNotice_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void stop();
    RecordingProject project_;
    RecordingStore store_;
    const SelectInWorkspace select_;
    VideoEditorModel *playback_ = nullptr;
    VideoDeliveryModel *delivery_ = nullptr;
    VideoPreviewSurface *surface_ = nullptr;
    GeneratedRecordingPreview *filePreview_ = nullptr;
    bool hasNotice_ = false;
};

} // namespace tessaron
