#pragma once

// The projects page: one card per project text of the workspace's items, with
// its counts and newest title; choosing one opens the search page filtered to it.

#include <QStringList>
#include <QWidget>

class QGridLayout;
class QScrollArea;
class QVBoxLayout;

namespace tessaron {

class KnowledgeWorkspaceModel;
class WorkspaceNavigation;
struct WorkspaceSnapshot;

// A titled card: symbol and title, an optional text button, then free content.
class WorkspaceCard : public QWidget {
    Q_OBJECT
  public:
    WorkspaceCard(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    // Adds a child below the header.
    void addContent(QWidget *content);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QVBoxLayout *column_ = nullptr;
};

class WorkspaceProjectsView : public QWidget {
    Q_OBJECT
  public:
    struct ProjectSummary {
        int total = 0;
        int archived = 0;
        QString newestTitle;
    };
    WorkspaceProjectsView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, QWidget *parent = nullptr);

    // Distinct non-empty project texts, in plain string order.
    static QStringList projects(const WorkspaceSnapshot &snapshot);
    static ProjectSummary summary(const WorkspaceSnapshot &snapshot, const QString &project);
    void choose(const QString &project);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void rebuild();
    void layoutCards();

    KnowledgeWorkspaceModel &model_;
    WorkspaceNavigation &navigation_;
    QScrollArea *scroll_ = nullptr;
    QWidget *grid_ = nullptr;
    QGridLayout *layout_ = nullptr;
    QList<QWidget *> cells_;
    int columns_ = 0;
};

} // namespace tessaron
