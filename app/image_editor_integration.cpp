#include "app/image_editor_integration.h"
#include "app/chat_page.h"
#include "app/knowledge_pages.h"
#include "app/ocr_integration.h"
#include "app/page_content.h"

#include "app/capture_receivers.h"
#include "app/recording_integration.h"
#include "app/workspace_window.h"

#include "capture/privacy/privacy_scan.h"
#include "capture/snip_session.h"
#include "capture/watermark_editor_opener.h"
#include "image/document/image_annotation.h"
#include "image/document/image_document_store.h"
#include "image/image_editor_controller.h"
#include "image/preview/material_image_preview.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "image/watermark/watermark_editor_controller.h"
#include "library/page/library_preview_window.h"
#include "platform/app_paths.h"
#include "recording/recording_coordinator.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

WatermarkEditorOpener watermarkEditor() {
    return [](WatermarkLayer initial, const QImage &preview, const QSizeF &size, QWidget *parent,
              std::function<void(WatermarkLayer)> finished, std::function<void()> dismissed) {
        auto *editor = new WatermarkEditorController(
            watermarkStyleOf(initial), preview, size, parent,
            [finished = std::move(finished)](std::optional<WatermarkStyle> style) {
                if (finished) finished(watermarkLayerOf(style));
            },
            std::move(dismissed));
        editor->present();
    };
}

MaterialImagePreviewOpener materialPreview() {
    return [](const std::vector<MaterialImageSource> &items, int index, QWidget *parent) {
        presentMaterialImagePreview(items, index, parent, pinServices());
    };
}

ImageDocumentStore &imageProjects() {
    // Kept to the end of the process, so saves still queued at quit are written.
    static ImageDocumentStore store(platform::applicationSupportPath(QStringLiteral("Corvane/image-projects")));
    return store;
}

ImageEditorController::Services imageEditorServices() {
    ImageEditorController::Services services{chatModel(),          delayedCapture(), imageProjects(),
                                             knowledgeWorkspace(), shortcutStore(),  ocrProvider()};
    services.recordingRunning = [] { return recordingCoordinator().isRecording(); };
    services.startCapture = [](SnipSession::EditorCaptureHooks capture) {
        SnipSession::startForEditor(captureServices(), std::move(capture));
    };
    services.openAISettings = &showAISettings;
    services.showChat = [] { workspaceWindow().show(WorkspacePage::chat); };
    services.showWorkspace = [] {
        knowledgeWorkspace().start();
        workspaceWindow().show();
    };
    services.importToKnowledge = [](const KnowledgeDocumentImport &document) {
        return KnowledgeDocumentImporter::open(document, knowledgeWorkspace(), workspaceWindow().navigation());
    };
    services.pins = pinServices();
    services.readPrivacyBands = standardPrivacyBandReader();
    services.keys = aiKeyStore();
    return services;
}

} // namespace tessaron
