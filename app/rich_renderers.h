#pragma once

#include "knowledge_pages/blocks/rich_renderers.h"

namespace tessaron {

// The application's formula and diagram renderers, made on first use (on
// the main thread) and kept for the process; none starts its engine or web
// page before it is asked to render.
const RichRenderers &richRenderers();

} // namespace tessaron
