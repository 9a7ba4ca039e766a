#include "controls/workspace_page.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

namespace tessaron::WorkspacePages {

namespace {
struct PageInfo {
    WorkspacePage page;
    const char *caseName;
    const char *raw; // UTF-8
    const char *symbol;
    ShellUIKey title;
    ShellUIKey detail;
};
const PageInfo kPages[] = {
    {WorkspacePage::sharing, "sharing", "限时分享", "arrow.up.forward.app", ShellUIKey::page_sharing,
     ShellUIKey::page_sharingDetail},
    {WorkspacePage::vault, "vault", "保险箱", "lock.shield", ShellUIKey::page_vault, ShellUIKey::page_vaultDetail},
    {WorkspacePage::videos, "videos", "视频", "video", ShellUIKey::page_videos, ShellUIKey::page_videosDetail},
    {WorkspacePage::about, "about", "关于 Tessaron", "info.circle", ShellUIKey::page_about,
     ShellUIKey::page_aboutDetail},
    {WorkspacePage::studio, "studio", "写作", "square.and.pencil", ShellUIKey::page_studio,
     ShellUIKey::page_studioDetail},
    {WorkspacePage::chat, "chat", "AI 对话", "bubble.left.and.bubble.right", ShellUIKey::page_chat,
     ShellUIKey::page_chatDetail},
    {WorkspacePage::home, "home", "首页", "clock.arrow.circlepath", ShellUIKey::page_home, ShellUIKey::page_homeDetail},
    {WorkspacePage::inbox, "inbox", "待整理", "tray", ShellUIKey::page_inbox, ShellUIKey::page_inboxDetail},
    {WorkspacePage::projects, "projects", "项目", "square.grid.2x2", ShellUIKey::page_projects,
     ShellUIKey::page_projectsDetail},
    {WorkspacePage::archived, "archived", "知识库", "books.vertical", ShellUIKey::page_archived,
     ShellUIKey::page_archivedDetail},
    {WorkspacePage::timeline, "timeline", "时间线", "clock", ShellUIKey::page_timeline,
     ShellUIKey::page_timelineDetail},
    {WorkspacePage::library, "library", "截图图库", "photo.on.rectangle", ShellUIKey::page_library,
     ShellUIKey::page_libraryDetail},
    {WorkspacePage::skipped, "skipped", "暂不入库", "archivebox", ShellUIKey::page_skipped,
     ShellUIKey::page_skippedDetail},
    {WorkspacePage::ai, "ai", "AI 接入", "sparkles", ShellUIKey::page_ai, ShellUIKey::page_aiDetail},
    {WorkspacePage::connection, "connection", "知识库与存储", "externaldrive", ShellUIKey::page_connection,
     ShellUIKey::page_connectionDetail},
    {WorkspacePage::settings, "settings", "设置", "slider.horizontal.3", ShellUIKey::page_settings,
     ShellUIKey::page_settingsDetail},
    {WorkspacePage::privacy, "privacy", "隐私与权限", "hand.raised", ShellUIKey::page_privacy,
     ShellUIKey::page_privacyDetail},
    {WorkspacePage::guide, "guide", "使用指南", "questionmark.circle", ShellUIKey::page_guide,
     ShellUIKey::page_guideDetail},
    {WorkspacePage::search, "search", "搜索结果", "magnifyingglass", ShellUIKey::page_search,
     ShellUIKey::page_searchDetail},
};

const PageInfo &info(WorkspacePage page) {
    return kPages[static_cast<int>(page)];
}
} // namespace

const std::vector<WorkspacePage> &allCases() {
    static const std::vector<WorkspacePage> all = [] {
        std::vector<WorkspacePage> v;
        for (const PageInfo &p : kPages) v.push_back(p.page);
        return v;
    }();
    return all;
}

QString rawValue(WorkspacePage page) {
    return QString::fromUtf8(info(page).raw);
}

std::optional<WorkspacePage> fromRawValue(const QString &raw) {
    for (const PageInfo &p : kPages)
        if (raw == QString::fromUtf8(p.raw)) return p.page;
    return std::nullopt;
}

QString caseName(WorkspacePage page) {
    return QString::fromLatin1(info(page).caseName);
}

QString title(WorkspacePage page) {
    return L10n::shell(info(page).title);
}

QString detail(WorkspacePage page) {
    return L10n::shell(info(page).detail);
}

QString symbol(WorkspacePage page) {
    return QString::fromLatin1(info(page).symbol);
}

bool isSettingsSection(WorkspacePage page) {
    return page == WorkspacePage::ai || page == WorkspacePage::connection || page == WorkspacePage::settings ||
           page == WorkspacePage::privacy;
}

} // namespace tessaron::WorkspacePages
