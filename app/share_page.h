#pragma once

namespace tessaron {

class LocalShareModel;
class WorkspacePageSet;

// The application's one local share.
LocalShareModel &localShare();

// Adds the local share to the workspace window's pages, as its sharing page.
void addSharePage(WorkspacePageSet &pages);

} // namespace tessaron
