#pragma once

// Placeholder of the screenshot library store: the launch step that loads
// the index in the background (the store comes with its own issue).

namespace tessaron {

class LibraryStore {
  public:
    static void loadInBackground();
};

// Placeholder of the library window controller: created on first use by the
// shell's library command; nothing is called on it.
class LibraryWindowController {
  public:
    static LibraryWindowController &shared();
};

} // namespace tessaron
