// The recorder's state machine with its system services replaced: start,
// countdown, pause and resume into segments, stop reasons, low disk, the
// capture limit, display changes, the microphone, recovery and deletion.
// Segments are real files written by the segment encoder.
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "localization/generated/video_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "recording/project/recording_error.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_control_windows.h"
#include "recording/tests/test_clips.h"
#include "recording/window/recording_target_chooser.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QTimer>

#include "platform/screen_source.h"
#include "tests/support/test_screen.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

using tessaron::testing::testScreen;

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

// A segment that writes a short real clip when it stops.
class FakeSession : public RecordingSession {
  public:
    struct Script {
        double seconds = 0.5;
        bool usable = true;
        std::exception_ptr startError;
        std::exception_ptr stopError;
        int started = 0;
        int stopped = 0;
        double recorded = 0;
        FakeSession *live = nullptr;
    };
    explicit FakeSession(std::shared_ptr<Script> script) : script_(std::move(script)) { script_->live = this; }
    ~FakeSession() override {
        if (script_->live == this) script_->live = nullptr;
    }
    void start(const QString &path, Done done) override {
        path_ = path;
        auto script = script_;
        QTimer::singleShot(0, [script, done] {
            ++script->started;
            done(script->startError);
        });
    }
    void stop(Done done) override {
        if (script_->usable)
            tessaron::testing::makeClip(path_, script_->seconds, 1, QSize(64, 48));
        else
            QFile(path_).open(QIODevice::WriteOnly);
        auto script = script_;
        QTimer::singleShot(0, [script, done] {
            ++script->stopped;
            done(script->stopError);
        });
    }
    double recordedDuration() const override { return script_->recorded; }
    void endByItself(const QString &reason) { unexpectedStop(reason); }

  private:
    std::shared_ptr<Script> script_;
    QString path_;
};

const quint32 displayID = 7;

struct Harness {
    QTemporaryDir dir;
    std::shared_ptr<FakeSession::Script> script = std::make_shared<FakeSession::Script>();
    std::optional<long long> capacity = 10'000'000'000LL;
    bool capacityFails = false;
    double now = 0;
    RecordingDisplayGeometry geometry{QRectF(0, 0, 1280, 800), 1280, 800, 0};
    std::vector<std::function<void()>> pendingSleeps;
    bool manualCountdown = false;
    RecordingCoordinator::MicrophoneAuthorization microphone =
        RecordingCoordinator::MicrophoneAuthorization::authorized;
    int workspaceOpened = 0;
    // The desktop's question before sharing the screen: its answer (null a
    // yes), given a moment later; how often it was asked, and let go.
    std::exception_ptr desktopAnswer;
    // A desktop that answers only when the test says (its chooser left open).
    bool desktopSilent = false;
    std::function<void(std::exception_ptr)> lateAnswer;
    int desktopAsked = 0;
    int desktopReleased = 0;
    int countdownSteps = 0;
    std::vector<RecordingProject> finished;
    QStringList moved;
    std::unique_ptr<RecordingCoordinator> recorder;
    // The display server the recorder runs on, and whether it has ended since.
    std::optional<QString> displayServer = QStringLiteral("4242 98765 sway");
    bool displayServerEnded = false;
    std::optional<QString> soundFailure;

    // `controls`: the recorder shows its own windows, as the application's does.
    explicit Harness(bool controls = false) : controls(controls) { make(); }
    bool controls;

    // A recorder on the harness's folder (again, as the next start makes one).
    void make() {
        RecordingCoordinator::Services s{testScreen()};
        s.screenCaptureAllowed = [] { return true; };
        s.microphoneAuthorization = [this] { return microphone; };
        s.requestMicrophoneAccess = [](std::function<void(bool)> done) { done(false); };
        s.openMicrophonePrivacySettings = [] { return false; };
        s.screens = [this] {
            RecordingScreen screen;
            screen.id = displayID;
            screen.frame = geometry.frame;
            screen.visibleFrame = geometry.frame;
            screen.geometry = geometry;
            return std::vector<RecordingScreen>{screen};
        };
        s.readWindowFrame = [](quint32) -> std::optional<QRectF> { return QRectF(10, 10, 300, 200); };
        s.prepareCapture = [this](const RecordingTarget &, std::function<void(std::exception_ptr)> done) {
            ++desktopAsked;
            if (desktopSilent) {
                lateAnswer = done;
                return;
            }
            QTimer::singleShot(0, [answer = desktopAnswer, done] { done(answer); });
        };
        s.releaseCapture = [this] { ++desktopReleased; };
        s.sleepForCountdown = [this](std::function<void()> done) {
            ++countdownSteps;
            if (manualCountdown)
                pendingSleeps.push_back(done);
            else
                QTimer::singleShot(0, done);
        };
        s.monotonicNow = [this] { return now; };
        s.readAvailableCapacity = [this](const QString &) {
            if (capacityFails) throw RecordingError::invalidFile();
            return capacity;
        };
        s.prepareRecordingSession = [this](const RecordingTarget &) -> RecordingSessionFactory {
            auto script = this->script;
            return [script] { return std::make_unique<FakeSession>(script); };
        };
        s.moveToTrash = [this](const QString &path) { moved << path; };
        s.displayServer = [this] { return displayServer; };
        s.endedDisplayServer = [this](const QString &identity) -> std::optional<QString> {
            if (!displayServerEnded || identity != displayServer) return std::nullopt;
            return QStringLiteral("sway");
        };
        s.soundUnavailable = [this] { return soundFailure; };
        recorder = std::make_unique<RecordingCoordinator>(
            dir.path() + "/Recordings", [this] { ++workspaceOpened; },
            [this](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, controls, s);
    }

    void prepare(RecordingOutputSettings settings = {RecordingOutputFormat::mp4, 80, std::nullopt}) {
        recorder->setOutputSettings(settings);
        recorder->startRecording(RecordingTarget::region(displayID, QRectF(100, 100, 400, 300)));
    }
    bool waitFor(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 60000); }
    bool recording() const {
        return recorder->active() && recorder->active()->phase == RecordingPhase::recording && !recorder->busy();
    }
    void startAndWait() {
        prepare();
        recorder->beginRecording();
        ASSERT_TRUE(waitFor([this] { return recording(); }));
    }
    bool idle() const { return !recorder->isRecording() && !recorder->busy(); }
};

} // namespace

TEST(RecordingCoordinator, RecordsPausesResumesAndFinishesIntoOneProject) {
    Harness h;
    int changes = 0;
    const auto token = core::NotificationCenter::defaultCenter().addObserver(
        core::Notifications::recordingChanged(), [&](const QString &, const QVariantMap &) { ++changes; });

    h.prepare();
    EXPECT_TRUE(h.recorder->isRecording()); // a prepared recording counts
    EXPECT_EQ(h.recorder->statusText(), video(VideoUIKey::status_preparing));
    EXPECT_EQ(h.recorder->captureFrame(), QRectF(100, 100, 400, 300));
    EXPECT_EQ(h.recorder->active()->source, video(VideoUIKey::source_region));
    EXPECT_TRUE(h.recorder->active()->title.startsWith(video(VideoUIKey::recording_prefix)));
    EXPECT_FALSE(QFileInfo::exists(h.recorder->store().folder(h.recorder->active()->id))); // not saved yet
    EXPECT_EQ(changes, 1);

    // A second start only raises the controls.
    const QUuid id = h.recorder->active()->id;
    h.recorder->startRecording(RecordingTarget::wholeDisplay(displayID));
    EXPECT_EQ(h.recorder->active()->id, id);

    h.recorder->beginRecording();
    EXPECT_TRUE(h.recorder->busy());
    ASSERT_TRUE(h.waitFor([&] { return h.recording(); }));
    EXPECT_EQ(h.recorder->active()->segments.size(), 1);
    EXPECT_EQ(h.script->started, 1);
    EXPECT_EQ(h.recorder->store().scan().projects.front().phase, RecordingPhase::recording);

    h.recorder->togglePause();
    ASSERT_TRUE(h.waitFor([&] { return h.recorder->isPaused() && !h.recorder->busy(); }));
    EXPECT_NEAR(h.recorder->elapsed(), 0.5, 0.05);
    EXPECT_EQ(h.recorder->statusText(), video(VideoUIKey::status_paused));
    h.recorder->clockTick(false); // the clock shows the finished segments while paused
    EXPECT_NEAR(h.recorder->elapsed(), 0.5, 0.05);

    h.recorder->togglePause();
    ASSERT_TRUE(h.waitFor([&] { return h.recording(); }));
    EXPECT_EQ(h.recorder->active()->segments.size(), 2);
    h.script->recorded = 0.25;
    h.recorder->clockTick(false);
    EXPECT_NEAR(h.recorder->elapsed(), 0.75, 0.05);

    h.recorder->stopRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    ASSERT_EQ(h.finished.size(), 1u);
    const RecordingProject &done = h.finished.front();
    EXPECT_EQ(done.phase, RecordingPhase::ready);
    EXPECT_EQ(done.segments.size(), 2);
    EXPECT_NEAR(done.duration, 1.0, 0.05);
    EXPECT_EQ(h.workspaceOpened, 0);
    const auto scan = h.recorder->store().scan();
    ASSERT_EQ(scan.projects.size(), 1u);
    EXPECT_EQ(scan.projects.front(), done);
    EXPECT_TRUE(h.waitFor([&] { return QFileInfo::exists(h.recorder->store().folder(done.id) + "/poster.png"); }));
    EXPECT_GE(changes, 5);
    core::NotificationCenter::defaultCenter().removeObserver(token);
}

// Esc while the desktop's chooser is open ends the start at once, from
// whichever window of the program has the keyboard, as Cancel does: no
// countdown, no project; the share the desktop grants later is let go.
TEST(RecordingCoordinator, EscDuringTheDesktopsQuestionEndsTheStartAtOnce) {
    Harness h;
    h.desktopSilent = true;
    h.prepare();
    h.recorder->beginRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.desktopAsked == 1; }));
    QWidget window;
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); })) << "Esc did not end the wait";
    EXPECT_EQ(h.countdownSteps, 0);
    EXPECT_EQ(h.script->started, 0);
    EXPECT_TRUE(h.recorder->store().scan().projects.empty()) << "an empty project was kept";
    ASSERT_TRUE(h.lateAnswer);
    h.lateAnswer(nullptr);
    EXPECT_GE(h.desktopReleased, 1);
    EXPECT_EQ(h.script->started, 0);
}

// While the desktop's chooser is open, the controls are off the screen
// where it lists windows to record (a window recording): they would be one
// of the choices, beside the workspace. A chooser of screens shows them.
TEST(RecordingCoordinator, TheControlsAreNoWindowToChooseInTheDesktopsChooser) {
    const struct {
        const char *name;
        RecordingTarget target;
        bool shown;
    } cases[] = {
        {"a window chosen there", RecordingTarget::ofWindow(0), false},
        {"the whole screen", RecordingTarget::wholeDisplay(displayID), true},
        {"a region", RecordingTarget::region(displayID, QRectF(100, 100, 400, 300)), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(true);
        h.desktopSilent = true;
        h.recorder->startRecording(c.target);
        ASSERT_TRUE(h.recorder->windows() && h.recorder->windows()->panel());
        h.recorder->beginRecording();
        ASSERT_TRUE(h.waitFor([&] { return h.desktopAsked == 1; }));
        EXPECT_EQ(h.recorder->windows()->panel()->isVisible(), c.shown);
        ASSERT_TRUE(h.lateAnswer);
        h.recorder->stopRecording();
        h.lateAnswer(nullptr);
        ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    }
}

// The desktop asks before it shares the screen: a refusal ends the start
// there, with its sentence, before any countdown and without a project; a
// yes comes before the countdown and the recording goes on.
TEST(RecordingCoordinator, TheDesktopsAnswerComesBeforeTheCountdown) {
    const QString refusal = video(VideoUIKey::error_portalRefused);
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "allowed");
        Harness h;
        if (refused) h.desktopAnswer = std::make_exception_ptr(RecordingError::unavailable(refusal));
        h.prepare();
        h.recorder->beginRecording();
        if (refused) {
            ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
            EXPECT_EQ(h.recorder->message(), refusal);
            EXPECT_EQ(h.countdownSteps, 0);
            EXPECT_EQ(h.recorder->countdown(), 0);
            EXPECT_EQ(h.script->started, 0);
            EXPECT_FALSE(h.recorder->active().has_value());
            EXPECT_TRUE(h.recorder->store().scan().projects.empty()) << "an empty project was kept";
        } else {
            ASSERT_TRUE(h.waitFor([&] { return h.recording(); }));
            EXPECT_GT(h.countdownSteps, 0);
            EXPECT_EQ(h.script->started, 1);
        }
        EXPECT_EQ(h.desktopAsked, 1);
    }
}

TEST(RecordingCoordinator, StoppingBeforeAndDuringTheStart) {
    Harness h;
    // Prepared and never started: nothing remains.
    h.prepare();
    h.recorder->stopRecording();
    EXPECT_FALSE(h.recorder->isRecording());
    EXPECT_TRUE(h.recorder->store().scan().projects.empty());

    // Cancelled while the countdown shows 2.
    h.manualCountdown = true;
    h.prepare();
    h.recorder->beginRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.pendingSleeps.size() == 1; }));
    EXPECT_EQ(h.recorder->countdown(), 3);
    EXPECT_EQ(h.recorder->statusText(), video(VideoUIKey::status_countdown, {"3"}));
    h.pendingSleeps.front()();
    ASSERT_TRUE(h.waitFor([&] { return h.pendingSleeps.size() == 2; }));
    EXPECT_EQ(h.recorder->countdown(), 2);
    h.recorder->stopRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    EXPECT_EQ(h.recorder->message(), video(VideoUIKey::status_cancelled));
    EXPECT_EQ(h.workspaceOpened, 1);
    EXPECT_EQ(h.script->started, 0);
    h.pendingSleeps.back()(); // a late step does nothing
    EXPECT_FALSE(h.recorder->isRecording());
}

// A prepared recording is selected though not listed; once it is discarded
// (stopped before it started, or cancelled in the countdown) the selection
// goes back to the list instead of naming nothing.
TEST(RecordingCoordinator, ADiscardedRecordingGivesTheSelectionBack) {
    Harness h;
    h.startAndWait();
    h.recorder->stopRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    ASSERT_EQ(h.recorder->projects().size(), 1u);
    const QUuid kept = h.recorder->projects().front().id;

    h.prepare();
    ASSERT_TRUE(h.recorder->active());
    EXPECT_EQ(h.recorder->selected(), h.recorder->active()->id);
    h.recorder->stopRecording();
    EXPECT_EQ(h.recorder->selected(), kept);

    h.manualCountdown = true;
    h.prepare();
    h.recorder->beginRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.pendingSleeps.size() == 1; }));
    h.recorder->stopRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    EXPECT_EQ(h.recorder->selected(), kept);
}

// The capture overlay's record button hands over the selection it closed on.
TEST(RecordingCoordinator, AnOverlaySelectionBecomesARegionOrTheWindowTakenOnItsOwn) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint origin = screen->geometry().topLeft();
    const QRect area(origin + QPoint(40, 30), QSize(200, 120));
    const auto region = recordingSelection(testScreen(), screen, area, 77, false);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->target.kind, RecordingTarget::Kind::region);
    EXPECT_EQ(region->target.display, recordingDisplayID(screen));
    EXPECT_EQ(region->target.rect, QRectF(40, 30, 200, 120));
    EXPECT_FALSE(region->frameHint);

    const auto window = recordingSelection(testScreen(), screen, area, 77, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->target.kind, RecordingTarget::Kind::window);
    EXPECT_EQ(window->target.window, 77u);
    ASSERT_TRUE(window->frameHint);
    EXPECT_EQ(*window->frameHint, QRectF(area)); // the window list does not know it: the selection stands in

    EXPECT_FALSE(recordingSelection(testScreen(), nullptr, area, 0, false));
    EXPECT_FALSE(recordingSelection(testScreen(), screen, QRect(), 0, false));
    // A whole window without its identifier is recorded as the area.
    EXPECT_EQ(recordingSelection(testScreen(), screen, area, 0, true)->target.kind, RecordingTarget::Kind::region);
}

TEST(RecordingCoordinator, RefusesToStartWithoutSpaceAndDisplaysThatChanged) {
    struct Case {
        std::optional<long long> capacity;
        bool starts;
    } cases[] = {{511'999'999, false}, {512'000'000, true}, {std::nullopt, true}};
    for (const auto &c : cases) {
        Harness h;
        h.capacity = c.capacity;
        h.prepare();
        h.recorder->beginRecording();
        ASSERT_TRUE(h.waitFor([&] { return !h.recorder->busy(); }));
        EXPECT_EQ(h.recording(), c.starts);
        if (!c.starts) {
            EXPECT_EQ(h.recorder->message(), video(VideoUIKey::error_lowDisk));
            EXPECT_FALSE(h.recorder->isRecording());
            EXPECT_EQ(h.workspaceOpened, 1);
        }
    }
    // The display changed during the countdown.
    Harness h;
    h.manualCountdown = true;
    h.prepare();
    h.recorder->beginRecording();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(h.waitFor([&] { return h.pendingSleeps.size() == size_t(i + 1); }));
        if (i == 2) h.geometry.pixelWidth = 2560;
        h.pendingSleeps.back()();
    }
    ASSERT_TRUE(h.waitFor([&] { return !h.recorder->isRecording(); }));
    EXPECT_EQ(h.recorder->message(), video(VideoUIKey::stop_display));

    // A region too small to record.
    Harness small;
    small.recorder->startRecording(RecordingTarget::region(displayID, QRectF(0, 0, 15.9, 100)));
    small.recorder->services().prepareRecordingSession = nullptr;
    small.recorder->beginRecording();
    ASSERT_TRUE(small.waitFor([&] { return !small.recorder->isRecording(); }));
    EXPECT_EQ(small.recorder->message(), video(VideoUIKey::error_region));
}

TEST(RecordingCoordinator, StopReasonsAreWholeTexts) {
    Harness h;
    h.startAndWait();
    h.recorder->stopRecording("  \n ");
    // A stop while busy finishing only collects reasons.
    h.recorder->stopRecording("The disk is full.");
    h.recorder->stopRecording("The disk is full.");
    h.recorder->stopRecording("full.");
    EXPECT_EQ(h.recorder->message(), "The disk is full.\nfull.");
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    EXPECT_EQ(h.finished.front().message, "The disk is full.\nfull.");
}

TEST(RecordingCoordinator, LowDiskCountsDownAndStops) {
    Harness h;
    h.startAndWait();
    h.capacity = 500'000'000;
    h.now = 100;
    h.recorder->clockTick(true);
    EXPECT_EQ(h.recorder->stopCountdown(), 5);
    EXPECT_EQ(h.recorder->statusText(), video(VideoUIKey::countdown_stopStatus, {"5"}));
    h.recorder->togglePause(); // refused while counting down
    EXPECT_FALSE(h.recorder->busy());
    for (int left = 4; left >= 1; --left) {
        h.now += 1;
        h.recorder->clockTick(true);
        EXPECT_EQ(h.recorder->stopCountdown(), left);
    }
    h.capacity = 800'000'000; // space came back
    h.now += 0.5;
    h.recorder->clockTick(true);
    EXPECT_EQ(h.recorder->stopCountdown(), 0);
    h.capacity = 500'000'000;
    h.recorder->clockTick(true);
    EXPECT_EQ(h.recorder->stopCountdown(), 5);
    h.recorder->stopRecording(); // an early stop is a low-disk stop
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    EXPECT_EQ(h.finished.front().message, video(VideoUIKey::stop_lowDisk));

    Harness failing;
    failing.startAndWait();
    failing.capacityFails = true;
    failing.recorder->clockTick(false); // only full seconds read the disk
    EXPECT_TRUE(failing.recorder->isRecording());
    failing.recorder->clockTick(true);
    ASSERT_TRUE(failing.waitFor([&] { return failing.idle(); }));
    EXPECT_TRUE(failing.finished.front().message.startsWith(video(VideoUIKey::stop_diskCheckFailed) + "\n"));
}

TEST(RecordingCoordinator, CaptureLimitEndsTheRecordingAndTrimsIt) {
    Harness h;
    h.script->seconds = 4.0;
    h.prepare({RecordingOutputFormat::gif, 80, 3});
    h.recorder->beginRecording();
    ASSERT_TRUE(h.waitFor([&] { return h.recording(); }));
    h.script->recorded = 2.9;
    h.recorder->clockTick(false);
    EXPECT_TRUE(h.recording());
    h.script->recorded = 3.0;
    h.recorder->clockTick(false);
    EXPECT_TRUE(h.recorder->busy());
    ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
    EXPECT_NEAR(h.finished.front().duration, 4.0, 0.05);
    EXPECT_EQ(h.finished.front().edit.end, 3.0);
}

TEST(RecordingCoordinator, UnexpectedEndsSleepAndDisplayChanges) {
    {
        Harness h;
        h.startAndWait();
        h.script->live->endByItself("The stream ended.");
        ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
        EXPECT_EQ(h.finished.front().message, video(VideoUIKey::error_interrupted) + "The stream ended.");
    }
    {
        Harness h;
        h.startAndWait();
        h.geometry.frame = QRectF(0, 0, 1920, 1080);
        h.recorder->handleDisplayChange();
        ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
        EXPECT_EQ(h.finished.front().message, video(VideoUIKey::stop_display));
    }
    {
        // Before the capture is set up a display change only takes the new snapshot.
        Harness h;
        h.prepare();
        h.geometry.frame = QRectF(0, 0, 1920, 1080);
        h.recorder->handleDisplayChange();
        EXPECT_TRUE(h.recorder->isRecording());
        h.recorder->beginRecording();
        ASSERT_TRUE(h.waitFor([&] { return h.recording(); }));
    }
    {
        Harness h;
        h.script->usable = false; // no usable picture at all
        h.startAndWait();
        h.recorder->stopRecording();
        ASSERT_TRUE(h.waitFor([&] { return h.idle(); }));
        EXPECT_TRUE(h.finished.empty());
        EXPECT_EQ(h.workspaceOpened, 1);
        const auto projects = h.recorder->store().scan().projects;
        ASSERT_EQ(projects.size(), 1u);
        EXPECT_EQ(projects.front().phase, RecordingPhase::interrupted);
        EXPECT_TRUE(projects.front().message.contains(video(VideoUIKey::error_noVideo)))
            << projects.front().message.toStdString();
    }
}

TEST(RecordingCoordinator, MicrophoneIssuesKeepTheRecordingPrepared) {
    Harness h;
    h.microphone = RecordingCoordinator::MicrophoneAuthorization::restricted;
    h.recorder->setMicrophone(true);
    h.prepare();
    h.recorder->beginRecording();
    ASSERT_TRUE(h.waitFor([&] { return !h.recorder->busy(); }));
    EXPECT_EQ(h.recorder->microphoneIssue(), RecordingCoordinator::MicrophoneIssue::restricted);
    EXPECT_EQ(h.recorder->message(), video(VideoUIKey::microphone_unavailable));
    EXPECT_EQ(h.recorder->active()->phase, RecordingPhase::preparing);
    h.recorder->continueWithoutMicrophone();
    ASSERT_TRUE(h.waitFor([&] { return h.recording(); }));
    EXPECT_FALSE(h.recorder->microphone());
    h.recorder->continueWithoutMicrophone(); // past preparing: nothing

    // GIF output never asks for the microphone.
    Harness gif;
    gif.microphone = RecordingCoordinator::MicrophoneAuthorization::denied;
    gif.recorder->setMicrophone(true);
    gif.prepare({RecordingOutputFormat::gif, 80, 5});
    gif.recorder->beginRecording();
    ASSERT_TRUE(gif.waitFor([&] { return gif.recording(); }));

    Harness denied;
    denied.microphone = RecordingCoordinator::MicrophoneAuthorization::notDetermined;
    denied.recorder->setMicrophone(true);
    denied.prepare();
    denied.recorder->beginRecording();
    ASSERT_TRUE(denied.waitFor([&] { return !denied.recorder->busy(); }));
    EXPECT_EQ(denied.recorder->microphoneIssue(), RecordingCoordinator::MicrophoneIssue::denied);
    denied.recorder->openMicrophoneSettings();
    EXPECT_EQ(denied.recorder->message(), video(VideoUIKey::microphone_settingsFailed));
}

// A recording cut off with its program names the display server that ended
// under it, at the next start, once; a program that ended alone names none.
TEST(RecordingCoordinator, TheNextStartNamesADisplayServerThatEndedUnderTheRecording) {
    for (const bool serverEnded : {true, false}) {
        SCOPED_TRACE(serverEnded ? "the compositor ended" : "only the program ended");
        Harness h;
        h.startAndWait();
        const QUuid id = h.recorder->active()->id;
        h.recorder.reset(); // gone with its display connection, nothing saved after
        h.displayServerEnded = serverEnded;
        h.make();
        ASSERT_FALSE(h.recorder->projects().empty());
        const RecordingProject listed = h.recorder->projects().front();
        EXPECT_EQ(listed.id, id);
        EXPECT_EQ(listed.phase, RecordingPhase::interrupted);
        const QString cause = video(VideoUIKey::recovery_displayEnded, {"sway"});
        const QString expected =
            video(VideoUIKey::recovery_interrupted) + (serverEnded ? QStringLiteral("\n") + cause : QString());
        EXPECT_EQ(listed.message, expected);
        h.recorder->reloadProjects();
        EXPECT_EQ(h.recorder->projects().front().message, expected); // once
    }
}

// Without the sound server's library a recording asked with sound starts
// all the same, without it, and without a microphone question.
TEST(RecordingCoordinator, WithoutTheSoundLibraryTheRecordingStartsWithoutSound) {
    Harness h;
    h.soundFailure = QStringLiteral("The sound library could not be loaded.");
    h.microphone = RecordingCoordinator::MicrophoneAuthorization::notDetermined;
    h.recorder->setMicrophone(true);
    h.recorder->setSystemAudio(true);
    EXPECT_EQ(h.recorder->soundUnavailable(), h.soundFailure);
    h.startAndWait();
    EXPECT_FALSE(h.recorder->microphone());
    EXPECT_FALSE(h.recorder->systemAudio());
    EXPECT_FALSE(h.recorder->microphoneIssue().has_value());
    EXPECT_TRUE(h.recorder->message().isEmpty()) << h.recorder->message().toStdString();
}

TEST(RecordingCoordinator, RecoversInterruptedProjectsAndGuardsDeletion) {
    Harness h;
    const RecordingStore &store = h.recorder->store();
    RecordingProject left(QUuid::createUuid(), "Left", "Region");
    left.phase = RecordingPhase::recording;
    left.segments = {"A.mp4", "B.mp4"};
    left.edit.speed = 2;
    store.save(left);
    tessaron::testing::makeClip(store.media(left.id, "A.mp4"), 1.0, 1, QSize(64, 48));
    QFile(store.media(left.id, "B.mp4")).open(QIODevice::WriteOnly); // cut off
    RecordingProject other(QUuid::createUuid(), "Other", "Region");
    other.phase = RecordingPhase::ready;
    other.created = left.created.addSecs(-10);
    store.save(other);

    h.recorder->reloadProjects();
    ASSERT_EQ(h.recorder->projects().size(), 2u);
    const RecordingProject listed = h.recorder->projects().front();
    EXPECT_EQ(listed.phase, RecordingPhase::interrupted);
    EXPECT_EQ(listed.message, video(VideoUIKey::recovery_interrupted));
    h.recorder->reloadProjects();
    EXPECT_EQ(h.recorder->projects().front().message, video(VideoUIKey::recovery_interrupted)); // once

    h.recorder->recoverProject(listed);
    h.recorder->recoverProject(listed); // already running: nothing
    EXPECT_FALSE(h.recorder->isProjectAvailable(listed.id));
    EXPECT_THROW(h.recorder->deleteProject(listed, [](const QString &) {}), RecordingError);
    ASSERT_TRUE(h.waitFor([&] { return h.recorder->recovering().isEmpty(); }));
    const RecordingProject recovered = h.recorder->projects().front();
    EXPECT_EQ(recovered.phase, RecordingPhase::ready);
    EXPECT_EQ(recovered.segments, QStringList{"A.mp4"});
    EXPECT_NEAR(recovered.duration, 1.0, 0.05);
    EXPECT_EQ(recovered.edit, RecordingEdit());
    EXPECT_EQ(recovered.message, L10n::count(VideoUIKey::recovery_partial, 1));
    EXPECT_EQ(store.scan().projects.front(), recovered);

    beginVideoExportActivity(other.id);
    EXPECT_THROW(h.recorder->deleteProject(other), RecordingError);
    endVideoExportActivity(other.id);
    RecordingProject unknown(QUuid::createUuid(), "x", "y");
    EXPECT_THROW(h.recorder->deleteProject(unknown), RecordingError);
    EXPECT_TRUE(h.moved.isEmpty());
    h.recorder->deleteProject(recovered);
    EXPECT_EQ(h.moved, QStringList{store.folder(recovered.id)});
    EXPECT_EQ(h.recorder->selected(), other.id);
    EXPECT_EQ(h.recorder->message(), video(VideoUIKey::deleted));
}
