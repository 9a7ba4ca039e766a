#include "app/scrolling_integration.h"

#include "app/app_delegate.h"
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "image/image_editor_controller.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "platform/screen_source.h"

#include <QGuiApplication>
#include <QScreen>

namespace tessaron {

void installScrollingCapture() {
    SnipSession::setExtraReceiver(SnipExtraAction::Kind::scrolling, [](const CaptureHandOver &handOver) {
        QScreen *screen = nullptr;
        for (QScreen *candidate : QGuiApplication::screens())
            if (candidate->name() == handOver.screenName) screen = candidate;
        if (!screen) screen = QGuiApplication::screenAt(handOver.globalRect.center());
        if (!screen) return;
        std::optional<qint64> pid;
        if (handOver.windowID != 0)
            for (const platform::ScreenWindow &window : platform::ScreenSource::shared().windows())
                if (window.id == handOver.windowID && window.pid) pid = *window.pid;
        const std::optional<quint32> windowID =
            handOver.windowID ? std::optional<quint32>(handOver.windowID) : std::nullopt;
        ScrollingSession::start(screen, handOver.globalRect.translated(-screen->geometry().topLeft()), pid, windowID);
    });
    ScrollingSession::showResult() = [](const QImage &image, const std::optional<QString> &note) {
        ScrollingResultWindow::show(image, note);
    };
    ScrollingSession::reselectHook() = [] {
        if (AppDelegate *delegate = AppDelegate::current()) delegate->startScrolling();
    };
    ScrollingResultWindow::openEditor() = [](const QImage &image, const QString &title) {
        ImageEditorController::openImageEditor(image, QSizeF(image.size()), {}, title);
    };
    ScrollingResultWindow::collect() = [](const QImage &image) {
        KnowledgeWorkspaceModel &model = KnowledgeWorkspaceModel::shared();
        model.beginCollecting(image, referenceNow(), QString());
    };
}

} // namespace tessaron
