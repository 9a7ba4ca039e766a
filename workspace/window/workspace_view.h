#pragma once

// The root view of the workspace window: the sidebar beside a detail column
// of top bar, page header, page content (or the capture-note editor), status
// line and consent view.

#include "controls/workspace_page.h"
#include "workspace/workspace_page_set.h"

#include <QWidget>

#include <map>

class QLabel;
class QDialog;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class CaptureNoteEditing;
class KnowledgeIndexRecoveryView;
class KnowledgeWorkspaceModel;
class NoteEditorModel;
class WorkspaceNavigation;
class WorkspaceSidebar;
class WorkspaceTopBar;

class WorkspaceView : public QWidget {
    Q_OBJECT
  public:
    // `services`: the window's actions of later areas (capture, task centre,
    // consent view, update section).
    WorkspaceView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, WorkspaceWindowServices services,
                  bool sidebarCollapsed, QWidget *parent = nullptr);

    // The pages that show a title and subtitle above their content.
    static bool hasHeader(WorkspacePage page);

    WorkspaceSidebar *sidebar() const { return sidebar_; }
    WorkspaceTopBar *topBar() const { return topBar_; }
    // The view showing for the current page (built on first show).
    QWidget *currentPageView() const;
    QWidget *statusBar() const { return status_; }
    // The capture-note editor's view while one is open.
    QWidget *editorView() const { return editorView_; }
    QLabel *statusText() const { return statusText_; }
    QPushButton *discardButton() const { return discard_; }
    // The note editor shown over pages other than the knowledge library.
    QDialog *noteSheet() const { return noteSheet_; }
    QProgressBar *collectingIndicator() const { return collecting_; }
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
    void refreshNoteSheet();

    KnowledgeWorkspaceModel &model_;
    WorkspaceNavigation &navigation_;
    const WorkspaceWindowServices services_;
    WorkspaceSidebar *sidebar_ = nullptr;
    WorkspaceTopBar *topBar_ = nullptr;
    QStackedWidget *center_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    QWidget *editorHost_ = nullptr;
    QWidget *editorView_ = nullptr;
    const CaptureNoteEditing *hostedEditor_ = nullptr;
    QPushButton *back_ = nullptr;
    QWidget *status_ = nullptr;
    QProgressBar *collecting_ = nullptr;
    QLabel *statusText_ = nullptr;
    KnowledgeIndexRecoveryView *recovery_ = nullptr;
    QPushButton *discard_ = nullptr;
    QToolButton *closeNotice_ = nullptr;
    std::map<WorkspacePage, QWidget *> views_;
    QDialog *noteSheet_ = nullptr;
    NoteEditorModel *noteSheetEditor_ = nullptr;
};

} // namespace tessaron
