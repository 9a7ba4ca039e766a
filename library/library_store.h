#pragma once

#include "library/store/library_store.h"

namespace tessaron {

// Placeholder of the library window controller: created on first use by the
// shell's library command; nothing is called on it.
class LibraryWindowController {
  public:
    static LibraryWindowController &shared();
};

} // namespace tessaron
