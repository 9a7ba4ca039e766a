#include "library/library_store.h"

namespace tessaron {

LibraryWindowController &LibraryWindowController::shared() {
    static LibraryWindowController *instance = new LibraryWindowController();
    return *instance;
}

} // namespace tessaron
