#include "recording/recording_coordinator.h"

#include "controls/escape_ends_wait.h"

#include "analytics/analytics_event.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "core/continuation.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/on_demand_libraries.h"
#include "localization/generated/video_ui_key.h"
#include "localization/count_text.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "platform/screen_source.h"
#include "platform/app_paths.h"
#include "platform/wayland_session.h"
#include "recording/capture/display_server.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/media_support.h"
#include "recording/engine/recording_composition.h"
#include "recording/project/recording_error.h"
#include "recording/window/recording_control_windows.h"
#include "recording/window/recording_target_chooser.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <sys/statvfs.h>

namespace tessaron {

namespace {

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

bool isCancellation(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecordingCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown"));
    }
}

std::pair<AnalyticsResult, AnalyticsError> classify(const std::exception_ptr &error, AnalyticsError unknownAs) {
    if (isCancellation(error)) return {AnalyticsResult::cancelled, AnalyticsError::none};
    auto result = classifyAnalyticsFailure(error);
    if (result.second == AnalyticsError::unknown) result.second = unknownAs;
    return result;
}

// Runs `work` on the pool and hands its result (or its failure) to `then` on
// the owner's thread, unless the owner is gone.
template <typename T>
void runAsync(QObject *owner, std::function<T()> work, std::function<void(std::optional<T>, std::exception_ptr)> then) {
    // Failures travel as values: a future only carries exceptions of Qt's own kind.
    using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() -> Outcome {
        try {
            return {work(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    core::then(future, owner,
               [then = std::move(then)](Outcome outcome) { then(std::move(outcome.first), outcome.second); });
}

std::vector<RecordingScreen> readScreens() {
    std::vector<RecordingScreen> result;
    for (QScreen *screen : QGuiApplication::screens()) {
        RecordingScreen s;
        s.id = recordingDisplayID(screen);
        s.frame = screen->geometry();
        s.visibleFrame = screen->availableGeometry();
        s.scale = screen->devicePixelRatio();
        const QSize pixels = screen->size() * screen->devicePixelRatio();
        const int rotation = screen->angleBetween(screen->nativeOrientation(), screen->orientation());
        s.geometry = {s.frame, pixels.width(), pixels.height(), double(rotation)};
        result.push_back(s);
    }
    return result;
}

struct CancelledStep : RecordingCancelled {};

} // namespace

// The start sequence: the project it was started for and where it stands.
struct RecordingCoordinator::Preparation {
    QUuid projectID;
    RecordingTarget target;
    std::shared_ptr<AnalyticsOperation> operation;
    bool cancelled = false;
    bool ended = false;
    bool waiting = false;         // in a countdown step, a microphone request or the desktop's question
    bool capturePrepared = false; // the desktop said yes to sharing the screen
    int countdownIndex = 0;
};

RecordingCoordinator::Services RecordingCoordinator::defaultServices(platform::ScreenSource &screen) {
    Services s{screen};
    s.screenCaptureAllowed = [&screen] { return RecordingCoordinator::available(screen); };
    s.microphoneAuthorization = [] {
        return microphoneSourceAvailable() ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::restricted;
    };
    s.requestMicrophoneAccess = [](std::function<void(bool)> done) { done(microphoneSourceAvailable()); };
    s.openMicrophonePrivacySettings = [] { return false; };
    s.screens = readScreens;
    s.readWindowFrame = [&screen](quint32 window) { return recordingWindowFrame(screen, window); };
    s.sleepForCountdown = [](std::function<void()> done) { QTimer::singleShot(1000, Qt::PreciseTimer, qApp, done); };
    s.monotonicNow = [] {
        static QElapsedTimer clock;
        if (!clock.isValid()) clock.start();
        return clock.nsecsElapsed() / 1e9;
    };
    s.readAvailableCapacity = [](const QString &folder) -> std::optional<long long> {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) throw posixError(errno);
        return (long long)info.f_bavail * (long long)info.f_frsize;
    };
    s.makeSession = [&screen](const CapturePlan &plan) { return makeScreenRecordingSession(screen, plan); };
    if (screen.offers(platform::ScreenCapability::pixelsThroughPortal)) {
        s.prepareCapture = [](const RecordingTarget &target, std::function<void(std::exception_ptr)> done) {
            preparePortalCapture(target.kind == RecordingTarget::Kind::window, CapturePlan().cursor, std::move(done));
        };
        s.releaseCapture = [] { releasePreparedPortalCapture(); };
    }
    s.chooseMicrophone = [] { return microphoneSource(); };
    s.displayServer = [] { return currentDisplayServer(); };
    s.endedDisplayServer = [](const QString &identity) { return tessaron::endedDisplayServer(identity); };
    s.soundUnavailable = []() -> std::optional<QString> {
        if (const std::optional<LibraryLoadFailure> failure = OnDemand::sound())
            return LocalizedFailure::joined(video(VideoUIKey::recording_soundUnavailable),
                                            L10n::libraryFailure(*failure));
        return std::nullopt;
    };
    s.moveToTrash = [](const QString &path) {
        QString ignored;
        if (!QFile::moveToTrash(path, &ignored)) throw posixError(EIO);
    };
    s.hideWorkspace = [] {};
    return s;
}

bool RecordingCoordinator::available(const platform::ScreenSource &screen) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return true;
    // Elsewhere the desktop portal's screen cast records; what the portal
    // offers stays for the session.
    if (!screen.offers(platform::ScreenCapability::pixelsThroughPortal)) return false;
    static const bool cast = platform::desktopPortalPresent() && screenCastOffered();
    return cast;
}

RecordingCoordinator::RecordingCoordinator(const QString &root, std::function<void()> openWorkspace, Finished finished,
                                           bool presentsControls, Services services, QObject *parent)
    : QObject(parent), store_(root), openWorkspace_(std::move(openWorkspace)), finished_(std::move(finished)),
      presentsControls_(presentsControls), services_(std::move(services)) {
    if (presentsControls_) windows_ = std::make_unique<RecordingControlWindows>(*this);
    reloadProjects();
}

RecordingCoordinator::~RecordingCoordinator() {
    if (preparationTask_) preparationTask_->ended = true;
    windows_.reset();
}

void RecordingCoordinator::publish() {
    emit changed();
}

void RecordingCoordinator::postRecordingChanged() {
    core::NotificationCenter::defaultCenter().post(core::Notifications::recordingChanged());
}

QString RecordingCoordinator::statusText() const {
    if (stopCountdown_ > 0) return video(VideoUIKey::countdown_stopStatus, {QString::number(stopCountdown_)});
    if (busy_ && countdown_ > 0) return video(VideoUIKey::status_countdown, {QString::number(countdown_)});
    if (busy_) return video(VideoUIKey::status_processing);
    if (active_ && active_->phase == RecordingPhase::preparing) return video(VideoUIKey::status_preparing);
    if (isPaused()) return video(VideoUIKey::status_paused);
    return video(VideoUIKey::status_recording);
}

std::optional<QString> RecordingCoordinator::soundUnavailable() const {
    return services_.soundUnavailable ? services_.soundUnavailable() : std::nullopt;
}

void RecordingCoordinator::setMicrophone(bool on) {
    microphone_ = on;
    publish();
}
void RecordingCoordinator::setSystemAudio(bool on) {
    systemAudio_ = on;
    publish();
}
void RecordingCoordinator::setClicks(bool on) {
    clicks_ = on;
    publish();
}
void RecordingCoordinator::setOutputSettings(const RecordingOutputSettings &settings) {
    outputSettings_ = settings;
    syncOutputSettings();
    publish();
}

void RecordingCoordinator::syncOutputSettings() {
    if (active_ && active_->phase == RecordingPhase::preparing && !busy_) active_->output = outputSettings_;
}

std::optional<RecordingScreen> RecordingCoordinator::screenOf(quint32 display) const {
    for (const auto &screen : services_.screens())
        if (screen.id == display) return screen;
    return std::nullopt;
}

// ------------------------------------------------------------------ control

void RecordingCoordinator::startRecording(const RecordingTarget &target, const std::optional<QRectF> &frameHint) {
    if (isRecording()) {
        if (windows_) windows_->showControlsPanel();
        return;
    }
    target_ = target;
    recordingDisplays_.clear();
    for (const auto &screen : services_.screens()) recordingDisplays_[screen.id] = screen.geometry;
    storageMonitor_ = RecordingStorageMonitor();
    stopCountdown_ = 0;
    stopReasons_.clear();
    sessionFactory_ = nullptr;
    captureFrame_.reset();
    dockInstalled_ = false;
    controlsExpanded_ = false;
    switch (target.kind) {
    case RecordingTarget::Kind::region:
        if (const auto screen = screenOf(target.display))
            captureFrame_ = target.rect.translated(screen->frame.topLeft());
        break;
    case RecordingTarget::Kind::display:
        if (const auto screen = screenOf(target.display)) captureFrame_ = screen->frame;
        break;
    case RecordingTarget::Kind::window:
        if (auto frame = services_.readWindowFrame(target.window))
            captureFrame_ = frame;
        else
            captureFrame_ = frameHint;
        break;
    }
    const QString title = video(VideoUIKey::recording_prefix) +
                          QLocale(L10n::languageID()).toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    QString source;
    switch (target.kind) {
    case RecordingTarget::Kind::region:
        source = video(VideoUIKey::source_region);
        break;
    case RecordingTarget::Kind::display:
        source = video(VideoUIKey::shared_settings_permission_screen);
        break;
    case RecordingTarget::Kind::window:
        source = video(VideoUIKey::source_window);
        break;
    }
    RecordingProject project(QUuid::createUuid(), title, source);
    project.output = outputSettings_;
    active_ = project;
    selected_ = project.id;
    message_.clear();
    microphoneIssue_.reset();
    elapsed_ = 0;
    completedDuration_ = 0;
    stopRequested_ = false;
    busy_ = false;
    if (windows_) {
        windows_->showScopeBorder(target);
        windows_->showControlsPanel();
    }
    publish();
    postRecordingChanged();
}

void RecordingCoordinator::beginRecording() {
    if (!target_ || !active_ || active_->phase != RecordingPhase::preparing || busy_ || !outputSettings_.valid())
        return;
    active_->output = outputSettings_;
    analyticsOperation_ = services_.beginAnalytics ? services_.beginAnalytics() : nullptr;
    if (analyticsOperation_) analyticsOperation_->advance(AnalyticsStage::permission);
    busy_ = true;
    microphoneIssue_.reset();
    message_.clear();
    if (windows_) windows_->positionControlsPanel(0, true);
    auto task = std::make_shared<Preparation>();
    task->projectID = active_->id;
    task->target = *target_;
    task->operation = analyticsOperation_;
    preparationTask_ = task;
    // Esc in any of the program's windows ends the start as its Cancel does.
    delete escapeWait_;
    auto *wait = new EscapeEndsWait(
        [self = QPointer<RecordingCoordinator>(this)] {
            if (self && self->preparationTask_) self->stopRecording();
        },
        this);
    escapeWait_ = wait;
    // Where nothing of ours can hold the keyboard, the controls come forward for it.
    if (windows_) wait->passKeysTo(windows_->panel());
    publish();
    QPointer<RecordingCoordinator> self(this);
    QTimer::singleShot(0, this, [self, task] {
        if (self) self->prepareAndStart(task);
    });
}

void RecordingCoordinator::taskCheck(const Preparation &task) const {
    if (task.cancelled || stopRequested_ || !active_ || active_->id != task.projectID) throw CancelledStep();
}

void RecordingCoordinator::prepareAndStart(std::shared_ptr<Preparation> task) {
    preparationStep(task, 1);
}

// One step after another; each resumes after its suspension and checks first.
void RecordingCoordinator::preparationStep(std::shared_ptr<Preparation> task, int step) {
    if (task->ended) return;
    QPointer<RecordingCoordinator> self(this);
    const auto fail = [self, task](std::exception_ptr error) {
        if (self) self->preparationFailed(task, error);
    };
    try {
        switch (step) {
        case 1: {
            if (!services_.screenCaptureAllowed()) {
                if (task->operation)
                    task->operation->finish(AnalyticsResult::failure, AnalyticsError::permissionDenied);
                throw RecordingError::unavailable(video(VideoUIKey::error_permission));
            }
            media::requireLibraries();
            // Without the sound server's library the recording is made without
            // sound, as the panel says beside its disabled sound boxes.
            if ((microphone_ || systemAudio_) && soundUnavailable()) {
                microphone_ = false;
                systemAudio_ = false;
                publish();
            }
            if (!(microphone_ && outputSettings_.format == RecordingOutputFormat::mp4)) return preparationStep(task, 5);
            const auto auth = services_.microphoneAuthorization();
            if (auth == MicrophoneAuthorization::notDetermined) {
                task->waiting = true;
                services_.requestMicrophoneAccess([self, task](bool granted) {
                    if (!self || task->ended) return;
                    task->waiting = false;
                    self->preparationStep(task, granted ? 3 : 4);
                });
                return;
            }
            return preparationStep(task, auth == MicrophoneAuthorization::authorized ? 3 : 4);
        }
        case 3:
            taskCheck(*task);
            return preparationStep(task, 5);
        case 4: {
            taskCheck(*task);
            if (task->operation) task->operation->finish(AnalyticsResult::failure, AnalyticsError::permissionDenied);
            const bool restricted = services_.microphoneAuthorization() == MicrophoneAuthorization::restricted;
            microphoneIssue_ = restricted ? MicrophoneIssue::restricted : MicrophoneIssue::denied;
            // No sound server source on Linux is the nearest to a restricted microphone.
            message_ = video(restricted ? VideoUIKey::microphone_unavailable : VideoUIKey::microphone_denied);
            busy_ = false;
            countdown_ = 0;
            task->ended = true;
            preparationTask_.reset();
            delete escapeWait_;
            if (windows_) windows_->positionControlsPanel(0, true);
            publish();
            postRecordingChanged();
            return;
        }
        case 5: {
            if (task->operation) task->operation->advance(AnalyticsStage::preparing);
            const auto capacity = availableCapacity();
            if (capacity && *capacity < 512000000) throw RecordingError::lowDisk();
            taskCheck(*task);
            // The desktop's question first: a refusal ends the start before any countdown or project.
            if (services_.prepareCapture && !task->capturePrepared) {
                // The desktop's chooser of windows lists every window shown,
                // the controls too: one to record, beside the workspace.
                if (windows_ && task->target.kind == RecordingTarget::Kind::window) windows_->hideControlsPanel();
                task->waiting = true;
                auto release = services_.releaseCapture;
                services_.prepareCapture(task->target, [self, task, fail, release](std::exception_ptr error) {
                    if (!self || task->ended) {
                        if (!error && release) release();
                        return;
                    }
                    task->waiting = false;
                    if (error) return fail(error);
                    task->capturePrepared = true;
                    self->preparationStep(task, 5);
                });
                return;
            }
            if (presentsControls_ && services_.hideWorkspace) services_.hideWorkspace();
            showCountdown(0);
            if (services_.prepareRecordingSession) {
                sessionFactory_ = services_.prepareRecordingSession(task->target);
            } else {
                const CapturePlan plan = planFor(task->target);
                auto make = services_.makeSession;
                sessionFactory_ = [make, plan] { return make(plan); };
            }
            if (task->operation) task->operation->advance(AnalyticsStage::interaction);
            task->countdownIndex = 0;
            return preparationStep(task, 12);
        }
        case 12: {
            taskCheck(*task);
            if (task->countdownIndex < 3) {
                showCountdown(3 - task->countdownIndex);
                ++task->countdownIndex;
                task->waiting = true;
                services_.sleepForCountdown([self, task] {
                    if (!self || task->ended) return;
                    task->waiting = false;
                    self->preparationStep(task, 12);
                });
                return;
            }
            countdown_ = 0;
            // Until the capture gives its first picture (the desktop's portal
            // may take seconds to share the screen) the card says so; it is
            // hidden before the first picture is kept.
            if (windows_) {
                windows_->showCountdown(0, video(VideoUIKey::status_starting), video(VideoUIKey::status_startingDetail),
                                        false, video(VideoUIKey::countdown_cancelStart), captureFrame_, [self] {
                                            if (self) self->stopRecording();
                                        });
            }
            publish();
            std::optional<quint32> display;
            if (task->target.kind != RecordingTarget::Kind::window) display = task->target.display;
            RecordingDisplays now;
            for (const auto &screen : services_.screens()) now[screen.id] = screen.geometry;
            if (displayGeometryChanged(display, recordingDisplays_, now))
                throw RecordingError::unavailable(video(VideoUIKey::stop_display));
            return preparationStep(task, 14);
        }
        case 14: {
            taskCheck(*task);
            beginSegment([self, task, fail](std::exception_ptr error) {
                if (!self || task->ended) return;
                if (error) return fail(error);
                self->preparationStep(task, 15);
            });
            return;
        }
        case 15: {
            if (task->operation) task->operation->advance(AnalyticsStage::recording);
            busy_ = false;
            task->ended = true;
            preparationTask_.reset();
            delete escapeWait_;
            if (stopRequested_) {
                publish();
                stopRecording();
                return;
            }
            installDock();
            startClock();
            publish();
            postRecordingChanged();
            return;
        }
        }
    } catch (...) {
        preparationFailed(task, std::current_exception());
    }
}

void RecordingCoordinator::preparationFailed(std::shared_ptr<Preparation> task, std::exception_ptr error) {
    if (task->ended) return;
    task->ended = true;
    // A screen share the desktop granted for this start ends with it.
    if (services_.releaseCapture) services_.releaseCapture();
    if (preparationTask_ == task) preparationTask_.reset();
    if (!preparationTask_) delete escapeWait_;
    const auto [result, code] = classify(error, AnalyticsError::recordingInterrupted);
    if (task->operation) task->operation->finish(result, code);
    if (!active_ || active_->id != task->projectID) return;
    busy_ = false;
    countdown_ = 0;
    microphoneIssue_.reset();
    if (windows_) windows_->dismissCountdown();
    const bool cancelled = isCancellation(error);
    if (segment_) {
        publish();
        stopRecording(cancelled ? QString() : describe(error));
        return;
    }
    dropUnsavedSelection();
    active_.reset();
    target_.reset();
    sessionFactory_ = nullptr;
    teardownControls();
    message_ = cancelled ? video(VideoUIKey::status_cancelled) : describe(error);
    publish();
    postRecordingChanged();
    if (openWorkspace_) openWorkspace_();
}

CapturePlan RecordingCoordinator::planFor(const RecordingTarget &target) {
    CapturePlan plan;
    plan.clicks = clicks_;
    plan.systemAudio = systemAudio_ && outputSettings_.format == RecordingOutputFormat::mp4;
    plan.microphone = microphone_ && outputSettings_.format == RecordingOutputFormat::mp4;
    if (plan.microphone && services_.chooseMicrophone) {
        const std::optional<QString> source = services_.chooseMicrophone();
        if (!source) throw RecordingError::unavailable(video(VideoUIKey::microphone_unavailable));
        plan.microphoneSource = *source;
    }
    plan.fps = 30;
    QSizeF pixels;
    switch (target.kind) {
    case RecordingTarget::Kind::display: {
        const auto screen = screenOf(target.display);
        if (!screen) throw RecordingError::unavailable(video(VideoUIKey::error_display));
        plan.area = QRectF(screen->frame.topLeft() * screen->scale, screen->frame.size() * screen->scale).toRect();
        plan.screenArea = plan.area;
        pixels = plan.area.size();
        break;
    }
    case RecordingTarget::Kind::window: {
        if (target.window == 0 && windowCastOffered(services_.screen)) {
            // The portal lets the user choose the window when the cast starts;
            // the video takes that stream's size.
            plan.source = CapturePlan::Source::window;
            plan.size = QSize();
            return plan;
        }
        const auto frame = services_.readWindowFrame(target.window);
        if (!frame) throw RecordingError::unavailable(video(VideoUIKey::error_window));
        captureFrame_ = frame;
        plan.source = CapturePlan::Source::window;
        plan.window = target.window;
        pixels = frame->size();
        break;
    }
    case RecordingTarget::Kind::region: {
        const auto screen = screenOf(target.display);
        if (!screen || !QRectF(QPointF(0, 0), screen->frame.size()).contains(target.rect) || target.rect.width() < 16 ||
            target.rect.height() < 16)
            throw RecordingError::unavailable(video(VideoUIKey::error_region));
        const QRectF global = target.rect.translated(screen->frame.topLeft());
        plan.area = QRectF(global.topLeft() * screen->scale, global.size() * screen->scale).toRect();
        plan.screenArea =
            QRectF(screen->frame.topLeft() * screen->scale, screen->frame.size() * screen->scale).toRect();
        pixels = plan.area.size();
        break;
    }
    }
    const auto [w, h] = RecordingStore::canvas(pixels.width(), pixels.height());
    plan.size = QSize(w, h);
    return plan;
}

void RecordingCoordinator::showCountdown(int seconds) {
    countdown_ = seconds;
    publish();
    if (!presentsControls_ || !windows_) return;
    QPointer<RecordingCoordinator> self(this);
    windows_->showCountdown(
        seconds, seconds > 0 ? video(VideoUIKey::countdown_startTitle) : video(VideoUIKey::status_preparing),
        seconds > 0 ? video(VideoUIKey::countdown_startDetail) : video(VideoUIKey::status_processing), false,
        video(VideoUIKey::countdown_cancelStart), captureFrame_, [self] {
            if (self) self->stopRecording();
        });
}

// A prepared recording that never recorded was never listed: the selection
// goes back to the list.
void RecordingCoordinator::dropUnsavedSelection() {
    if (!active_ || selected_ != active_->id) return;
    for (const auto &project : projects_)
        if (project.id == active_->id) return;
    selected_.reset();
    if (!projects_.empty()) selected_ = projects_.front().id;
}

void RecordingCoordinator::togglePause() {
    if (!active_ || busy_ || stopRequested_ || stopCountdown_ != 0) return;
    if (active_->phase != RecordingPhase::recording && active_->phase != RecordingPhase::paused) return;
    busy_ = true;
    publish();
    pauseOrResume(*active_);
}

void RecordingCoordinator::stopRecording(const QString &reason) {
    if (!active_) return;
    if (stopCountdown_ > 0 && reason.isEmpty()) addStopReason(video(VideoUIKey::stop_lowDisk));
    addStopReason(reason);
    stopRequested_ = true;
    stopCountdown_ = 0;
    countdown_ = 0;
    if (windows_) windows_->dismissCountdown();
    if (active_->phase == RecordingPhase::preparing && preparationTask_) {
        auto task = preparationTask_;
        task->cancelled = true;
        // A pending step ends at once, the desktop's question too: its answer,
        // when it comes, finds the start ended and lets the share go.
        if (task->waiting) {
            QPointer<RecordingCoordinator> self(this);
            QTimer::singleShot(0, this, [self, task] {
                if (self) self->preparationFailed(task, std::make_exception_ptr(CancelledStep()));
            });
        }
    }
    if (busy_) {
        publish();
        return;
    }
    if (active_->segments.isEmpty()) {
        if (analyticsOperation_) analyticsOperation_->finish(AnalyticsResult::cancelled, AnalyticsError::none);
        analyticsOperation_.reset();
        dropUnsavedSelection();
        active_.reset();
        microphoneIssue_.reset();
        teardownControls();
        target_.reset();
        sessionFactory_ = nullptr;
        publish();
        postRecordingChanged();
        return;
    }
    busy_ = true;
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    if (analyticsOperation_) analyticsOperation_->advance(AnalyticsStage::finalizing);
    publish();
    auto op = analyticsOperation_;
    QPointer<RecordingCoordinator> self(this);
    QTimer::singleShot(0, this, [self, op] {
        if (self) self->finishRecording(op);
    });
}

void RecordingCoordinator::toggleRecording() {
    if (isRecording()) {
        stopRecording();
        return;
    }
    if (services_.hideWorkspace) services_.hideWorkspace();
    if (chooseTarget) chooseTarget();
}

void RecordingCoordinator::handleDisplayChange() {
    if (!target_ || !active_) return;
    RecordingDisplays now;
    for (const auto &screen : services_.screens()) now[screen.id] = screen.geometry;
    if (active_->phase == RecordingPhase::preparing && !sessionFactory_) {
        recordingDisplays_ = now;
        return;
    }
    std::optional<quint32> display;
    if (target_->kind != RecordingTarget::Kind::window) display = target_->display;
    if (displayGeometryChanged(display, recordingDisplays_, now)) stopRecording(video(VideoUIKey::stop_display));
}

void RecordingCoordinator::continueWithoutMicrophone() {
    if (!microphoneIssue_ || !active_ || active_->phase != RecordingPhase::preparing || busy_) return;
    microphone_ = false;
    publish();
    beginRecording();
}

void RecordingCoordinator::openMicrophoneSettings() {
    if (microphoneIssue_ != MicrophoneIssue::denied || busy_) return;
    if (!services_.openMicrophonePrivacySettings()) {
        message_ = video(VideoUIKey::microphone_settingsFailed);
        publish();
    }
}

// ------------------------------------------------------------------ segments

std::optional<long long> RecordingCoordinator::availableCapacity() const {
    QString folder = store_.root();
    if (!QFileInfo::exists(folder)) folder = QDir::homePath();
    return services_.readAvailableCapacity(folder);
}

void RecordingCoordinator::beginSegment(std::function<void(std::exception_ptr)> done) {
    try {
        if (!active_ || !sessionFactory_) throw RecordingError::invalidFile();
        const auto capacity = availableCapacity();
        if (capacity && *capacity < 128000000) throw RecordingError::lowDisk();
        const QString name = core::uuidString(QUuid::createUuid()) + QStringLiteral(".mp4");
        RecordingProject project = *active_;
        project.segments << name;
        project.phase = RecordingPhase::recording;
        saveProject(project);
        noteDisplayServer(project.id);
        active_ = project;
        publish();
        segment_ = sessionFactory_();
        QPointer<RecordingCoordinator> self(this);
        segment_->unexpectedStop = [self](const QString &reason) {
            if (self) self->handleUnexpectedStop(reason);
        };
        if (windows_)
            segment_->clearOwnWindows = [self]() -> std::vector<QRect> {
                if (!self || !self->windows_) return {};
                return self->windows_->clearRecordedArea();
            };
        const QString path = store_.media(project.id, name);
        segment_->start(path, std::move(done));
    } catch (...) {
        done(std::current_exception());
    }
}

void RecordingCoordinator::pauseOrResume(RecordingProject project) {
    QPointer<RecordingCoordinator> self(this);
    const auto stopWith = [self](std::exception_ptr error) {
        if (!self) return;
        self->busy_ = false;
        self->publish();
        self->stopRecording(describe(error));
    };
    if (project.phase == RecordingPhase::recording) {
        const auto afterStop = [self, stopWith](std::exception_ptr error) {
            if (!self) return;
            if (error) return stopWith(error);
            self->segment_.reset();
            if (!self->active_) {
                self->busy_ = false;
                self->publish();
                return;
            }
            const RecordingProject current = *self->active_;
            const RecordingStore store = self->store_;
            runAsync<double>(
                self,
                [current, store] {
                    return buildRecordingComposition(current, store, false, false).composition.duration();
                },
                [self, stopWith](std::optional<double> duration, std::exception_ptr error) {
                    if (!self) return;
                    if (error) return stopWith(error);
                    if (!self->active_) return;
                    RecordingProject paused = *self->active_;
                    paused.duration = *duration;
                    paused.phase = RecordingPhase::paused;
                    self->completedDuration_ = *duration;
                    self->elapsed_ = *duration;
                    try {
                        self->saveProject(paused);
                    } catch (...) {
                        return stopWith(std::current_exception());
                    }
                    self->active_ = paused;
                    self->busy_ = false;
                    self->publish();
                    self->postRecordingChanged();
                    if (self->stopRequested_) self->stopRecording();
                });
        };
        if (segment_)
            segment_->stop(afterStop);
        else
            afterStop(nullptr);
        return;
    }
    beginSegment([self, stopWith](std::exception_ptr error) {
        if (!self) return;
        if (error) return stopWith(error);
        self->busy_ = false;
        self->publish();
        self->postRecordingChanged();
        if (self->stopRequested_) self->stopRecording();
    });
}

// ------------------------------------------------------------------ finishing

void RecordingCoordinator::addStopReason(const QString &reason) {
    const QString trimmed = reason.trimmed();
    if (trimmed.isEmpty()) return;
    // A reason already told is not told again, also where it ended a
    // sentence that led into it ("The recording was interrupted: " and the
    // failure that the stop reports once more); a word or two that merely
    // end another reason are a reason of their own.
    const auto told = [&trimmed](const QString &entry) {
        if (entry == trimmed) return true;
        if (!entry.endsWith(trimmed)) return false;
        const QString lead = entry.left(entry.size() - trimmed.size()).trimmed();
        if (lead.isEmpty()) return true;
        const QChar last = lead.back();
        return last == QLatin1Char(':') || last == QLatin1Char('.') || last == QLatin1Char('!') ||
               last == QLatin1Char('?') || last == QChar(0xFF1A) || last == QChar(0x3002) || last == QChar(0xFF01) ||
               last == QChar(0xFF1F);
    };
    if (std::none_of(stopReasons_.begin(), stopReasons_.end(), told)) stopReasons_ << trimmed;
    message_ = stopReasons_.join(QLatin1Char('\n'));
    publish();
}

void RecordingCoordinator::addStopReason(const QString &lead, const QString &cause) {
    const QString told = cause.trimmed();
    const bool again = !told.isEmpty() && std::any_of(stopReasons_.begin(), stopReasons_.end(),
                                                      [&](const QString &entry) { return entry.endsWith(told); });
    if (!again) return addStopReason(lead + cause);
    // "The details could not be saved: " becomes a sentence of its own.
    QString sentence = lead.trimmed();
    if (sentence.endsWith(QLatin1Char(':')))
        sentence.back() = QLatin1Char('.');
    else if (sentence.endsWith(QChar(0xFF1A)))
        sentence.back() = QChar(0x3002);
    addStopReason(sentence);
}

void RecordingCoordinator::handleUnexpectedStop(const QString &reason) {
    if (analyticsOperation_)
        analyticsOperation_->finish(AnalyticsResult::failure, AnalyticsError::recordingInterrupted);
    stopRecording(video(VideoUIKey::error_interrupted) + reason);
}

void RecordingCoordinator::finishRecording(std::shared_ptr<AnalyticsOperation> op) {
    QPointer<RecordingCoordinator> self(this);
    const auto compose = [self, op] {
        if (!self) return;
        self->segment_.reset();
        if (!self->active_) return self->finishCleanUp(std::nullopt, op);
        const RecordingProject project = *self->active_;
        const RecordingStore store = self->store_;
        runAsync<CompositionBuild>(
            self, [project, store] { return buildRecordingComposition(project, store, false, false); },
            [self, op, project](std::optional<CompositionBuild> build, std::exception_ptr error) {
                if (!self) return;
                const auto failed = [&](std::exception_ptr e) {
                    const auto [result, code] = classify(e, AnalyticsError::finalizeFailed);
                    if (op) op->finish(result, code);
                    self->addStopReason(describe(e));
                    RecordingProject interrupted = project;
                    interrupted.phase = RecordingPhase::interrupted;
                    interrupted.message = self->message_;
                    try {
                        self->saveProject(interrupted);
                    } catch (...) {
                        self->addStopReason(video(VideoUIKey::error_saveMetadata), describe(std::current_exception()));
                        // Listed as it is, as the next start finds it (its files are
                        // there): interrupted, to recover once the disk has room.
                        interrupted.message = self->message_;
                        self->listProject(interrupted);
                    }
                    self->finishCleanUp(std::nullopt, op);
                };
                if (error) return failed(error);
                RecordingProject done = project;
                done.segments = build->usedSegments;
                done.duration = build->composition.duration();
                done.phase = RecordingPhase::ready;
                if (done.output) {
                    if (const auto limit = done.output->captureLimit(); limit && done.duration > *limit)
                        done.edit.end = double(*limit);
                }
                if (!build->skippedSegments.isEmpty()) {
                    if (op) op->finish(AnalyticsResult::failure, AnalyticsError::partialOutput);
                    self->addStopReason(L10n::count(VideoUIKey::recovery_partial, int(build->skippedSegments.size())));
                }
                done.message = self->message_;
                if (op) op->advance(AnalyticsStage::writing);
                try {
                    self->saveProject(done);
                } catch (...) {
                    return failed(std::current_exception());
                }
                if (op) op->finish(AnalyticsResult::success, AnalyticsError::none);
                const RecordingStore store = self->store_;
                runAsync<bool>(
                    self,
                    [done, store] {
                        try {
                            writeRecordingPoster(done, store);
                        } catch (...) {
                            // The poster is a convenience: the recording stands without it.
                        }
                        return true;
                    },
                    [self, done, op](std::optional<bool>, std::exception_ptr) {
                        if (self) self->finishCleanUp(done, op);
                    });
            });
    };
    if (segment_) {
        segment_->stop([self, op, compose](std::exception_ptr error) {
            if (!self) return;
            if (error) {
                const auto [result, code] = classify(error, AnalyticsError::finalizeFailed);
                if (op) op->finish(result, code);
                self->addStopReason(describe(error));
            }
            compose();
        });
    } else {
        compose();
    }
}

void RecordingCoordinator::finishCleanUp(std::optional<RecordingProject> finishedProject,
                                         std::shared_ptr<AnalyticsOperation> op) {
    active_.reset();
    busy_ = false;
    countdown_ = 0;
    target_.reset();
    sessionFactory_ = nullptr;
    teardownControls();
    publish();
    postRecordingChanged();
    if (finishedProject && finished_)
        finished_(*finishedProject, store_);
    else if (openWorkspace_)
        openWorkspace_();
    analyticsOperation_.reset();
    if (op) op->finish(AnalyticsResult::failure, AnalyticsError::finalizeFailed);
}

void RecordingCoordinator::teardownControls() {
    dockInstalled_ = false;
    controlsExpanded_ = false;
    stopCountdown_ = 0;
    storageMonitor_ = RecordingStorageMonitor();
    if (windows_) windows_->teardown();
}

void RecordingCoordinator::recoverProject(const RecordingProject &project) {
    if (active_ || recovering_.contains(project.id)) return;
    recovering_.insert(project.id);
    publish();
    QPointer<RecordingCoordinator> self(this);
    const RecordingStore store = store_;
    runAsync<CompositionBuild>(
        this, [project, store] { return buildRecordingComposition(project, store, false, false); },
        [self, project](std::optional<CompositionBuild> build, std::exception_ptr error) {
            if (!self) return;
            const auto end = [&] {
                self->recovering_.remove(project.id);
                self->publish();
            };
            if (error) {
                self->message_ = describe(error);
                return end();
            }
            RecordingProject recovered = project;
            recovered.phase = RecordingPhase::ready;
            recovered.duration = build->composition.duration();
            recovered.edit = RecordingEdit();
            recovered.segments = build->usedSegments;
            recovered.message = build->skippedSegments.isEmpty()
                                    ? video(VideoUIKey::recovery_done)
                                    : L10n::count(VideoUIKey::recovery_partial, int(build->skippedSegments.size()));
            try {
                self->saveProject(recovered);
            } catch (...) {
                self->message_ = describe(std::current_exception());
                return end();
            }
            const RecordingStore store = self->store_;
            runAsync<bool>(
                self,
                [recovered, store] {
                    try {
                        writeRecordingPoster(recovered, store);
                    } catch (...) {
                        // The poster is a convenience: the recording stands without it.
                    }
                    return true;
                },
                [self, id = project.id](std::optional<bool>, std::exception_ptr) {
                    if (!self) return;
                    self->recovering_.remove(id);
                    self->publish();
                });
        });
}

// ------------------------------------------------------------------ clock and dock

void RecordingCoordinator::startClock() {
    if (timer_) timer_->deleteLater();
    timerTicks_ = 0;
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] {
        ++timerTicks_;
        clockTick(timerTicks_ % 10 == 0);
    });
    timer_->start();
}

void RecordingCoordinator::clockTick(bool fullSecond) {
    if (!active_) return;
    if ((active_->phase != RecordingPhase::recording && active_->phase != RecordingPhase::paused) || stopRequested_)
        return;
    double c = segment_ ? segment_->recordedDuration() : 0;
    if (!std::isfinite(c) || c < 0) c = 0;
    elapsed_ = completedDuration_ + c;
    publish();
    if (active_->phase == RecordingPhase::recording && active_->output) {
        if (const auto limit = active_->output->captureLimit(); limit && elapsed_ >= *limit) {
            stopRecording();
            return;
        }
    }
    if (!fullSecond) return;
    std::optional<long long> capacity;
    try {
        capacity = availableCapacity();
    } catch (...) {
        stopRecording(video(VideoUIKey::stop_diskCheckFailed) + QLatin1Char('\n') + describe(std::current_exception()));
        return;
    }
    const auto decision = storageMonitor_.check(capacity, services_.monotonicNow());
    using K = RecordingStorageMonitor::Decision::Kind;
    if (decision.kind == K::stop) {
        stopRecording(video(VideoUIKey::stop_lowDisk));
    } else if (decision.kind == K::clear) {
        if (stopCountdown_ >= 1) {
            stopCountdown_ = 0;
            if (windows_) windows_->dismissCountdown();
            publish();
            postRecordingChanged();
        }
    } else if (decision.seconds != stopCountdown_) {
        stopCountdown_ = decision.seconds;
        showStopCountdown(decision.seconds);
        setControlsExpanded(true);
        publish();
        postRecordingChanged();
    }
}

void RecordingCoordinator::showStopCountdown(int seconds) {
    if (!presentsControls_ || !windows_ || !windows_->hasCountdown()) return;
    QPointer<RecordingCoordinator> self(this);
    windows_->showCountdown(std::max(0, seconds), video(VideoUIKey::countdown_stopTitle),
                            video(VideoUIKey::countdown_stopDetail), true, video(VideoUIKey::countdown_saveNow),
                            captureFrame_, [self] {
                                if (self) self->stopRecording();
                            });
}

void RecordingCoordinator::installDock() {
    if (!windows_ || !windows_->hasPanel()) return;
    dockInstalled_ = true;
    controlsExpanded_ = false;
    windows_->installDock();
    publish();
}

void RecordingCoordinator::setControlsExpanded(bool expanded) {
    if (!dockInstalled_ || !windows_ || !windows_->hasPanel() || controlsExpanded_ == expanded) return;
    controlsExpanded_ = expanded;
    windows_->resizeDock(expanded);
    publish();
}

void RecordingCoordinator::hoverControls(bool entered) {
    if (windows_) windows_->hover(entered);
}

// ------------------------------------------------------------------ projects

void RecordingCoordinator::reloadProjects() {
    RecordingScan scan;
    try {
        scan = store_.scan();
    } catch (...) {
        message_ = video(VideoUIKey::error_loadList) + describe(std::current_exception());
        publish();
        return;
    }
    if (scan.unreadable > 0) message_ = L10n::count(VideoUIKey::error_unreadableCount, scan.unreadable);
    const QString interrupted = video(VideoUIKey::recovery_interrupted);
    for (auto &project : scan.projects) {
        if (project.phase == RecordingPhase::ready || (active_ && project.id == active_->id)) continue;
        project.phase = RecordingPhase::interrupted;
        // What the recorder said when it stopped is kept though the disk did
        // not take it (a full disk): the listing had it, the file may not.
        const auto listed = std::find_if(projects_.begin(), projects_.end(), [&](const RecordingProject &p) {
            return p.id == project.id && p.phase == RecordingPhase::interrupted;
        });
        if (listed != projects_.end() && listed->message.contains(project.message)) project.message = listed->message;
        if (!project.message.contains(interrupted)) {
            QStringList parts;
            if (!project.message.isEmpty()) parts << project.message;
            parts << interrupted;
            project.message = parts.join(QLatin1Char('\n'));
        }
        // A display server that ended under a running recording ended this program too: it is named.
        if (const auto cause = endedDisplayServerOf(project.id); cause && !project.message.contains(*cause))
            project.message += QLatin1Char('\n') + *cause;
    }
    projects_ = std::move(scan.projects);
    if (!selected_ && !projects_.empty()) selected_ = projects_.front().id;
    publish();
}

namespace {
QString displayServerNotePath(const RecordingStore &store, const QUuid &id) {
    return store.folder(id) + QStringLiteral("/display-server");
}
} // namespace

void RecordingCoordinator::noteDisplayServer(const QUuid &id) {
    const auto server = services_.displayServer ? services_.displayServer() : std::nullopt;
    if (!server) return;
    try {
        core::writeFileAtomically(displayServerNotePath(store_, id), server->toUtf8());
    } catch (const std::exception &) {
        // Only the cause of a later interruption would go unnamed.
        return;
    }
}

std::optional<QString> RecordingCoordinator::endedDisplayServerOf(const QUuid &id) const {
    if (!services_.endedDisplayServer) return std::nullopt;
    QFile note(displayServerNotePath(store_, id));
    if (!note.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto name = services_.endedDisplayServer(QString::fromUtf8(note.read(4096)));
    if (!name) return std::nullopt;
    return video(VideoUIKey::recovery_displayEnded, {*name});
}

void RecordingCoordinator::saveProject(const RecordingProject &project) {
    store_.save(project);
    listProject(project);
}

void RecordingCoordinator::listProject(const RecordingProject &project) {
    auto it = std::find_if(projects_.begin(), projects_.end(), [&](const auto &p) { return p.id == project.id; });
    if (it != projects_.end())
        *it = project;
    else
        projects_.insert(projects_.begin(), project);
    publish();
}

void RecordingCoordinator::deleteProject(const RecordingProject &project, std::function<void(const QString &)> move) {
    const bool listed =
        std::any_of(projects_.begin(), projects_.end(), [&](const auto &p) { return p.id == project.id; });
    if (!isProjectAvailable(project.id) || !listed)
        throw RecordingError::unavailable(video(VideoUIKey::error_busyDelete));
    store_.trash(project.id, move ? move : services_.moveToTrash);
    projects_.erase(
        std::remove_if(projects_.begin(), projects_.end(), [&](const auto &p) { return p.id == project.id; }),
        projects_.end());
    if (selected_ == project.id) {
        if (projects_.empty())
            selected_.reset();
        else
            selected_ = projects_.front().id;
    }
    message_ = video(VideoUIKey::deleted);
    publish();
}

void RecordingCoordinator::select(const std::optional<QUuid> &id) {
    if (selected_ == id) return;
    selected_ = id;
    publish();
}

void RecordingCoordinator::exportAgain(const ExportAgain &request) {
    exportAgain_ = request;
    if (selected_ == request.project) {
        publish();
        return;
    }
    select(request.project);
}

std::optional<RecordingCoordinator::ExportAgain> RecordingCoordinator::takeExportAgain(const QUuid &project) {
    if (!exportAgain_ || exportAgain_->project != project) return std::nullopt;
    return std::exchange(exportAgain_, std::nullopt);
}

void RecordingCoordinator::reportMessage(const QString &message) {
    message_ = message;
    publish();
}

bool RecordingCoordinator::isProjectAvailable(const QUuid &id) const {
    if (active_ && active_->id == id) return false;
    if (recovering_.contains(id)) return false;
    return videoExportCount(id) < 1;
}

} // namespace tessaron
