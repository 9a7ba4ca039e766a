#pragma once

namespace tessaron {

class WorkspacePageSet;

// Adds the local share to the workspace window's pages, as its sharing page.
void addSharePage(WorkspacePageSet &pages);

} // namespace tessaron
