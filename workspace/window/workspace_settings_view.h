#pragma once

// The page that holds the application's settings: a title, a strip of tabs
// and the pane of the selected tab. The panes come from the areas that own
// them (given in the window's page set); only tabs with a pane show.

#include "controls/workspace_page.h"
#include "workspace/workspace_page_set.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace tessaron {

class NavigationButton;
class WorkspaceNavigation;

namespace SettingsPages {
std::optional<SettingsPage> fromRawValue(int raw);
QString title(SettingsPage page);
QString symbol(SettingsPage page);
} // namespace SettingsPages

class WorkspaceSettingsView : public QWidget {
    Q_OBJECT
  public:
    explicit WorkspaceSettingsView(WorkspaceNavigation &navigation, QWidget *parent = nullptr);

    // The tabs in display order.
    static const std::vector<SettingsPage> &tabs();
    // The tab the page and the stored tab stand for.
    static SettingsPage currentTab(WorkspacePage page, int settingsTab);
    SettingsPage currentTab() const;
    // A tab click: stores the tab at once where the settings page keeps it, then asks to move.
    void select(SettingsPage tab);
    NavigationButton *tabButton(SettingsPage tab) const;
    QWidget *pane() const { return pane_; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refresh();
    // Titles on the tabs only while every tab fits the row with its title
    // (a window at half a small screen): else symbols, named by their tips.
    void fitTabs();

    WorkspaceNavigation &navigation_;
    QVBoxLayout *column_ = nullptr;
    QWidget *tabRow_ = nullptr;
    QPointer<QVBoxLayout> paneLayout_; // the shown pane's
    std::map<SettingsPage, NavigationButton *> buttons_;
    QWidget *pane_ = nullptr;
    std::optional<SettingsPage> shownTab_;
};

} // namespace tessaron
