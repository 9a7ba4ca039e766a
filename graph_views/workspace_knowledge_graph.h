#pragma once

// The workspace's items as an explorable graph: built in the background from
// the items and the query (debounced, stale builds dropped), shown in the
// galaxy, explored layer by layer around a picked node, narrowed to one
// topic, with an inspector whose button opens the note behind the pick.

#include "knowledge/graph/knowledge_graph_focus.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace tessaron {

class GraphMotionPower;
class RuntimePreferences;
class WorkspaceGraphGalaxy;

class WorkspaceKnowledgeGraph : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDebounceMilliseconds = 180;

    // The galaxy rests while `runtime` says the machine sleeps or is
    // constrained, and as `power` asks.
    WorkspaceKnowledgeGraph(RuntimePreferences &runtime, GraphMotionPower &power, QList<KnowledgeDraft> drafts,
                            QString query, bool expanded, bool motionAllowed,
                            std::shared_ptr<const KnowledgeSearchIndex> index, std::function<void(const QUuid &)> open,
                            std::optional<QUuid> initialSelection = std::nullopt, QWidget *parent = nullptr);
    ~WorkspaceKnowledgeGraph() override;

    // Inputs: a change of the items or the query rebuilds the graph (debounced).
    void setDrafts(QList<KnowledgeDraft> drafts);
    void setQuery(const QString &query);
    void setIndex(std::shared_ptr<const KnowledgeSearchIndex> index) { index_ = std::move(index); }
    // The folder's scan stopped at its note bound: the count and a line under
    // it say that the graph holds only the notes indexed, and how to reach the rest.
    void setLibraryLimited(bool limited);
    bool libraryLimited() const { return libraryLimited_; }
    QString countText() const;

    const KnowledgeGraph &graph() const { return graph_; }
    std::optional<QUuid> selected() const { return selected_; }
    void setSelected(const std::optional<QUuid> &id);
    bool loading() const { return loading_; }
    int focusDepth() const { return focusDepth_; }
    std::optional<QString> selectedTopic() const { return selectedTopic_; }
    void setSelectedTopic(const std::optional<QString> &topic);
    void showNextLayer();
    int buildsStarted() const { return builds_; }
    WorkspaceGraphGalaxy *galaxy() const { return galaxy_; }
    // Whether the exploration bar shows its controls in a row (else in a column).
    bool barIsRow() const;
    QWidget *explorationBar() const { return bar_; }

  private:
    void scheduleRebuild();
    void rebuild();
    void refresh();
    void rebuildBar();
    void rebuildInspector();

    QList<KnowledgeDraft> drafts_;
    QString query_;
    bool expanded_;
    std::shared_ptr<const KnowledgeSearchIndex> index_;
    std::function<void(const QUuid &)> open_;

    KnowledgeGraph graph_;
    std::optional<QUuid> selected_;
    bool loading_ = true;
    int focusDepth_ = 1;
    std::optional<QString> selectedTopic_;
    QStringList topics_;
    bool libraryLimited_ = false;

    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<bool>> building_;
    int builds_ = 0;
    QTimer *debounce_ = nullptr;
    QVBoxLayout *column_ = nullptr;
    QWidget *bar_ = nullptr;
    QStackedWidget *box_ = nullptr;
    QWidget *spinner_ = nullptr;
    WorkspaceGraphGalaxy *galaxy_ = nullptr;
    QLabel *emptyText_ = nullptr;
    QWidget *empty_ = nullptr;
    QWidget *stats_ = nullptr;
    QWidget *statsBusy_ = nullptr;
    QLabel *count_ = nullptr;
    QLabel *bound_ = nullptr;
    QWidget *inspector_ = nullptr;
};

} // namespace tessaron
