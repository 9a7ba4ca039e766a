#pragma once

// What the application shell uses of the AI area at launch: the move of a
// legacy API key (ai_key_store.h) and the status-bar item's image.

#include "ai/ai_key_store.h"

#include <QIcon>

namespace tessaron {

// The 18 x 18 point template image of the status-bar item.
QIcon statusItemImage();

} // namespace tessaron
