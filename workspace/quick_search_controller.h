#pragma once

namespace tessaron {

// Placeholder of quick search.
class QuickSearchController {
  public:
    static QuickSearchController &shared();
    void show();
};

} // namespace tessaron
