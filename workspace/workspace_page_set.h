#pragma once

// The pages other areas supply to the workspace window. The application
// builds one set with a provider per page and hands it to the window; a page
// without a provider (and not one the workspace builds itself) is left out of
// the sidebar, and the openers refuse it.

#include "controls/workspace_page.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <map>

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

class WorkspacePageSet {
  public:
    using SettingsPaneFactory = std::function<QWidget *()>;

    // A later provider or pane for the same page replaces the earlier one.
    void add(WorkspacePage page, WorkspacePageProvider provider);
    void addSettingsPane(SettingsPage page, SettingsPaneFactory factory);

    // The page's provider, or null.
    const WorkspacePageProvider *provider(WorkspacePage page) const;
    // Provided, or one of the pages the workspace builds itself (about, the
    // settings pages once any settings pane is there, and the guide with its pane).
    bool isAvailable(WorkspacePage page) const;
    // The settings page's pane, or null.
    const SettingsPaneFactory *settingsPane(SettingsPage page) const;
    bool hasSettingsPanes() const { return !panes_.empty(); }

  private:
    std::map<WorkspacePage, WorkspacePageProvider> providers_;
    std::map<SettingsPage, SettingsPaneFactory> panes_;
};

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
