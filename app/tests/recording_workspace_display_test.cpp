// The workspace under a real X server, hidden by a recording started from
// its videos page and given back once the recording has ended, as it stood.
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/recording_integration.h"
#include "app/tests/display_environment.h"
#include "app/workspace_window.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "recording/recording_coordinator.h"
#include "recording/workspace/video_result_window.h"
#include "recording/workspace/video_workspace_view.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "workspace/workspace_window_controller.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 20000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

// The videos page's New Recording menu item of that text.
QAction *newRecordingItem(QWidget *page, const QString &text) {
    for (QToolButton *button : page->findChildren<QToolButton *>()) {
        if (!button->menu()) continue;
        for (QAction *action : button->menu()->actions())
            if (action->text() == text) return action;
    }
    return nullptr;
}

} // namespace

TEST(Desktop, AWorkspaceHiddenByARecordingFromTheVideosPageComesBackAsItStood) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices();
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    RecordingCoordinator &recorder = recordingCoordinator();
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());

    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "shown");
        workspaceWindow().show(WorkspacePage::videos);
        QMainWindow *workspace = workspaceWindow().window();
        VideoWorkspaceView *page = nullptr;
        ASSERT_TRUE(waitFor([&] {
            page = workspace->findChild<VideoWorkspaceView *>();
            return workspace->isVisible() && page && page->isVisible();
        }));
        if (minimised) {
            workspace->showMinimized();
            ASSERT_TRUE(waitFor([&] { return workspace->isMinimized(); }));
        }
        QAction *wholeScreen = newRecordingItem(page, L10n::video(VideoUIKey::shared_settings_permission_screen));
        ASSERT_NE(wholeScreen, nullptr);
        wholeScreen->trigger();
        ASSERT_TRUE(waitFor([&] { return recorder.isRecording(); }));
        // The control strip's start.
        recorder.beginRecording();
        ASSERT_TRUE(waitFor(
            [&] {
                return recorder.active() && recorder.active()->phase == RecordingPhase::recording && !recorder.busy();
            },
            60000))
            << recorder.message().toStdString();
        EXPECT_FALSE(workspace->isVisible()) << "the workspace is in the recording";
        waitFor([] { return false; }, 1200);
        recorder.stopRecording();
        ASSERT_TRUE(waitFor([&] { return !recorder.isRecording() && !recorder.busy(); }, 60000));
        EXPECT_TRUE(waitFor([&] { return workspace->isVisible() && workspace->isMinimized() == minimised; }))
            << "the workspace did not come back as it stood";
        // The result of the recording stays in front of the workspace.
        ASSERT_TRUE(waitFor([] { return !VideoResultWindow::openWindows().empty(); }));
        if (!minimised) {
            EXPECT_TRUE(waitFor([] {
                QWidget *active = QApplication::activeWindow();
                return active && active == VideoResultWindow::openWindows().back();
            })) << "the result window is behind the workspace";
        }
        for (VideoResultWindow *result : std::vector<VideoResultWindow *>(VideoResultWindow::openWindows()))
            result->close();
        ASSERT_TRUE(waitFor([] { return VideoResultWindow::openWindows().empty(); }));
        if (minimised) workspace->showNormal();
    }
}
