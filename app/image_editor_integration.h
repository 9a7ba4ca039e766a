#pragma once

namespace tessaron {

// At launch: the capture overlay's editor action, the library's "open in
// editor" (page, inspector and preview window), a pinned image's Edit and a
// capture note's image project open image editor windows; the overlay's
// watermark actions open the watermark editor.
void installImageEditor();

} // namespace tessaron
