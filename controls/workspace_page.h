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
// The page's identity as text: its Chinese display title, in every language.
QString rawValue(WorkspacePage page);
std::optional<WorkspacePage> fromRawValue(const QString &raw);
// The case name ("archived"), used in accessibility identifiers.
QString caseName(WorkspacePage page);
// The shell texts "shell.page.<case>" and "shell.page.<case>Detail".
QString title(WorkspacePage page);
QString detail(WorkspacePage page);
// Name of the page's symbol in the bundled symbol set.
QString symbol(WorkspacePage page);
// The four pages the settings host shows as tabs.
bool isSettingsSection(WorkspacePage page);
} // namespace WorkspacePages

} // namespace tessaron
