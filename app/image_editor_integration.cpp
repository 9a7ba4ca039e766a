#include "app/image_editor_integration.h"

#include "capture/snip_session.h"
#include "image/image_editor_controller.h"
#include "image/preview/material_image_preview.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "knowledge/ui/review/capture_note_view.h"
#include "library/page/library_preview_window.h"
#include "recording/recording_coordinator.h"

namespace tessaron {

void installImageEditor() {
    SnipSession::setExtraReceiver(SnipExtraAction::Kind::editor, ImageEditorController::captureReceiver());
    setLibraryEditorOpener([](const LibraryEntry &entry) { ImageEditorController::openLibraryEntry(entry); });
    CaptureNoteView::hooks().openImageProject = [](const ImageReference &reference) {
        ImageEditorController::loadAndShowProject(reference.projectID);
    };
    setMaterialImagePreviewOpener(&presentMaterialImagePreview);
    ImageEditorController::hooks().recordingRunning = [] { return RecordingCoordinator::shared().isRecording(); };
}

} // namespace tessaron
