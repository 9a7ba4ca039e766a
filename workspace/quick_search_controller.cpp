#include "workspace/quick_search_controller.h"

namespace tessaron {

QuickSearchController &QuickSearchController::shared() {
    static QuickSearchController *instance = new QuickSearchController();
    return *instance;
}

void QuickSearchController::show() {}

} // namespace tessaron
