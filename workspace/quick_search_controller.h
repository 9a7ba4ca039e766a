#pragma once

namespace tessaron {

// Placeholder of quick search.
class QuickSearchController {
  public:
    static QuickSearchController &shared();
    // Whether this build has quick search: until it does, its command is shown disabled.
    static bool available() { return false; }
    void show();
};

} // namespace tessaron
