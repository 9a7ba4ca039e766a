#include "app/ocr_integration.h"

#include "app/capture_receivers.h"

#include "capture/snip_session.h"
#include "knowledge/store/knowledge_draft.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/results/result_panel.h"

#include <QDateTime>
#include <QTimer>

namespace tessaron {

void installOcrIntegration(AnalyticsClient &analytics) {
    setOcrAnalyticsClient(&analytics);
}

std::function<void(const QImage &)> captureRecognizer() {
    return [](const QImage &image) { recognizeTextInResultWindow(image, OcrResultSource::captureOverlay); };
}

CaptureReceiver captureCollector() {
    return [](const CaptureHandOver &handOver) {
        KnowledgeWorkspaceModel::shared().beginCollecting(
            handOver.image, referenceNow(), handOver.title.isEmpty() ? QStringLiteral("Screen") : handOver.title);
        returnToWorkspaceAfter(SnipSession::generation());
        QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
    };
}

} // namespace tessaron
