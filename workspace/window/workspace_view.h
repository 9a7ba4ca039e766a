#pragma once

// The root view of the workspace window: the sidebar beside a detail column
// of top bar, page header, page content (or the capture-note editor), status
// line and consent view.

#include "workspace/workspace_page.h"

#include <QWidget>

#include <map>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class KnowledgeWorkspaceModel;
class WorkspaceNavigation;
class WorkspaceSidebar;
class WorkspaceTopBar;

class WorkspaceView : public QWidget {
    Q_OBJECT
  public:
    WorkspaceView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, bool sidebarCollapsed,
                  QWidget *parent = nullptr);

    // The pages that show a title and subtitle above their content.
    static bool hasHeader(WorkspacePage page);

    WorkspaceSidebar *sidebar() const { return sidebar_; }
    WorkspaceTopBar *topBar() const { return topBar_; }
    // The view showing for the current page (built on first show).
    QWidget *currentPageView() const;
    QWidget *statusBar() const { return status_; }
    QLabel *statusText() const { return statusText_; }
    QPushButton *discardButton() const { return discard_; }
    // Asks to confirm, then drops the capture-note editor.
    void confirmDiscard();

  signals:
    void sidebarCollapsedChanged(bool collapsed);

  protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void showPage();
    QWidget *pageView(WorkspacePage page);
    QWidget *makePage(WorkspacePage page);
    void refreshStatus();
    void refreshEditor();

    KnowledgeWorkspaceModel &model_;
    WorkspaceNavigation &navigation_;
    WorkspaceSidebar *sidebar_ = nullptr;
    WorkspaceTopBar *topBar_ = nullptr;
    QStackedWidget *center_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    QWidget *editorHost_ = nullptr;
    QPushButton *back_ = nullptr;
    QWidget *status_ = nullptr;
    QLabel *statusText_ = nullptr;
    QPushButton *discard_ = nullptr;
    QToolButton *closeNotice_ = nullptr;
    std::map<WorkspacePage, QWidget *> views_;
};

} // namespace tessaron
