#include "workspace/window/workspace_settings_view.h"

#include "workspace/window/navigation_button.h"
#include "workspace/workspace_navigation.h"
#include "appearance/theme.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>

namespace tessaron {

namespace SettingsPages {
std::optional<SettingsPage> fromRawValue(int raw) {
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<SettingsPage>(raw);
}

QString title(SettingsPage page) {
    switch (page) {
    case SettingsPage::general:
        return L10n::settings(SettingsUIKey::page_general);
    case SettingsPage::capture:
        return L10n::settings(SettingsUIKey::page_capture);
    case SettingsPage::privacy:
        return L10n::settings(SettingsUIKey::page_privacy);
    case SettingsPage::knowledge:
        return L10n::settings(SettingsUIKey::page_knowledge);
    case SettingsPage::assistant:
        return L10n::settings(SettingsUIKey::page_ai);
    case SettingsPage::guide:
        return L10n::settings(SettingsUIKey::page_guide);
    case SettingsPage::shortcuts:
        return L10n::settings(SettingsUIKey::shortcuts_title);
    }
    return {};
}

QString symbol(SettingsPage page) {
    switch (page) {
    case SettingsPage::general:
        return QStringLiteral("slider.horizontal.3");
    case SettingsPage::capture:
        return QStringLiteral("viewfinder");
    case SettingsPage::shortcuts:
    case SettingsPage::guide:
        return QStringLiteral("keyboard");
    case SettingsPage::assistant:
        return QStringLiteral("text.bubble");
    case SettingsPage::knowledge:
        return QStringLiteral("books.vertical");
    case SettingsPage::privacy:
        return QStringLiteral("photo.stack");
    }
    return {};
}
} // namespace SettingsPages

const std::vector<SettingsPage> &WorkspaceSettingsView::tabs() {
    // The guide has no tab: it shows when `settingsTab` is 3, with no tab selected.
    static const std::vector<SettingsPage> all = {SettingsPage::general,   SettingsPage::capture,
                                                  SettingsPage::shortcuts, SettingsPage::assistant,
                                                  SettingsPage::knowledge, SettingsPage::privacy};
    return all;
}

SettingsPage WorkspaceSettingsView::currentTab(WorkspacePage page, int settingsTab) {
    if (page == WorkspacePage::ai) return SettingsPage::assistant;
    if (page == WorkspacePage::connection) return SettingsPage::knowledge;
    if (page == WorkspacePage::privacy) return SettingsPage::privacy;
    return SettingsPages::fromRawValue(settingsTab).value_or(SettingsPage::general);
}

SettingsPage WorkspaceSettingsView::currentTab() const {
    return currentTab(navigation_.page(), navigation_.settingsTab());
}

WorkspaceSettingsView::WorkspaceSettingsView(WorkspaceNavigation &navigation, QWidget *parent)
    : QWidget(parent), navigation_(navigation) {
    setObjectName(QStringLiteral("workspace.settings"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    auto *title = new QLabel(L10n::shell(ShellUIKey::shared_knowledge_shared_shell_page_settings), this);
    title->setFont(AppFonts::pageTitle());
    title->setContentsMargins(14, 12, 14, 8);
    column_->addWidget(title);

    auto *strip = new QScrollArea(this);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setFixedHeight(34 + 8);
    strip->setWidgetResizable(true);
    strip->viewport()->setAutoFillBackground(false);
    auto *tabsHolder = new QWidget(strip);
    tabsHolder->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(tabsHolder);
    row->setContentsMargins(14, 0, 14, 8);
    row->setSpacing(6);
    row->addStretch();
    for (SettingsPage tab : tabs()) {
        if (!navigation_.pages().settingsPane(tab)) continue;
        auto *button = new NavigationButton(tabsHolder);
        button->setObjectName(QStringLiteral("settings.section.") + QString::number(static_cast<int>(tab)));
        button->setText(SettingsPages::title(tab));
        button->setSymbol(SettingsPages::symbol(tab));
        button->setTitleFont(AppFonts::label());
        button->setIconFrame(14, 13);
        button->setFixedRowHeight(26);
        button->setAccessibleName(SettingsPages::title(tab));
        button->setToolTip(SettingsPages::title(tab));
        connect(button, &QAbstractButton::clicked, this, [this, tab] { select(tab); });
        buttons_[tab] = button;
        row->addWidget(button);
    }
    row->addStretch();
    strip->setWidget(tabsHolder);
    tabsHolder->setAutoFillBackground(false);
    tabRow_ = tabsHolder;
    column_->addWidget(strip);

    column_->addWidget(new Hairline(false, 1.0, this));

    connect(&navigation_, &WorkspaceNavigation::pageChanged, this, &WorkspaceSettingsView::refresh);
    connect(&navigation_, &WorkspaceNavigation::settingsTabChanged, this, &WorkspaceSettingsView::refresh);
    refresh();
}

void WorkspaceSettingsView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitTabs();
}

void WorkspaceSettingsView::fitTabs() {
    if (!tabRow_) return;
    const QMargins margins = tabRow_->layout()->contentsMargins();
    int needed = margins.left() + margins.right();
    for (const auto &[tab, button] : buttons_) {
        button->setShowsTitle(true);
        needed += button->sizeHint().width() + tabRow_->layout()->spacing();
    }
    const bool titles = needed <= width();
    for (const auto &[tab, button] : buttons_) {
        button->setShowsTitle(titles);
        button->updateGeometry();
    }
    // The pane's sides narrow with the window, before its rows need to scroll sideways.
    const int side = width() < 520 ? 12 : 24;
    if (paneLayout_) paneLayout_->setContentsMargins(side, 16, side, 16);
}

NavigationButton *WorkspaceSettingsView::tabButton(SettingsPage tab) const {
    auto it = buttons_.find(tab);
    return it == buttons_.end() ? nullptr : it->second;
}

void WorkspaceSettingsView::select(SettingsPage tab) {
    switch (tab) {
    case SettingsPage::general:
    case SettingsPage::capture:
    case SettingsPage::guide:
    case SettingsPage::shortcuts:
        navigation_.setSettingsTab(static_cast<int>(tab));
        navigation_.requestNavigation(WorkspacePage::settings);
        break;
    case SettingsPage::privacy:
        navigation_.requestNavigation(WorkspacePage::privacy);
        break;
    case SettingsPage::knowledge:
        navigation_.requestNavigation(WorkspacePage::connection);
        break;
    case SettingsPage::assistant:
        navigation_.requestNavigation(WorkspacePage::ai);
        break;
    }
}

void WorkspaceSettingsView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), WorkspaceTheme::current(ThemeColor::windowBackground));
}

void WorkspaceSettingsView::refresh() {
    // Only while a settings page is showing: the pane belongs to the current tab.
    if (!WorkspacePages::isSettingsSection(navigation_.page())) return;
    const SettingsPage tab = currentTab();
    for (auto &[page, button] : buttons_) {
        button->setSelected(page == tab);
        button->setAccessibleDescription(page == tab ? QStringLiteral("selected") : QString());
    }
    if (shownTab_ == tab && pane_) return;
    // Each change of tab builds a fresh pane with fresh state.
    if (pane_) {
        // Hidden at once: until it is deleted it would still be drawn under the new pane.
        column_->removeWidget(pane_);
        pane_->hide();
        pane_->deleteLater();
        pane_ = nullptr;
    }
    shownTab_ = tab;
    const WorkspacePageSet &pages = navigation_.pages();
    const WorkspacePageSet::SettingsPaneFactory *factory = pages.settingsPane(tab);
    if (!factory && tab == SettingsPage::guide) factory = pages.settingsPane(SettingsPage::general);
    QWidget *content = factory && *factory ? (*factory)() : nullptr;
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("workspace.settings.pane"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new QWidget(scroll);
    holder->setAutoFillBackground(false);
    auto *v = new QVBoxLayout(holder);
    paneLayout_ = v;
    fitTabs();
    if (content) v->addWidget(content);
    v->addStretch();
    scroll->setWidget(holder);
    holder->setAutoFillBackground(false);
    pane_ = scroll;
    column_->addWidget(pane_, 1);
}

} // namespace tessaron
