#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// The pages of the workspace window, in their fixed order.
enum class WorkspacePage {
    sharing,
    vault,
    videos,
    about,
    studio,
    chat,
    home,
    inbox,
    projects,
    archived,
    timeline,
    library,
    skipped,
    ai,
    connection,
    settings,
    privacy,
    guide,
    search,
};

namespace WorkspacePages {
const std::vector<WorkspacePage> &allCases();
QString rawValue(WorkspacePage page);
std::optional<WorkspacePage> fromRawValue(const QString &raw);
// The shell text "shell.page.<case name>".
QString title(WorkspacePage page);
} // namespace WorkspacePages

} // namespace tessaron
