#pragma once

#include <QString>

namespace tessaron {

class ShortcutStore;

// The capture shortcut as the first-run windows name it: the user's own
// chord, the disabled text, or the preset's default.
QString captureShortcutDisplayText(const ShortcutStore &shortcuts);

} // namespace tessaron
