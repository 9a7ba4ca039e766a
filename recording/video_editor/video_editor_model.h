#pragma once

// The model behind the editor of one recording: the loaded project, its
// current edit with undo and redo, the preview player and the playhead, the
// overlay operations, quick actions and the export. Main thread only; every
// published change emits `changed()`.

#include "recording/overlays/overlay_composition.h"
#include "recording/project/recording_project.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tessaron {

class ExperienceTasks;
class RecordingCoordinator;
class VideoPlayerControl;
struct RecordingComposition;
enum class DoodleSticker;
enum class VideoStickerTemplate;

enum class VideoQuickAction { trimHead, trimTail, nearby, demo };
QString rawValue(VideoQuickAction action);

class VideoEditorModel : public QObject {
    Q_OBJECT

  public:
    // How the model reaches the system; tests replace them.
    struct Services {
        // The unedited recording, all segments end to end (any thread).
        std::function<RecordingComposition(const RecordingProject &, const RecordingStore &)> buildRawComposition;
        std::function<std::unique_ptr<VideoPlayerControl>()> makePlayer;
        // The destination of an export, none when the user cancels.
        std::function<std::optional<QString>(const QString &defaultName, bool gif)> chooseExportDestination;
        // The engine; throws, RecordingCancelled when `cancelled` turns true.
        std::function<void(const RecordingProject &, const RecordingStore &, const QString &, bool gif,
                           const std::atomic<bool> *cancelled)>
            exportVideo;
        std::function<void(const QString &)> revealFile;
        // Puts one image on the clipboard.
        std::function<void(const QImage &)> copyImage;
        // Saves the project (the coordinator's saveProject).
        std::function<void(const RecordingProject &)> saveProject;
        // The task log an export is listed in, with what starting it again
        // takes; none lists nothing.
        ExperienceTasks *tasks = nullptr;
    };
    static Services defaultServices();

    explicit VideoEditorModel(Services services = defaultServices(), QObject *parent = nullptr);
    ~VideoEditorModel() override;

    Services &services() { return services_; }

    // ---- state (published)
    VideoPlayerControl *player() const { return player_.get(); }
    const std::optional<RecordingProject> &project() const { return project_; }
    const RecordingEdit &edit() const { return edit_; }
    const std::vector<RecordingEdit> &undoStack() const { return undoStack_; }
    const std::vector<RecordingEdit> &redoStack() const { return redoStack_; }
    QSizeF videoSize() const { return videoSize_; }
    bool copyingFrame() const { return copyingFrame_; }
    std::optional<VideoOverlayKind> drawingEffect() const { return drawingEffect_; }
    VideoPresentation appliedPresentation() const { return appliedPresentation_; }
    std::optional<QUuid> selectedOverlayID() const { return selectedOverlayID_; }
    std::optional<QUuid> editingTextID() const { return editingTextID_; }
    bool showingOverlayInspector() const { return showingOverlayInspector_; }
    const std::vector<QImage> &frames() const { return frames_; }
    double position() const { return position_; }
    bool playing() const { return playing_; }
    bool exporting() const { return exporting_; }
    bool loading() const { return loading_; }
    const QString &status() const { return status_; }
    // A ready recording some of whose parts no longer read: shorter than
    // saved, it is not loaded; recovery rebuilds it from the parts that read.
    bool incomplete() const { return incomplete_; }
    // A ready recording none of whose parts read (a damaged or foreign file):
    // there is nothing to show, nor anything a recovery could keep.
    bool damaged() const { return damaged_; }
    // A recording shorter than the shortest edit: it shows, but it cannot be
    // edited or exported.
    bool tooShort() const;
    // The loaded recording has sound that muting would silence.
    bool hasSound() const;
    std::optional<RecordingSpan> selectedClip() const { return selectedClip_; }
    double frameDuration() const { return frameDuration_; }
    const std::optional<RecordingTimeMap> &previewMap() const { return previewMap_; }
    const std::optional<RecordingStore> &overlayStore() const { return overlayStore_; }
    VideoOverlayRasterCache &overlayCache() { return overlayCache_; }
    qint64 seekGeneration() const { return seekGeneration_; }
    bool exportRunning() const { return exportCancel_ != nullptr; }

    void setDrawingEffect(std::optional<VideoOverlayKind> kind);
    void setStatus(const QString &status);
    void setEditingTextID(std::optional<QUuid> id);
    void setShowingOverlayInspector(bool showing);

    // ---- loading and playback
    void load(const std::optional<RecordingProject> &project, const RecordingStore &store);
    void seek(double time, bool thenPlay);
    void pausePlayback();
    void togglePlayback();
    void stepFrame(int direction);
    void applyPlaybackSettings();
    void rebuildPreview();
    void applyPresentation();
    double trimEnd() const;

    // ---- edits
    // Assigns the edit and runs the change handling.
    void setEdit(const RecordingEdit &edit);
    void applyEdit(const RecordingEdit &old);
    void recordUndo(const RecordingEdit &edit);
    void beginEditGesture();
    void endEditGesture();
    bool gestureOpen() const { return gestureStart_.has_value(); }
    void undo();
    void redo();
    std::optional<RecordingTimeMap> timeMap() const;
    std::vector<RecordingSpan> clips() const;
    void setTrimStart(double t);
    void setTrimEnd(double t);
    bool canSplit() const;
    void splitAtPlayhead();
    void selectClip(double t);
    bool canDeleteClip() const;
    void deleteSelectedClip();
    void restoreRemovedRange(const RecordingSpan &span);
    void commitEdit(const RecordingEdit &candidate);
    void setPresentation(VideoPresentation presentation);
    void setSpeed(double speed);
    void setMuted(bool muted);
    std::optional<VideoOverlay> selectedOverlay() const;
    void selectOverlay(std::optional<QUuid> id);
    void reconcileOverlaySelection();
    void resetEdit();
    void saveEdit();
    void saveOutputSettings(const RecordingOutputSettings &settings);

    // ---- quick actions
    bool canApplyQuickAction(VideoQuickAction action) const;
    void applyQuickAction(VideoQuickAction action);

    // ---- overlays
    bool canAddOverlay() const;
    bool addOverlay(VideoOverlayKind kind, DoodleSticker sticker,
                    std::optional<VideoStickerTemplate> stickerTemplate = {});
    void toggleRegionEffect(VideoOverlayKind kind);
    void addRegionEffect(const QRectF &rect);
    void updateOverlay(const QUuid &id, const std::function<void(VideoOverlay &)> &change);
    void setOverlayText(const QUuid &id, const QString &text);
    void replaceOverlayText(const QUuid &id, const QString &text);
    void setOverlayNumber(const QUuid &id, qint64 value);
    void setOverlayColor(const QUuid &id, VideoOverlayColor color);
    void moveOverlayEdge(const QUuid &id, bool isStart, double time, double limit);
    void setSelectedOverlayTiming(std::optional<double> start, std::optional<double> end, bool entireClip);
    void deleteSelectedOverlay();
    void duplicateSelectedOverlay();
    void moveSelectedOverlay(bool toFront);
    // An image overlay from a picture: written as a PNG asset beside the
    // recording, then added like the other kinds.
    bool addImageOverlay(const QImage &image);

    // ---- export and frame copy
    // `destination`: the file of an export started again; without it the user chooses one.
    void exportEditedVideo(bool asGIF, const RecordingStore &store, const std::optional<QString> &destination = {});
    void cancelExport();
    void copyCurrentFrame();
    // The current edit in a large window of its own, from the playhead.
    void openPreviewWindow(const RecordingStore &store);
    QWidget *previewWindow() const;
    void closePreviewWindow();
    // The current picture with every overlay visible at the playhead burned in.
    QImage composedCurrentFrame() const;

  signals:
    void changed();
    // The preview picture changed (playing, seeking, a new item).
    void frameChanged();

  private:
    struct DefaultTimeRange {
        double start, end;
    };
    DefaultTimeRange defaultTimeRange() const;
    void pauseInternal();
    void publish();
    void startLoad(const RecordingProject &project, const RecordingStore &store);
    // The player's callbacks, for the load now current.
    void attachPlayer();
    void onTick(double time);
    // The recording's files no longer hold all it had (cut off while open).
    void markIncomplete();
    void finishExport(const QString &destination, const QString &temporary, const QString &error, bool cancelled);

    Services services_;
    std::unique_ptr<VideoPlayerControl> player_;
    std::optional<RecordingProject> project_;
    RecordingEdit edit_;
    std::vector<RecordingEdit> undoStack_, redoStack_;
    QSizeF videoSize_{16, 9};
    bool copyingFrame_ = false;
    std::optional<VideoOverlayKind> drawingEffect_;
    VideoPresentation appliedPresentation_ = VideoPresentation::original;
    std::optional<QUuid> selectedOverlayID_, editingTextID_;
    bool showingOverlayInspector_ = false;
    std::optional<RecordingStore> overlayStore_;
    VideoOverlayRasterCache overlayCache_;
    bool ignoreHistory_ = false;
    std::optional<RecordingEdit> gestureStart_;
    std::vector<QImage> frames_;
    double position_ = 0;
    bool playing_ = false;
    bool exporting_ = false;
    bool loading_ = false;
    bool incomplete_ = false;
    bool damaged_ = false;
    QString status_;
    std::optional<RecordingSpan> selectedClip_;
    std::shared_ptr<const RecordingComposition> rawSource_;
    std::optional<RecordingTimeMap> previewMap_;
    QUuid token_ = QUuid::createUuid();
    std::shared_ptr<std::atomic<bool>> loadCancel_;
    std::shared_ptr<std::atomic<bool>> exportCancel_;
    qint64 seekGeneration_ = 0;
    double frameDuration_ = 1.0 / 30;
    QPointer<QObject> previewWindow_; // a window; kept as an object so this header needs no widgets
};

} // namespace tessaron
