#pragma once

// Placeholders of the AI providers subsystem used at launch: the move of a
// legacy API key (nothing to move before the key storage exists) and the
// status-bar item's image.

#include <QIcon>

namespace tessaron {

void migrateLegacyAPIKey();

// The 18 x 18 point template image of the status-bar item.
QIcon statusItemImage();

} // namespace tessaron
