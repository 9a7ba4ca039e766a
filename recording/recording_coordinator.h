#pragma once

// The screen recorder: one main-thread object that owns the list of
// recording projects and the one recording being prepared, captured, paused
// or finished, and the services it needs from the system (replaceable, so
// that its logic runs without a display or a sound server).

#include "recording/capture/recording_session.h"
#include "recording/project/recording_project.h"
#include "recording/project/recording_storage_monitor.h"
#include "recording/project/running_video_exports.h"
#include "recording/window/recording_placement.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

class AnalyticsOperation;
class ExperienceTasks;
class RecordingControlWindows;

// A display as the recorder sees it (global coordinates, y down).
struct RecordingScreen {
    quint32 id = 0;
    QRectF frame;
    QRectF visibleFrame;
    double scale = 1;
    RecordingDisplayGeometry geometry;
};

class RecordingCoordinator : public QObject {
    Q_OBJECT

  public:
    enum class MicrophoneIssue { denied, restricted };
    enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

    struct Services {
        // The screen recorded, its windows and ours kept off the recording.
        platform::ScreenSource &screen;
        std::function<bool()> screenCaptureAllowed;
        std::function<MicrophoneAuthorization()> microphoneAuthorization;
        std::function<void(std::function<void(bool)>)> requestMicrophoneAccess;
        std::function<bool()> openMicrophonePrivacySettings;
        std::function<std::vector<RecordingScreen>()> screens;
        std::function<std::optional<QRectF>(quint32)> readWindowFrame;
        // One step of the start countdown: calls back after a second.
        std::function<void(std::function<void()>)> sleepForCountdown;
        std::function<double()> monotonicNow;
        // Free bytes of the volume of a folder; throws when it cannot be read.
        std::function<std::optional<long long>(const QString &)> readAvailableCapacity;
        // Makes the segments of a prepared capture.
        std::function<std::unique_ptr<RecordingSession>(const CapturePlan &)> makeSession;
        // The sound server's source recorded as the microphone; none when there is no input.
        std::function<std::optional<QString>()> chooseMicrophone;
        // Why no sound can be recorded (the sound server's library does not
        // load), in a sentence; none when it can.
        std::function<std::optional<QString>()> soundUnavailable;
        // The display server this program shows on, as a line that names it
        // (kept beside a running recording), and the name of the server such
        // a line names once it has ended.
        std::function<std::optional<QString>()> displayServer;
        std::function<std::optional<QString>(const QString &)> endedDisplayServer;
        // Replaces the capture set-up when set (tests).
        std::function<RecordingSessionFactory(const RecordingTarget &)> prepareRecordingSession;
        // Where the desktop asks before sharing the screen (its portal): asks
        // before any countdown, so that a refusal ends the start there;
        // `done` gets the refusal or null. Unset where nothing is asked.
        std::function<void(const RecordingTarget &, std::function<void(std::exception_ptr)> done)> prepareCapture;
        // Lets go of what prepareCapture() got when the start ends before using it.
        std::function<void()> releaseCapture;
        std::function<void(const QString &)> moveToTrash;
        std::function<std::shared_ptr<AnalyticsOperation>()> beginAnalytics;
        std::function<void()> hideWorkspace;
        // The task log that lists the exports of the recordings; none lists nothing.
        ExperienceTasks *tasks = nullptr;
    };
    static Services defaultServices(platform::ScreenSource &screen);

    using Finished = std::function<void(const RecordingProject &, const RecordingStore &)>;
    RecordingCoordinator(const QString &root, std::function<void()> openWorkspace, Finished finished,
                         bool presentsControls, Services services, QObject *parent = nullptr);
    ~RecordingCoordinator() override;

    // Whether screen recording works on this screen.
    static bool available(const platform::ScreenSource &screen);

    // ---- state
    const RecordingStore &store() const { return store_; }
    const std::vector<RecordingProject> &projects() const { return projects_; }
    std::optional<QUuid> selected() const { return selected_; }
    const std::optional<RecordingProject> &active() const { return active_; }
    bool busy() const { return busy_; }
    int countdown() const { return countdown_; }
    int stopCountdown() const { return stopCountdown_; }
    double elapsed() const { return elapsed_; }
    const QString &message() const { return message_; }
    bool microphone() const { return microphone_; }
    // The sentence of the sound library that does not load; none when sound can be recorded.
    std::optional<QString> soundUnavailable() const;
    std::optional<MicrophoneIssue> microphoneIssue() const { return microphoneIssue_; }
    bool systemAudio() const { return systemAudio_; }
    bool clicks() const { return clicks_; }
    const RecordingOutputSettings &outputSettings() const { return outputSettings_; }
    bool controlsExpanded() const { return controlsExpanded_; }
    const QSet<QUuid> &recovering() const { return recovering_; }
    const std::optional<RecordingTarget> &target() const { return target_; }
    const std::optional<QRectF> &captureFrame() const { return captureFrame_; }
    bool presentsControls() const { return presentsControls_; }
    bool dockInstalled() const { return dockInstalled_; }
    RecordingSession *segment() const { return segment_.get(); }
    bool isRecording() const { return active_.has_value(); }
    bool isPaused() const { return active_ && active_->phase == RecordingPhase::paused; }
    QString statusText() const;
    Services &services() { return services_; }
    RecordingControlWindows *windows() const { return windows_.get(); }

    void setMicrophone(bool on);
    void setSystemAudio(bool on);
    void setClicks(bool on);
    void setOutputSettings(const RecordingOutputSettings &settings);

    // ---- recording control
    void startRecording(const RecordingTarget &target, const std::optional<QRectF> &frameHint = std::nullopt);
    void beginRecording();
    void togglePause();
    void stopRecording(const QString &reason = {});
    void toggleRecording();
    void handleDisplayChange();
    void continueWithoutMicrophone();
    void openMicrophoneSettings();
    void setControlsExpanded(bool expanded);
    void hoverControls(bool entered);
    void recoverProject(const RecordingProject &project);
    // Lets the user choose a region, a window or a display (the capture
    // overlay's recording mode); installed by the application.
    std::function<void()> chooseTarget;

    // ---- projects
    void reloadProjects();
    void saveProject(const RecordingProject &project);
    // In the list (and published) without saving it.
    void listProject(const RecordingProject &project);
    void deleteProject(const RecordingProject &project, std::function<void(const QString &)> move = {});
    bool isProjectAvailable(const QUuid &id) const;
    // The recording chosen on the recordings page.
    void select(const std::optional<QUuid> &id);
    // A line for the recordings page's message row.
    void reportMessage(const QString &message);
    // An export stopped by a session's end, started again: the recording is
    // selected, and the page's editor exports it to `destination` once it
    // holds it (takeExportAgain).
    struct ExportAgain {
        QUuid project;
        QString destination;
        bool gif = false;
    };
    void exportAgain(const ExportAgain &request);
    std::optional<ExportAgain> takeExportAgain(const QUuid &project);

    // One tick of the clock (ten a second); public for tests.
    void clockTick(bool fullSecond);
    std::optional<long long> availableCapacity() const;

  signals:
    // Any published property changed.
    void changed();

  private:
    // Beside a running recording: which display server it runs on.
    void noteDisplayServer(const QUuid &id);
    // The sentence naming that server when it has ended since.
    std::optional<QString> endedDisplayServerOf(const QUuid &id) const;
    struct Preparation;
    void publish();
    void postRecordingChanged();
    void addStopReason(const QString &reason);
    // `lead` and its cause; a cause already told ends the sentence at the lead.
    void addStopReason(const QString &lead, const QString &cause);
    void handleUnexpectedStop(const QString &reason);
    void prepareAndStart(std::shared_ptr<Preparation> task);
    void preparationStep(std::shared_ptr<Preparation> task, int step);
    void preparationFailed(std::shared_ptr<Preparation> task, std::exception_ptr error);
    void taskCheck(const Preparation &task) const;
    void showCountdown(int seconds);
    void showStopCountdown(int seconds);
    void beginSegment(std::function<void(std::exception_ptr)> done);
    void pauseOrResume(RecordingProject project);
    void finishRecording(std::shared_ptr<AnalyticsOperation> operation);
    void finishCleanUp(std::optional<RecordingProject> finishedProject, std::shared_ptr<AnalyticsOperation> op);
    void teardownControls();
    void dropUnsavedSelection();
    void startClock();
    void syncOutputSettings();
    void installDock();
    std::optional<RecordingScreen> screenOf(quint32 display) const;
    CapturePlan planFor(const RecordingTarget &target);

    RecordingStore store_;
    std::vector<RecordingProject> projects_;
    std::optional<QUuid> selected_;
    std::optional<ExportAgain> exportAgain_;
    std::optional<RecordingProject> active_;
    bool busy_ = false;
    int countdown_ = 0;
    int stopCountdown_ = 0;
    double elapsed_ = 0;
    QString message_;
    bool microphone_ = false;
    std::optional<MicrophoneIssue> microphoneIssue_;
    bool systemAudio_ = false;
    bool clicks_ = true;
    RecordingOutputSettings outputSettings_{RecordingOutputFormat::gif, 80, 5};
    bool controlsExpanded_ = false;
    QSet<QUuid> recovering_;
    std::shared_ptr<AnalyticsOperation> analyticsOperation_;
    std::unique_ptr<RecordingSession> segment_;
    RecordingSessionFactory sessionFactory_;
    RecordingStorageMonitor storageMonitor_;
    QStringList stopReasons_;
    std::shared_ptr<Preparation> preparationTask_;
    QPointer<QObject> escapeWait_;
    std::optional<RecordingTarget> target_;
    RecordingDisplays recordingDisplays_;
    std::optional<QRectF> captureFrame_;
    bool dockInstalled_ = false;
    QTimer *timer_ = nullptr;
    int timerTicks_ = 0;
    bool stopRequested_ = false;
    double completedDuration_ = 0;
    std::function<void()> openWorkspace_;
    Finished finished_;
    bool presentsControls_ = true;
    Services services_;
    std::unique_ptr<RecordingControlWindows> windows_;
};

} // namespace tessaron
