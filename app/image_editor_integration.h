#pragma once

#include "image/image_editor_controller.h"
#include "imaging/material_image_source.h"

namespace tessaron {

// At launch: the capture overlay's editor action, the library's "open in
// editor" (page, inspector and preview window), a pinned image's Edit and a
// capture note's image project open image editor windows; the overlay's
// watermark actions open the watermark editor.
void installImageEditor();

// What an image editor window asks of the application: whether a recording
// runs, and the capture overlay for a further image.
ImageEditorController::Services imageEditorServices();

// The large preview of pictures (chat, knowledge, studio) as a sheet; its copy
// reports to the pin services.
MaterialImagePreviewOpener materialPreview();

} // namespace tessaron
