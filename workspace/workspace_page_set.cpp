#include "workspace/workspace_page_registry.h"

#include <map>

namespace tessaron::WorkspacePageRegistry {

namespace {
std::map<WorkspacePage, WorkspacePageProvider> &providers() {
    static std::map<WorkspacePage, WorkspacePageProvider> map;
    return map;
}
std::map<SettingsPage, SettingsPaneFactory> &panes() {
    static std::map<SettingsPage, SettingsPaneFactory> map;
    return map;
}
} // namespace

void install(WorkspacePage page, WorkspacePageProvider provider) {
    providers()[page] = std::move(provider);
}

void remove(WorkspacePage page) {
    providers().erase(page);
}

const WorkspacePageProvider *provider(WorkspacePage page) {
    auto it = providers().find(page);
    return it == providers().end() ? nullptr : &it->second;
}

bool isAvailable(WorkspacePage page) {
    if (page == WorkspacePage::about) return true;
    if (page == WorkspacePage::settings) return hasSettingsPanes();
    if (page == WorkspacePage::ai) return settingsPane(SettingsPage::assistant) != nullptr;
    if (page == WorkspacePage::connection) return settingsPane(SettingsPage::knowledge) != nullptr;
    if (page == WorkspacePage::privacy) return settingsPane(SettingsPage::privacy) != nullptr;
    if (page == WorkspacePage::guide) return settingsPane(SettingsPage::guide) != nullptr;
    const WorkspacePageProvider *p = provider(page);
    return p && p->make;
}

void installSettingsPane(SettingsPage page, SettingsPaneFactory factory) {
    panes()[page] = std::move(factory);
}

void removeSettingsPane(SettingsPage page) {
    panes().erase(page);
}

const SettingsPaneFactory *settingsPane(SettingsPage page) {
    auto it = panes().find(page);
    return it == panes().end() ? nullptr : &it->second;
}

bool hasSettingsPanes() {
    return !panes().empty();
}

} // namespace tessaron::WorkspacePageRegistry

namespace tessaron {} // namespace tessaron
