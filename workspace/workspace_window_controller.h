#pragma once

// The one workspace window of the application and its navigation model:
// builds the window, restores and fits its frame to the screen, hosts the
// root view, brings the window forward on a chosen page and decides whether
// it may close.

#include "controls/workspace_page.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

namespace tessaron {

class WorkspaceNavigation;
class WorkspaceView;

class WorkspaceWindowController {
  public:
    static WorkspaceWindowController &shared();
    static bool exists();

    QMainWindow *window();
    WorkspaceNavigation &navigation();
    WorkspaceView *view();
    // Opens the window (on the page when one is given; the page changes once
    // the current page's pending work allows it) and brings it forward.
    void show(std::optional<WorkspacePage> page = std::nullopt);
    void showAbout();
    std::optional<WorkspacePage> currentPage() const;

    // Whether the window may close now; when pending work must be saved first,
    // starts that and closes the window once it succeeded.
    bool windowShouldClose();
    // Saves the window's frame under the autosave name.
    void saveFrame();

    // Decorates each main window (the application's menu bar).
    static void setWindowDecorator(std::function<void(QMainWindow *)> decorator);

  private:
    WorkspaceWindowController();
    void build();

    WorkspaceNavigation *navigation_ = nullptr;
    QPointer<QMainWindow> window_;
    WorkspaceView *view_ = nullptr;
    bool closeAllowed_ = false;
};

} // namespace tessaron
