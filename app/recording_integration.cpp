#include "app/recording_integration.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_event.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "platform/app_paths.h"
#include "platform/session_events.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_target_chooser.h"
#include "ui/feedback_hud.h"
#include "workspace/workspace_window_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/continuation.h"

namespace tessaron {

namespace {

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

// A name in `folder` that is not taken yet, from the recording's title.
QString freeName(const QString &folder, QString title, const QString &extension) {
    title.replace(QRegularExpression(QStringLiteral("[/\\\\:\\x00-\\x1f]")), QStringLiteral("-"));
    title = title.trimmed();
    if (title.isEmpty() || title.startsWith(QLatin1Char('.'))) title.prepend(QStringLiteral("Recording"));
    QString candidate = folder + QLatin1Char('/') + title + QLatin1Char('.') + extension;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder + QLatin1Char('/') + title + QStringLiteral(" %1.").arg(n) + extension;
    return candidate;
}

// The finished file in the project's output format, copied to the user's
// Videos folder (counted as a running export meanwhile).
void deliver(const RecordingProject &project, const RecordingStore &store) {
    beginVideoExportActivity(project.id);
    // Failures travel as text: a future only carries exceptions of Qt's own kind.
    QFuture<std::pair<QString, QString>> rendering =
        QtConcurrent::run([project, store]() -> std::pair<QString, QString> {
            try {
                const QString rendered = renderedRecordingFile(project, store);
                QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
                if (folder.isEmpty()) folder = QDir::homePath();
                QDir().mkpath(folder);
                const QString target = freeName(folder, project.title, QFileInfo(rendered).suffix());
                if (!QFile::copy(rendered, target)) throw posixError(EIO);
                return {target, {}};
            } catch (const std::exception &error) {
                return {{}, L10n::describe(error)};
            }
        });
    core::then(rendering, qApp, [id = project.id](std::pair<QString, QString> done) {
        endVideoExportActivity(id);
        if (done.second.isEmpty())
            FeedbackHUD::show(video(VideoUIKey::export_donePrefix) + done.first);
        else
            FeedbackHUD::show(video(VideoUIKey::error_export) + done.second);
    });
}

} // namespace

void installRecordingIntegration(AnalyticsClient &analytics) {
    auto services = RecordingCoordinator::defaultServices();
    services.beginAnalytics = [&analytics] {
        return analytics.begin(AnalyticsAction::recordingRecord, AnalyticsEntryPoint::recording);
    };
    services.hideWorkspace = [] {
        if (WorkspaceWindowController::exists()) WorkspaceWindowController::shared().window()->hide();
    };
    auto coordinator = std::make_unique<RecordingCoordinator>(
        platform::applicationSupportPath(QStringLiteral("Corvane/Recordings")),
        [] { WorkspaceWindowController::shared().show(WorkspacePage::videos); },
        [](const RecordingProject &project, const RecordingStore &store) {
            if (project.phase == RecordingPhase::ready) deliver(project, store);
        },
        true, services);
    RecordingCoordinator *recorder = coordinator.get();
    RecordingCoordinator::installShared(std::move(coordinator));
    recorder->chooseTarget = [recorder] {
        chooseRecordingTarget([recorder](const RecordingTarget &target, std::optional<QRectF> hint) {
            recorder->startRecording(target, hint);
        });
    };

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
