#pragma once

#include "workspace/home/workspace_recent_view.h"

namespace tessaron {

class WorkspacePageSet;
class YesterdayReviewModel;

// The application's one review of yesterday, kept in its cache file across
// launches, analysing with the application's AI source.
YesterdayReviewModel &yesterdayReview();

// Adds the home, projects and records pages to the workspace window's pages.
void addHomePages(WorkspacePageSet &pages);
// What the home page's controls reach: cards, documents, the graph, OCR,
// screenshot actions and the AI text review.
WorkspaceHomeServices workspaceHomeServices();
// How the home page reads the recent cards: the card store and the card layout.
HomeCardServices homeCardServices();

} // namespace tessaron
