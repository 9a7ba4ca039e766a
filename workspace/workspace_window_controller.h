#pragma once

// Placeholder of the workspace window (its issue builds the pages, sidebar
// and navigation): one main window that shows the requested page's title and,
// where the application supplies one, the page's content.

#include "workspace/workspace_page.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace tessaron {

class WorkspaceWindowController {
  public:
    static WorkspaceWindowController &shared();
    static bool exists();

    QMainWindow *window();
    // Opens the window (on the page when one is given) and brings it forward.
    void show(std::optional<WorkspacePage> page = std::nullopt);
    void showAbout();
    std::optional<WorkspacePage> currentPage() const { return page_; }

    // Content of a page, made by the application when the page is first shown.
    static void setPageFactory(std::function<QWidget *(WorkspacePage)> factory);
    // Decorates each main window (the application's menu bar).
    static void setWindowDecorator(std::function<void(QMainWindow *)> decorator);

  private:
    WorkspaceWindowController();
    void navigate(WorkspacePage page);

    QPointer<QMainWindow> window_;
    QLabel *heading_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    std::optional<WorkspacePage> page_;
};

} // namespace tessaron
