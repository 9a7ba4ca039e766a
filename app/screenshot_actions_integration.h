#pragma once

namespace tessaron {

// At launch: the screenshot action and translation windows reach the OCR
// engines, the knowledge folder, the library's title rule and the AI settings
// page; the library and home open screenshot actions.
void installScreenshotActions();

} // namespace tessaron
