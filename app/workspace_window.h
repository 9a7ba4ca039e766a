#pragma once

namespace tessaron {

class WorkspaceWindowController;

// The application's workspace window controller: the main menu on its window,
// the pages of every built area, and its navigation's ways into the chat and
// the studio. The delegate makes
// it at its start; areas get it, or the one function they need, from app/.
WorkspaceWindowController &workspaceWindow();

} // namespace tessaron
