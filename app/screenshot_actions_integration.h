#pragma once

class QImage;

namespace tessaron {

struct LibraryEntry;

// The AI actions window for a library entry, its original text included.
void openLibraryScreenshotActions(const LibraryEntry &entry, const QImage &image);

// At launch: the screenshot action and translation windows reach the OCR
// engines, the knowledge folder, the library's title rule and the AI settings
// page; the home page opens screenshot actions.
void installScreenshotActions();

} // namespace tessaron
