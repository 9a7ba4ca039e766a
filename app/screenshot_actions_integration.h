#pragma once

class QImage;

namespace tessaron {

struct LibraryEntry;

// The AI actions window for a library entry, its original text included.
void openLibraryScreenshotActions(const LibraryEntry &entry, const QImage &image);
// The same window from the home page, without the original text.
void openHomeScreenshotActions(const LibraryEntry &entry, const QImage &image);

// At launch: the screenshot action and translation windows reach the OCR
// engines, the knowledge folder, the library's title rule and the AI settings
// page.
void installScreenshotActions();

} // namespace tessaron
