#pragma once

// The state of the home page's recent list that outlives the page: kind
// filter, selection, compact preview and scroll target. One per workspace
// navigation, kept as the navigation's child.

#include "workspace/home/workspace_recent_item.h"

#include <QObject>

#include <optional>

namespace tessaron {

class WorkspaceNavigation;

class WorkspaceRecentSession : public QObject {
    Q_OBJECT
  public:
    explicit WorkspaceRecentSession(WorkspaceRecentItem::Kind kind = WorkspaceRecentItem::Kind::all,
                                    std::optional<QString> selectedID = std::nullopt, bool compactPreview = false,
                                    QObject *parent = nullptr);

    // The navigation's session, made on first use.
    static WorkspaceRecentSession &of(WorkspaceNavigation &navigation);

    WorkspaceRecentItem::Kind kind() const { return kind_; }
    const std::optional<QString> &selectedID() const { return selectedID_; }
    bool compactPreview() const { return compactPreview_; }
    const std::optional<QString> &scrollID() const { return scrollID_; }
    void setKind(WorkspaceRecentItem::Kind kind);
    void setSelectedID(const std::optional<QString> &id);
    void setCompactPreview(bool value);
    void setScrollID(const std::optional<QString> &id);

    // Keeps a selection that is still visible; otherwise selects the first row.
    void reconcile(const std::vector<WorkspaceRecentItem> &visible);

  signals:
    void kindChanged();
    void selectionChanged(); // selectedID or compactPreview

  private:
    WorkspaceRecentItem::Kind kind_;
    std::optional<QString> selectedID_;
    bool compactPreview_;
    std::optional<QString> scrollID_;
};

} // namespace tessaron
