#pragma once

// The modal sheet in which the user explores the knowledge graph: a title
// row with a close button, a search field, and the graph page in its
// expanded layout with motion allowed. Escape closes it.

#include "knowledge/search/knowledge_search_index.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QToolButton;

namespace tessaron {

class GraphMotionPower;
class RuntimePreferences;
class WorkspaceKnowledgeGraph;

class WorkspaceGraphSheet : public QDialog {
    Q_OBJECT
  public:
    WorkspaceGraphSheet(RuntimePreferences &runtime, GraphMotionPower &power, QList<KnowledgeDraft> drafts,
                        std::shared_ptr<const KnowledgeSearchIndex> index, QString query,
                        std::optional<QUuid> initialFocus, std::function<void()> close,
                        std::function<void(const QUuid &)> open, QWidget *parent = nullptr);

    WorkspaceKnowledgeGraph *page() const { return page_; }
    QLineEdit *searchField() const { return field_; }
    QString query() const;
    void clearQuery();

  protected:
    void reject() override;

  private:
    std::function<void()> close_;
    QLineEdit *field_ = nullptr;
    QToolButton *clear_ = nullptr;
    WorkspaceKnowledgeGraph *page_ = nullptr;
};

} // namespace tessaron
