#include "workspace/workspace_page_registry.h"

#include <map>

namespace tessaron::WorkspacePageRegistry {

namespace {
std::map<WorkspacePage, WorkspacePageProvider> &providers() {
    static std::map<WorkspacePage, WorkspacePageProvider> map;
    return map;
}
std::map<int, SettingsPaneFactory> &panes() {
    static std::map<int, SettingsPaneFactory> map;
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
    if (page == WorkspacePage::ai) return settingsPane(2) != nullptr;
    if (page == WorkspacePage::connection) return settingsPane(4) != nullptr;
    if (page == WorkspacePage::privacy) return settingsPane(1) != nullptr;
    if (page == WorkspacePage::guide) return settingsPane(3) != nullptr;
    const WorkspacePageProvider *p = provider(page);
    return p && p->make;
}

void installSettingsPane(int settingsPage, SettingsPaneFactory factory) {
    panes()[settingsPage] = std::move(factory);
}

void removeSettingsPane(int settingsPage) {
    panes().erase(settingsPage);
}

const SettingsPaneFactory *settingsPane(int settingsPage) {
    auto it = panes().find(settingsPage);
    return it == panes().end() ? nullptr : &it->second;
}

bool hasSettingsPanes() {
    return !panes().empty();
}

} // namespace tessaron::WorkspacePageRegistry

namespace tessaron {
WorkspaceWindowServices &WorkspaceWindowServices::shared() {
    static WorkspaceWindowServices services;
    return services;
}
} // namespace tessaron
