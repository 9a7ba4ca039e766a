#include "app/scrolling_integration.h"
#include "app/knowledge_pages.h"

#include "app/capture_receivers.h"
#include "app/image_editor_integration.h"
#include "app/app_delegate.h"
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"
#include "analytics/analytics_runtime_configuration.h"
#include "analytics/analytics_client.h"
#include "image/image_editor_controller.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "platform/screen_source.h"

#include <QGuiApplication>
#include <QScreen>

namespace tessaron {

ScrollingResultWindow::Services scrollingResultServices() {
    ScrollingResultWindow::Services services;
    services.openEditor = [](const QImage &image, const QString &title) {
        ImageEditorController::openImageEditor(imageEditorServices(), image, QSizeF(image.size()), {}, title);
    };
    services.collect = [](const QImage &image) {
        KnowledgeWorkspaceModel &model = knowledgeWorkspace();
        model.beginCollecting(image, referenceNow(), QString());
    };
    services.pins = pinServices();
    return services;
}

ScrollingSession::Services scrollingServices() {
    ScrollingSession::Services services{screenSource()};
    services.beginOperation = [](AnalyticsAction action, AnalyticsEntryPoint entry) {
        return appAnalytics().begin(action, entry);
    };
    services.showResult = [](const QImage &image, const std::optional<QString> &note) {
        ScrollingResultWindow::show(scrollingResultServices(), image, note);
    };
    services.reselect = [] {
        if (AppDelegate *delegate = AppDelegate::current()) delegate->startScrolling();
    };
    return services;
}

CaptureReceiver captureScrollingReceiver() {
    return [](const CaptureHandOver &handOver) {
        QScreen *screen = nullptr;
        for (QScreen *candidate : QGuiApplication::screens())
            if (candidate->name() == handOver.screenName) screen = candidate;
        if (!screen) screen = QGuiApplication::screenAt(handOver.globalRect.center());
        if (!screen) return;
        std::optional<qint64> pid;
        if (handOver.windowID != 0)
            for (const platform::ScreenWindow &window : screenSource().windows())
                if (window.id == handOver.windowID && window.pid) pid = *window.pid;
        const std::optional<quint32> windowID =
            handOver.windowID ? std::optional<quint32>(handOver.windowID) : std::nullopt;
        ScrollingSession::start(scrollingServices(), screen,
                                handOver.globalRect.translated(-screen->geometry().topLeft()), pid, windowID);
    };
}

} // namespace tessaron
