#include "app/page_content.h"

#include "app/ui/shortcut_settings_view.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

void installPageContent() {
    WorkspaceWindowController::setPageFactory([](WorkspacePage page) -> QWidget * {
        if (page == WorkspacePage::settings) return new ShortcutSettingsView();
        return nullptr;
    });
}

} // namespace tessaron
