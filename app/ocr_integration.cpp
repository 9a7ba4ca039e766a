#include "app/ocr_integration.h"
#include "app/knowledge_pages.h"
#include "app/page_content.h"

#include "analytics/analytics_runtime_configuration.h"
#include "app/capture_receivers.h"
#include "app/desktop_services.h"
#include "app/studio_integration.h"
#include "app/workspace_window.h"
#include "workspace/knowledge/knowledge_document_import.h"

#include "capture/snip_session.h"
#include "knowledge/store/knowledge_draft.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "library/store/library_entry.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/results/result_panel.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

namespace tessaron {

ScheduledOcrProvider &ocrProvider() {
    static const std::shared_ptr<ScheduledOcrProvider> provider =
        makeLocalOcrProvider(backgroundBudget(), experienceTasks());
    return *provider;
}

const std::shared_ptr<OcrKnowledgeWorkspace> &ocrKnowledgeWorkspace() {
    static const std::shared_ptr<OcrKnowledgeWorkspace> workspace = makeOcrKnowledgeWorkspace(workspaceWindow());
    return workspace;
}

ResultPanel::Services ocrResultServices() {
    ResultPanel::Services services;
    // Runs are listed in the task log and timed for analytics.
    services.recognize = [](const QImage &image, OCRWork::Context context) {
        return recognizeForResultWindow(ocrProvider(), &appAnalytics(), image, std::move(context));
    };
    services.workspace = ocrKnowledgeWorkspace();
    services.preview = ocrContentPreview();
    services.derivedTitle = [](const QString &text) { return LibraryEntry::derivedTitle(text); };
    services.openAISettings = &showAISettings;
    services.keys = aiKeyStore();
    return services;
}

ResultPanel &ocrResultPanel() {
    static QPointer<ResultPanel> panel;
    if (!panel) panel = new ResultPanel(ocrResultServices());
    return *panel;
}

void recognizeText(const QImage &image, OcrResultSource source) {
    recognizeTextInResultWindow(ocrResultPanel(), image, source);
}

void prepareRecognizeText() {
    ocrProvider().prepare();
}

std::function<void(const QImage &)> captureRecognizer() {
    return [](const QImage &image) { recognizeText(image, OcrResultSource::captureOverlay); };
}

CaptureReceiver captureCollector() {
    return [](const CaptureHandOver &handOver) {
        knowledgeWorkspace().beginCollecting(handOver.image, referenceNow(),
                                             handOver.title.isEmpty() ? QStringLiteral("Screen") : handOver.title);
        returnToWorkspaceAfter(SnipSession::generation());
        QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
    };
}

} // namespace tessaron
