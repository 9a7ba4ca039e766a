#pragma once

#include "workspace/home/workspace_recent_view.h"

namespace tessaron {

// Gives the workspace window its home, projects and records pages.
void installHomePages();
// What the home page's controls reach: cards, documents, the graph, OCR,
// screenshot actions and the AI text review.
WorkspaceHomeServices workspaceHomeServices();
// How the home page reads the recent cards: the card store and the card layout.
HomeCardServices homeCardServices();

} // namespace tessaron
