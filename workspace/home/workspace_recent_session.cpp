#include "workspace/home/workspace_recent_session.h"

#include "workspace/workspace_navigation.h"

#include <algorithm>

namespace tessaron {

WorkspaceRecentSession::WorkspaceRecentSession(WorkspaceRecentItem::Kind kind, std::optional<QString> selectedID,
                                               bool compactPreview, QObject *parent)
    : QObject(parent), kind_(kind), selectedID_(std::move(selectedID)), compactPreview_(compactPreview) {}

WorkspaceRecentSession &WorkspaceRecentSession::of(WorkspaceNavigation &navigation) {
    static const QString name = QStringLiteral("home.recentSession");
    if (auto *session = navigation.findChild<WorkspaceRecentSession *>(name, Qt::FindDirectChildrenOnly))
        return *session;
    auto *session = new WorkspaceRecentSession(WorkspaceRecentItem::Kind::all, std::nullopt, false, &navigation);
    session->setObjectName(name);
    return *session;
}

void WorkspaceRecentSession::setKind(WorkspaceRecentItem::Kind kind) {
    if (kind_ == kind) return;
    kind_ = kind;
    emit kindChanged();
}

void WorkspaceRecentSession::setSelectedID(const std::optional<QString> &id) {
    if (selectedID_ == id) return;
    selectedID_ = id;
    emit selectionChanged();
}

void WorkspaceRecentSession::setCompactPreview(bool value) {
    if (compactPreview_ == value) return;
    compactPreview_ = value;
    emit selectionChanged();
}

void WorkspaceRecentSession::setScrollID(const std::optional<QString> &id) {
    if (scrollID_ == id) return;
    scrollID_ = id;
}

void WorkspaceRecentSession::reconcile(const std::vector<WorkspaceRecentItem> &visible) {
    auto shows = [&visible](const std::optional<QString> &id) {
        return id && std::any_of(visible.begin(), visible.end(),
                                 [&id](const WorkspaceRecentItem &item) { return item.id == *id; });
    };
    if (!shows(selectedID_)) {
        setSelectedID(visible.empty() ? std::nullopt : std::optional<QString>(visible.front().id));
        setCompactPreview(false);
    }
    if (!shows(scrollID_)) setScrollID(selectedID_);
}

} // namespace tessaron
