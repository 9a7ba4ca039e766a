#include "app/ocr_integration.h"

#include "capture/snip_session.h"
#include "knowledge/store/knowledge_draft.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ui/feedback_hud.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/results/result_panel.h"
#include "settings/task_log.h"

#include <QDateTime>
#include <QTimer>

namespace tessaron {

namespace {

class ExperienceTasksOcrLog : public OcrTaskLog {
  public:
    explicit ExperienceTasksOcrLog(ExperienceTasks &log) : log_(log) {}

    void beginOcrRun(const QUuid &id, std::function<void()> cancel) override {
        ExperienceTasks::Entry entry;
        entry.id = id;
        entry.kind = QStringLiteral("ocr");
        entry.date = QDateTime::currentDateTimeUtc();
        entry.phase = ExperienceTasks::Phase::preparing;
        log_.insert(entry);
        log_.cancellations.insert(id, std::move(cancel));
        log_.openers.remove(id);
        log_.save();
    }

    void finishOcrRun(const QUuid &id, const std::exception *error) override { log_.finish(id, error); }

  private:
    ExperienceTasks &log_;
};

} // namespace

std::shared_ptr<OcrTaskLog> makeExperienceTasksOcrLog(ExperienceTasks &log) {
    return std::make_shared<ExperienceTasksOcrLog>(log);
}

void installOcrIntegration(AnalyticsClient &analytics) {
    setOcrTaskLog(makeExperienceTasksOcrLog(ExperienceTasks::shared()));
    setOcrAnalyticsClient(&analytics);
    // A capture's OCR action (and "Recognize Text") opens the result window.
    SnipSession::setRecognizer(
        [](const QImage &image) { recognizeTextInResultWindow(image, OcrResultSource::captureOverlay); });
    // A capture's Collect action files the annotated image in the knowledge inbox.
    SnipSession::setExtraReceiver(SnipExtraAction::Kind::knowledge, [](const CaptureHandOver &handOver) {
        KnowledgeWorkspaceModel::shared().beginCollecting(
            handOver.image, referenceNow(), handOver.title.isEmpty() ? QStringLiteral("Screen") : handOver.title);
        QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
    });
}

} // namespace tessaron
