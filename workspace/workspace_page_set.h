#pragma once

// The pages other areas supply to the workspace window. The application
// installs one provider per page at launch; a page without a provider (and
// not one the workspace builds itself) is left out of the sidebar, and the
// openers refuse it.

#include "controls/workspace_page.h"

#include <QString>
#include <QUuid>

#include <functional>

class QWidget;

namespace tessaron {

class WorkspaceNavigation;

struct WorkspacePageProvider {
    // Makes the page's view once; the window keeps it for its whole life, so
    // the page's own browsing state survives page changes.
    std::function<QWidget *(WorkspaceNavigation &)> make;
    // Clears the page's filters and selects the item; false when the item is not there.
    std::function<bool(const QUuid &)> reveal;
    // Shows the page filtered by a query, with no selection.
    std::function<void(const QString &)> showQuery;
};

// The classic settings pages, with the raw values the navigation stores.
enum class SettingsPage {
    general = 0,
    privacy = 1,
    assistant = 2,
    guide = 3,
    knowledge = 4,
    capture = 5,
    shortcuts = 6
};

namespace WorkspacePageRegistry {
void install(WorkspacePage page, WorkspacePageProvider provider);
void remove(WorkspacePage page);
// The installed provider, or null.
const WorkspacePageProvider *provider(WorkspacePage page);
// Installed, or one of the pages the workspace builds itself (about, the
// settings pages once any settings pane is installed, and the guide with its pane).
bool isAvailable(WorkspacePage page);

// Settings panes, one per settings page.
using SettingsPaneFactory = std::function<QWidget *()>;
void installSettingsPane(SettingsPage page, SettingsPaneFactory factory);
void removeSettingsPane(SettingsPage page);
const SettingsPaneFactory *settingsPane(SettingsPage page);
bool hasSettingsPanes();
} // namespace WorkspacePageRegistry

// Actions of the window that belong to later areas; the application hands
// them to the window's controller.
struct WorkspaceWindowServices {
    // Starts a region capture (the window is ordered out first).
    std::function<void()> startCapture;
    // Shows the task centre; without it the top bar shows no task button.
    std::function<void()> showTaskCenter;
    // The analytics consent view under the detail column.
    std::function<QWidget *()> makeConsentView;
    // The software-update section of the about page.
    std::function<QWidget *()> makeUpdateSection;
    // The editor of the open note, in a sheet while a page other than the library is shown.
    std::function<QWidget *(QWidget *parent)> makeNoteEditorView;
};

} // namespace tessaron
