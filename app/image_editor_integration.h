#pragma once

#include "capture/watermark_editor_opener.h"
#include "image/image_editor_controller.h"
#include "imaging/material_image_source.h"

namespace tessaron {

// The capture overlay's watermark editor window.
WatermarkEditorOpener watermarkEditor();

// The application's image projects, under "Corvane/image-projects" (the
// folder made by the first save).
ImageDocumentStore &imageProjects();

// What an image editor window asks of the application: whether a recording
// runs, and the capture overlay for a further image.
ImageEditorController::Services imageEditorServices();

// The large preview of pictures (chat, knowledge, studio) as a sheet; its copy
// reports to the pin services.
MaterialImagePreviewOpener materialPreview();

} // namespace tessaron
