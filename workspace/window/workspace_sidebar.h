#pragma once

// The left column of the workspace window: the pages in four fixed groups,
// the page showing marked, the inbox count, folding into a strip of icons.

#include "controls/workspace_page.h"
#include "appearance/theme.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <map>
#include <vector>

class QFont;
class QVBoxLayout;

namespace tessaron {

class NavigationButton;
class WorkspaceNavigation;
class WorkspacePageSet;

struct SidebarGroup {
    QString title;
    std::vector<WorkspacePage> pages;
};

class WorkspaceSidebar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int collapsedWidth = 56;

    // `inboxCount` answers how many knowledge items wait in the inbox, or
    // nothing while that is not known yet (no count is shown then).
    WorkspaceSidebar(WorkspaceNavigation &navigation, std::function<std::optional<int>()> inboxCount, bool collapsed,
                     QWidget *parent = nullptr);

    // The four groups, titles looked up once per process.
    static const std::vector<SidebarGroup> &groups();
    // The groups with only the pages this build can show; empty groups dropped.
    static std::vector<SidebarGroup> shownGroups(const WorkspacePageSet &pages);
    // The settings entry also stands for the three pages shown as its tabs.
    static bool isSelected(WorkspacePage entry, WorkspacePage current);
    // 76 + the widest title, rounded up, kept within 200...240; 200 without titles.
    static int expandedWidth(const std::vector<double> &titleWidths);
    static int expandedWidth(const QFont &font);

    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    void toggleCollapsed();
    // Asks the navigation to move to the page (through the leave protocol).
    void open(WorkspacePage page);
    NavigationButton *entry(WorkspacePage page) const;
    NavigationButton *toggle() const { return toggle_; }
    void refresh();

  signals:
    void collapsedChanged(bool collapsed);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void rebuild();

    WorkspaceNavigation &navigation_;
    std::function<std::optional<int>()> inboxCount_;
    bool collapsed_;
    QVBoxLayout *layout_ = nullptr;
    NavigationButton *toggle_ = nullptr;
    std::map<WorkspacePage, NavigationButton *> entries_;
    ThemeAppearance builtFor_ = ThemeAppearance::light;
};

} // namespace tessaron
