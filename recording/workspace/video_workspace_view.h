#pragma once

#include "recording/project/recording_project.h"
#include "recording/window/recordable_windows.h"

#include <QPointer>
#include <QUuid>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tessaron {

class RecordingCoordinator;
class VideoDeliveryModel;
class VideoEditorModel;
class VideoEditorPanel;
class VideoWindowChooser;

// The recordings page of the workspace window: new recordings, the library
// with search, reveal and delete, the selected recording in the editor, its
// output settings, and its delivery.
class VideoWorkspaceView : public QWidget {
    Q_OBJECT

  public:
    explicit VideoWorkspaceView(RecordingCoordinator &coordinator, QWidget *parent = nullptr);
    ~VideoWorkspaceView() override;

    VideoEditorModel *editor() const { return editor_; }
    VideoDeliveryModel *delivery() const { return delivery_; }
    VideoEditorPanel *panel() const { return panel_; }
    std::optional<RecordingProject> selectedProject() const;
    // Asks before moving the recording to the Trash.
    void requestDelete(const RecordingProject &project);
    // The confirmed deletion; public for the page's tests.
    void deleteConfirmed(const RecordingProject &project);
    void showDelivery();

    // ---- library placement and preview focus
    // A page at least 960 wide shows the library as a column; a narrow page,
    // or one in focus mode, offers it as a popover under the library button.
    bool wide() const { return wide_; }
    bool focusedPreview() const { return focusedPreview_; }
    void setFocusedPreview(bool focused);
    bool libraryVisible() const { return libraryVisible_; }
    bool libraryPopover() const { return libraryPopover_; }
    void setLibraryPopover(bool shown);
    bool libraryColumnShown() const;
    QToolButton *libraryButton() const { return libraryButton_; }
    // The library panel, in the column or in the popover.
    QWidget *libraryPanel() const { return library_; }

    // ---- window chooser
    // Lists the windows for the chooser sheet and opens it, or reports why
    // they could not be listed in the recorder's message line.
    void loadWindows();
    void chooseWindow(const RecordableWindow &window);
    const std::vector<RecordableWindow> &windows() const { return windows_; }
    bool pickingWindow() const { return pickingWindow_; }
    VideoWindowChooser *windowChooser() const;
    // Where the list comes from (the recorder's screen); tests replace it.
    std::function<std::vector<RecordableWindow>()> listWindows;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void loadSelection();
    void coordinatorChanged();
    void editorChanged();
    void exportAgainIfAsked();
    void refreshLibrary();
    void refreshBar();
    void pressLibraryButton();
    void placeLibrary();
    QWidget *makeEmptyState();
    QIcon posterIcon(const RecordingProject &project) const;
    QWidget *makeRecoveryState();

    RecordingCoordinator &coordinator_;
    VideoEditorModel *editor_ = nullptr;
    VideoDeliveryModel *delivery_ = nullptr;
    VideoEditorPanel *panel_ = nullptr;
    QStackedWidget *content_ = nullptr;
    QWidget *empty_ = nullptr;
    QLabel *emptyTitle_ = nullptr;
    QWidget *recovery_ = nullptr;
    QLabel *recoveryText_ = nullptr;
    QLabel *recoveryTitle_ = nullptr;
    QPushButton *recoveryButton_ = nullptr;
    QWidget *library_ = nullptr;
    QWidget *libraryDivider_ = nullptr;
    QHBoxLayout *main_ = nullptr;
    QFrame *libraryPopup_ = nullptr;
    QLineEdit *search_ = nullptr;
    QListWidget *list_ = nullptr;
    QLabel *countLine_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *message_ = nullptr;
    QToolButton *libraryButton_ = nullptr;
    QToolButton *newRecording_ = nullptr;
    QToolButton *output_ = nullptr;
    QToolButton *share_ = nullptr;
    QToolButton *delete_ = nullptr;
    QToolButton *fileActions_ = nullptr;
    bool libraryVisible_ = true;
    bool libraryPopover_ = false;
    bool focusedPreview_ = false;
    bool wide_ = true;
    // The top bar's buttons by their symbols only, where their names do not fit.
    void fitBar();
    bool barIconsOnly_ = false;
    int barWidth_ = 0;
    std::optional<QUuid> loadedSelection_;
    std::optional<RecordingPhase> loadedPhase_;
    std::optional<RecordingEdit> persisted_;
    bool appeared_ = false;
    bool listing_ = false;
    std::vector<RecordableWindow> windows_;
    bool pickingWindow_ = false;
    QPointer<VideoWindowChooser> chooser_;
};

} // namespace tessaron
