#include "app/image_editor_integration.h"

#include "capture/snip_session.h"
#include "capture/watermark_services.h"
#include "image/document/image_annotation.h"
#include "image/image_editor_controller.h"
#include "image/preview/material_image_preview.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "knowledge/ui/review/capture_note_view.h"
#include "image/watermark/watermark_editor_controller.h"
#include "library/page/library_preview_window.h"
#include "recording/recording_coordinator.h"

namespace tessaron {

namespace {

std::optional<WatermarkStyle> styleOf(const WatermarkLayer &layer) {
    if (const auto *image = dynamic_cast<const ImageWatermarkLayer *>(layer.get())) return image->style();
    return std::nullopt;
}

WatermarkLayer layerOf(const std::optional<WatermarkStyle> &style) {
    if (!style || !style->isValid()) return nullptr;
    return std::make_shared<ImageWatermarkLayer>(*style);
}

// The capture overlay's watermark actions: the last used style and the editor.
void installWatermarkServices() {
    WatermarkServices services;
    services.loadLast = []() -> WatermarkLayer {
        if (!WatermarkStyle::hasLastStyle()) return nullptr;
        WatermarkStyle style = WatermarkStyle::loadLast();
        style.enabled = true;
        return layerOf(style);
    };
    services.openEditor = [](WatermarkLayer initial, const QImage &preview, const QSizeF &size, QWidget *parent,
                             std::function<void(WatermarkLayer)> finished, std::function<void()> dismissed) {
        auto *editor = new WatermarkEditorController(
            styleOf(initial), preview, size, parent,
            [finished = std::move(finished)](std::optional<WatermarkStyle> style) {
                if (finished) finished(layerOf(style));
            },
            std::move(dismissed));
        editor->present();
    };
    setWatermarkServices(std::move(services));
}

} // namespace

void installImageEditor() {
    installWatermarkServices();
    SnipSession::setExtraReceiver(SnipExtraAction::Kind::editor, ImageEditorController::captureReceiver());
    setLibraryEditorOpener([](const LibraryEntry &entry) { ImageEditorController::openLibraryEntry(entry); });
    CaptureNoteView::hooks().openImageProject = [](const ImageReference &reference) {
        ImageEditorController::loadAndShowProject(reference.projectID);
    };
    setMaterialImagePreviewOpener(&presentMaterialImagePreview);
    ImageEditorController::hooks().recordingRunning = [] { return RecordingCoordinator::shared().isRecording(); };
}

} // namespace tessaron
