#include "workspace/workspace_window_controller.h"

#include "workspace/knowledge_workspace_model.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaron {

namespace WorkspacePages {

namespace {
struct PageInfo {
    WorkspacePage page;
    const char *raw;
    ShellUIKey title;
};
const PageInfo kPages[] = {
    {WorkspacePage::sharing, "sharing", ShellUIKey::page_sharing},
    {WorkspacePage::vault, "vault", ShellUIKey::page_vault},
    {WorkspacePage::videos, "videos", ShellUIKey::page_videos},
    {WorkspacePage::about, "about", ShellUIKey::page_about},
    {WorkspacePage::studio, "studio", ShellUIKey::page_studio},
    {WorkspacePage::chat, "chat", ShellUIKey::page_chat},
    {WorkspacePage::home, "home", ShellUIKey::page_home},
    {WorkspacePage::inbox, "inbox", ShellUIKey::page_inbox},
    {WorkspacePage::projects, "projects", ShellUIKey::page_projects},
    {WorkspacePage::archived, "archived", ShellUIKey::page_archived},
    {WorkspacePage::timeline, "timeline", ShellUIKey::page_timeline},
    {WorkspacePage::library, "library", ShellUIKey::page_library},
    {WorkspacePage::skipped, "skipped", ShellUIKey::page_skipped},
    {WorkspacePage::ai, "ai", ShellUIKey::page_ai},
    {WorkspacePage::connection, "connection", ShellUIKey::page_connection},
    {WorkspacePage::settings, "settings", ShellUIKey::page_settings},
    {WorkspacePage::privacy, "privacy", ShellUIKey::page_privacy},
    {WorkspacePage::guide, "guide", ShellUIKey::page_guide},
    {WorkspacePage::search, "search", ShellUIKey::page_search},
};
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
    return QString::fromLatin1(kPages[static_cast<int>(page)].raw);
}

std::optional<WorkspacePage> fromRawValue(const QString &raw) {
    for (const PageInfo &p : kPages)
        if (raw == QLatin1String(p.raw)) return p.page;
    return std::nullopt;
}

QString title(WorkspacePage page) {
    return L10n::shell(kPages[static_cast<int>(page)].title);
}

} // namespace WorkspacePages

namespace {
std::function<QWidget *(WorkspacePage)> g_pageFactory;
std::function<void(QMainWindow *)> g_decorator;
WorkspaceWindowController *g_shared = nullptr;
} // namespace

void WorkspaceWindowController::setPageFactory(std::function<QWidget *(WorkspacePage)> factory) {
    g_pageFactory = std::move(factory);
}

void WorkspaceWindowController::setWindowDecorator(std::function<void(QMainWindow *)> decorator) {
    g_decorator = std::move(decorator);
}

WorkspaceWindowController &WorkspaceWindowController::shared() {
    if (!g_shared) g_shared = new WorkspaceWindowController();
    return *g_shared;
}

bool WorkspaceWindowController::exists() {
    return g_shared != nullptr;
}

WorkspaceWindowController::WorkspaceWindowController() = default;

QMainWindow *WorkspaceWindowController::window() {
    if (!window_) {
        window_ = new QMainWindow();
        window_->setObjectName(QStringLiteral("Tessaron.Workspace"));
        window_->setWindowTitle(QStringLiteral("Tessaron"));
        window_->resize(980, 680);
        auto *central = new QWidget(window_);
        auto *column = new QVBoxLayout(central);
        column->setContentsMargins(28, 22, 28, 22);
        column->setSpacing(14);
        heading_ = new QLabel(central);
        QFont f = heading_->font();
        f.setPointSizeF(f.pointSizeF() * 1.6);
        f.setWeight(QFont::DemiBold);
        heading_->setFont(f);
        column->addWidget(heading_);
        stack_ = new QStackedWidget(central);
        column->addWidget(stack_, 1);
        window_->setCentralWidget(central);
        if (g_decorator) g_decorator(window_);
    }
    return window_;
}

void WorkspaceWindowController::navigate(WorkspacePage page) {
    window();
    page_ = page;
    heading_->setText(WorkspacePages::title(page));
    window_->setWindowTitle(WorkspacePages::title(page) + QStringLiteral(" \u2014 Tessaron"));
    const QString name = WorkspacePages::rawValue(page);
    for (int i = 0; i < stack_->count(); ++i) {
        if (stack_->widget(i)->objectName() == name) {
            stack_->setCurrentIndex(i);
            return;
        }
    }
    QWidget *content = g_pageFactory ? g_pageFactory(page) : nullptr;
    auto *scroll = new QScrollArea(stack_);
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content ? content : new QWidget());
    stack_->addWidget(scroll);
    stack_->setCurrentWidget(scroll);
}

void WorkspaceWindowController::show(std::optional<WorkspacePage> page) {
    window();
    if (page)
        navigate(*page);
    else if (!page_)
        navigate(WorkspacePage::home);
    KnowledgeWorkspaceModel::shared().start();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WorkspaceWindowController::showAbout() {
    show(WorkspacePage::about);
}

KnowledgeWorkspaceModel &KnowledgeWorkspaceModel::shared() {
    static KnowledgeWorkspaceModel *instance = new KnowledgeWorkspaceModel();
    return *instance;
}

void KnowledgeWorkspaceModel::start() {
    started_ = true;
}

YesterdayReviewModel &YesterdayReviewModel::shared() {
    static YesterdayReviewModel *instance = new YesterdayReviewModel();
    return *instance;
}

void YesterdayReviewModel::start(KnowledgeWorkspaceModel &) {}

QuickSearchController &QuickSearchController::shared() {
    static QuickSearchController *instance = new QuickSearchController();
    return *instance;
}

void QuickSearchController::show() {}

} // namespace tessaron
