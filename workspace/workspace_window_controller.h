#pragma once

// The one workspace window of the application and its navigation model:
// builds the window, restores and fits its frame to the screen, hosts the
// root view, brings the window forward on a chosen page and decides whether
// it may close.

#include "controls/workspace_page.h"
#include "workspace/workspace_page_set.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

namespace tessaron {

class KnowledgeWorkspaceModel;
class WorkspaceNavigation;
class WorkspaceView;
struct WorkspaceChatHooks;
struct WorkspaceLeaveHooks;

class WorkspaceWindowController {
  public:
    // `knowledge` is the knowledge workspace the window shows and starts;
    // `decorate` dresses the window once built (the application's menu bar);
    // `services` are the window's actions of later areas; `pages` the pages
    // and settings panes of the other areas; `leave` and `chat` are how its
    // navigation reaches the chat and the studio.
    WorkspaceWindowController(KnowledgeWorkspaceModel &knowledge, std::function<void(QMainWindow *)> decorate,
                              WorkspaceWindowServices services, WorkspacePageSet pages, WorkspaceLeaveHooks leave,
                              WorkspaceChatHooks chat);
    ~WorkspaceWindowController();
    WorkspaceWindowController(const WorkspaceWindowController &) = delete;
    WorkspaceWindowController &operator=(const WorkspaceWindowController &) = delete;

    // Whether this controller's window has been built.
    bool hasWindow() const { return !window_.isNull(); }
    QMainWindow *window();
    WorkspaceNavigation &navigation();
    WorkspaceView *view();
    KnowledgeWorkspaceModel &knowledge() const { return knowledge_; }
    const WorkspaceWindowServices &services() const { return services_; }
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

  private:
    void build();

    KnowledgeWorkspaceModel &knowledge_;
    const std::function<void(QMainWindow *)> decorate_;
    const WorkspaceWindowServices services_;
    WorkspaceNavigation *navigation_ = nullptr;
    QPointer<QMainWindow> window_;
    WorkspaceView *view_ = nullptr;
    bool closeAllowed_ = false;
};

} // namespace tessaron
