#pragma once

// The first row of the workspace's detail column: the knowledge search (a
// full field bound to the navigation's query, or on pages without a live
// query a compact button that opens the search results), the task-centre
// button and the capture button.

#include "controls/workspace_page.h"
#include "workspace/workspace_page_set.h"

#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tessaron {

class WorkspaceNavigation;

class WorkspaceTopBar : public QWidget {
    Q_OBJECT
  public:
    // `services`: the capture and task-centre buttons' actions.
    WorkspaceTopBar(WorkspaceNavigation &navigation, WorkspaceWindowServices services, QWidget *parent = nullptr);

    // The pages that show the compact search button instead of the field.
    static bool usesCompactSearch(WorkspacePage page);
    // Return in the field leaves the page for the search results, except on these.
    static bool submitsSearch(WorkspacePage page);

    QLineEdit *field() const { return field_; }
    QPushButton *compactButton() const { return compact_; }
    QWidget *fieldBox() const { return fieldBox_; }
    QToolButton *clearButton() const { return clear_; }
    // Ctrl+K: focuses the field, or opens the search page from a compact page.
    void activateSearch();
    void submit();

  protected:
    void changeEvent(QEvent *event) override;

  private:
    void refresh();
    void refreshColors();

    WorkspaceNavigation &navigation_;
    const WorkspaceWindowServices services_;
    QPushButton *compact_ = nullptr;
    QWidget *fieldBox_ = nullptr;
    QLineEdit *field_ = nullptr;
    QToolButton *clear_ = nullptr;
    QToolButton *glass_ = nullptr;
    QToolButton *keycap_ = nullptr;
    QToolButton *tasks_ = nullptr;
    QPushButton *capture_ = nullptr;
    bool focusOnSearch_ = false;
};

} // namespace tessaron
