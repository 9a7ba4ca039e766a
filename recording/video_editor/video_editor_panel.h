#pragma once

#include "recording/project/recording_project.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QToolButton;
class QWidget;

namespace tessaron {

class VideoEditorModel;
class VideoOverlayInspectorPopover;
class VideoPreviewSurface;
class VideoStickerLibrary;
class VideoTimeline;

// The editing area of one recording: the overlay tools, layers, presentation
// and undo row; the preview with its transport row; the edit row, timeline
// and the selected overlay's controls; export and the status line.
class VideoEditorPanel : public QWidget {
    Q_OBJECT

  public:
    VideoEditorPanel(VideoEditorModel *editor, std::function<RecordingStore()> store, QWidget *parent = nullptr);

    VideoPreviewSurface *surface() const { return surface_; }
    VideoTimeline *timeline() const { return timeline_; }
    VideoStickerLibrary *stickerLibrary() const { return stickers_; }
    VideoOverlayInspectorPopover *inspector() const { return inspector_; }
    class VideoPresentationPicker *presentationPicker() const {
        return presentation_;
    }
    class VideoStickerPicker *stickerPicker() const {
        return stickerPicker_;
    }
    // Shown over the preview while nothing can be played.
    void setPlaceholder(const QString &text);
    // Preview-focus mode, kept by the host page: without the lower area and
    // without overlay editing on the preview.
    bool focusedPreview() const { return focused_; }
    void setFocusedPreview(bool focused);

  signals:
    // The focus button asks the host to turn focus mode on or off.
    void focusToggleRequested();

  private:
    void refresh();
    void buildDock(QWidget *dock);
    QToolButton *toolButton(const QString &text, const QString &symbol, std::function<void()> action);
    void chooseImage();
    void pasteImage(bool keepAsSticker = false);

    QPointer<VideoEditorModel> editor_;
    std::function<RecordingStore()> store_;
    VideoStickerLibrary *stickers_ = nullptr;
    VideoPreviewSurface *surface_ = nullptr;
    VideoTimeline *timeline_ = nullptr;
    QLabel *placeholder_ = nullptr;
    QLabel *time_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *clipInfo_ = nullptr;
    QLabel *clipKept_ = nullptr;
    class VideoOverlayTimeTrack *track_ = nullptr;
    QToolButton *play_ = nullptr;
    QToolButton *undo_ = nullptr;
    QToolButton *redo_ = nullptr;
    QToolButton *split_ = nullptr;
    QToolButton *deleteClip_ = nullptr;
    QToolButton *restore_ = nullptr;
    QToolButton *layers_ = nullptr;
    QToolButton *export_ = nullptr;
    QToolButton *cancelExport_ = nullptr;
    QToolButton *copyFrame_ = nullptr;
    class VideoPresentationPicker *presentation_ = nullptr;
    class VideoStickerPicker *stickerPicker_ = nullptr;
    QComboBox *zoom_ = nullptr;
    QComboBox *speed_ = nullptr;
    QCheckBox *mute_ = nullptr;
    QWidget *tools_ = nullptr;
    QWidget *lowerDivider_ = nullptr;
    QWidget *lower_ = nullptr;
    QToolButton *focus_ = nullptr;
    QWidget *dock_ = nullptr;
    QComboBox *color_ = nullptr;
    QSlider *opacity_ = nullptr;
    QSlider *fontSize_ = nullptr;
    QCheckBox *bold_ = nullptr;
    QCheckBox *background_ = nullptr;
    QToolButton *editText_ = nullptr;
    QToolButton *properties_ = nullptr;
    VideoOverlayInspectorPopover *inspector_ = nullptr;
    bool refreshing_ = false;
    bool focused_ = false;
};

} // namespace tessaron
