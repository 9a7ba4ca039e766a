#include "app/recording_integration.h"
#include "app/capture_receivers.h"
#include "app/page_content.h"
#include "app/workspace_window.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_event.h"
#include "analytics/analytics_runtime_configuration.h"
#include "capture/scrolling/hidden_window_return.h"
#include "capture/snip_session.h"
#include "controls/window_front.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "platform/session_events.h"
#include "platform/screen_source.h"
#include "recording/recording_coordinator.h"
#include "settings/onboarding/onboarding_window.h"
#include "recording/window/recording_target_chooser.h"
#include "recording/workspace/video_result_window.h"
#include "recording/workspace/video_workspace_view.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <utility>

namespace tessaron {

namespace {

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

// The workspace the recorder hid to let the user choose what to record,
// shown again when the choice is cancelled.
bool &workspaceHiddenForChoice() {
    static bool hidden = false;
    return hidden;
}

// The workspace hidden for a recording that then started, whichever road
// started it (the chooser, the videos page's menu, the tray, a shortcut, the
// command line): it comes back as it stood once the recording has ended.
bool &workspaceHiddenForRecording() {
    static bool hidden = false;
    return hidden;
}

// Whether the workspace was minimised when the recorder hid it: it comes
// back minimised.
bool &workspaceWasMinimized() {
    static bool minimized = false;
    return minimized;
}

// Whether the workspace had the keyboard when the recorder hid it: a choice
// started from another program's window (a shortcut, the tray) leaves the
// keyboard there once it is cancelled.
bool &workspaceWasActive() {
    static bool active = false;
    return active;
}

// The onboarding window hidden with the workspace, for the choice and
// then for the recording; it comes back with the workspace.
enum class Hidden { no, forChoice, forRecording };
Hidden &onboardingHidden() {
    static Hidden hidden = Hidden::no;
    return hidden;
}

void showOnboardingAgain() {
    if (std::exchange(onboardingHidden(), Hidden::no) == Hidden::no) return;
    if (QWidget *onboarding = onboardingWindow().window()) onboarding->show();
}

// `afterChoice`: the choice was cancelled, and the workspace comes back as
// the user left it, behind the window that had the keyboard.
void showWorkspaceAgain(bool afterChoice = false) {
    if (!workspaceWindow().hasWindow()) return;
    QWidget *window = workspaceWindow().window();
    const bool wasActive = std::exchange(workspaceWasActive(), false);
    if (std::exchange(workspaceWasMinimized(), false)) {
        showWindowMinimised(window);
        return;
    }
    if (!showHiddenWindowAgain(*window, !afterChoice || wasActive, screenSource())) return;
    window->raise();
    window->activateWindow();
}

} // namespace

void addRecordingsPage(WorkspacePageSet &pages) {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * { return new VideoWorkspaceView(recordingCoordinator()); };
    provider.reveal = [](const QUuid &id) {
        RecordingCoordinator &recorder = recordingCoordinator();
        for (const RecordingProject &project : recorder.projects())
            if (project.id == id) {
                recorder.select(id);
                return true;
            }
        return false;
    };
    pages.add(WorkspacePage::videos, std::move(provider));
}

RecordingCoordinator &recordingCoordinator() {
    static const std::unique_ptr<RecordingCoordinator> recorder = [] {
        auto services = RecordingCoordinator::defaultServices(screenSource());
        services.tasks = &experienceTasks();
        services.beginAnalytics = [] {
            return appAnalytics().begin(AnalyticsAction::recordingRecord, AnalyticsEntryPoint::recording);
        };
        services.hideWorkspace = [] {
            // The program's other windows stay out of the recording too.
            if (QWidget *onboarding = onboardingWindow().window(); onboarding && onboarding->isVisible()) {
                onboarding->hide();
                onboardingHidden() = Hidden::forChoice;
            }
            if (!workspaceWindow().hasWindow()) return;
            QWidget *window = workspaceWindow().window();
            if (!window->isVisible()) return;
            workspaceWasMinimized() = windowMinimised(window);
            workspaceWasActive() = window->isActiveWindow();
            window->hide();
            workspaceHiddenForChoice() = true;
        };
        return std::make_unique<RecordingCoordinator>(
            platform::applicationSupportPath(QStringLiteral("Corvane/Recordings")),
            [] { workspaceWindow().show(WorkspacePage::videos); },
            [](const RecordingProject &project, const RecordingStore &store) {
                VideoResultWindow::present(project, store, [](const QUuid &id) {
                    recordingCoordinator().select(id);
                    workspaceWindow().show(WorkspacePage::videos);
                });
            },
            true, services);
    }();
    return *recorder;
}

CaptureReceiver captureRecordingReceiver() {
    return [](const CaptureHandOver &handOver) { recordCaptureSelection(recordingCoordinator(), handOver); };
}

void installRecordingIntegration() {
    RecordingCoordinator *recorder = &recordingCoordinator();
    recorder->chooseTarget = [recorder] {
        chooseRecordingTarget(
            recorder->services().screen,
            [recorder](const RecordingTarget &target, std::optional<QRectF> hint) {
                workspaceHiddenForRecording() = std::exchange(workspaceHiddenForChoice(), false);
                if (onboardingHidden() == Hidden::forChoice) onboardingHidden() = Hidden::forRecording;
                recorder->startRecording(target, hint);
            },
            [] {
                if (std::exchange(workspaceHiddenForChoice(), false)) showWorkspaceAgain(true);
                showOnboardingAgain();
            });
    };
    QObject::connect(recorder, &RecordingCoordinator::changed, recorder, [recorder] {
        if (recorder->isRecording() || recorder->busy()) {
            // Hidden as a recording began, by any road: it is the
            // recording's to give back, not the chooser's.
            if (recorder->isRecording() && std::exchange(workspaceHiddenForChoice(), false))
                workspaceHiddenForRecording() = true;
            if (recorder->isRecording() && onboardingHidden() == Hidden::forChoice)
                onboardingHidden() = Hidden::forRecording;
            return;
        }
        if (onboardingHidden() == Hidden::forRecording) showOnboardingAgain();
        if (std::exchange(workspaceHiddenForRecording(), false)) {
            showWorkspaceAgain();
            // The recording's result stays in front of the workspace that came back under it.
            for (VideoResultWindow *result : VideoResultWindow::openWindows()) {
                result->raise();
                result->activateWindow();
            }
        }
    });

    // Sleep, a locked screen and a switched session stop a recording; so does
    // a change of the recorded display.
    auto *events = new SessionEvents(qApp);
    const auto stopForSleep = [recorder] { recorder->stopRecording(video(VideoUIKey::stop_sleep)); };
    QObject::connect(events, &SessionEvents::sleepStarting, recorder, stopForSleep);
    QObject::connect(events, &SessionEvents::sessionLocked, recorder, stopForSleep);
    QObject::connect(events, &SessionEvents::sessionDeactivated, recorder, stopForSleep);
    const auto watchScreen = [recorder](QScreen *screen) {
        QObject::connect(screen, &QScreen::geometryChanged, recorder, [recorder] { recorder->handleDisplayChange(); });
    };
    for (QScreen *screen : QGuiApplication::screens()) watchScreen(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, recorder, [recorder, watchScreen](QScreen *screen) {
        watchScreen(screen);
        recorder->handleDisplayChange();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, recorder, [recorder](QScreen *) {
        QTimer::singleShot(0, recorder, [recorder] { recorder->handleDisplayChange(); });
    });
}

} // namespace tessaron
