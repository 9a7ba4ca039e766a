#include "workspace/workspace_page_set.h"

namespace tessaron {

void WorkspacePageSet::add(WorkspacePage page, WorkspacePageProvider provider) {
    providers_[page] = std::move(provider);
}

void WorkspacePageSet::addSettingsPane(SettingsPage page, SettingsPaneFactory factory) {
    // An empty factory would count as a pane and show a tab with nothing behind it.
    if (!factory) return;
    panes_[page] = std::move(factory);
}

const WorkspacePageProvider *WorkspacePageSet::provider(WorkspacePage page) const {
    auto it = providers_.find(page);
    return it == providers_.end() ? nullptr : &it->second;
}

bool WorkspacePageSet::isAvailable(WorkspacePage page) const {
    switch (page) {
    case WorkspacePage::about:
        return true;
    case WorkspacePage::settings:
        return hasSettingsPanes();
    case WorkspacePage::ai:
        return settingsPane(SettingsPage::assistant) != nullptr;
    case WorkspacePage::connection:
        return settingsPane(SettingsPage::knowledge) != nullptr;
    case WorkspacePage::privacy:
        return settingsPane(SettingsPage::privacy) != nullptr;
    case WorkspacePage::guide:
        return settingsPane(SettingsPage::guide) != nullptr;
    default:
        break;
    }
    const WorkspacePageProvider *p = provider(page);
    return p && p->make;
}

const WorkspacePageSet::SettingsPaneFactory *WorkspacePageSet::settingsPane(SettingsPage page) const {
    auto it = panes_.find(page);
    return it == panes_.end() ? nullptr : &it->second;
}

} // namespace tessaron
