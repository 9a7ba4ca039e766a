#include "workspace/window/workspace_sidebar.h"

#include "workspace/window/navigation_button.h"
#include "workspace/workspace_navigation.h"
#include "appearance/theme.h"

#include "analytics/bundle_info.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/brand_icon.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
QString versionText() {
    const QVariant v = mainBundleInfoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) return v.toString();
    return L10n::shell(ShellUIKey::sidebar_development);
}

QWidget *divider(QWidget *parent) {
    return new Hairline(false, 1.0, parent);
}
} // namespace

const std::vector<SidebarGroup> &WorkspaceSidebar::groups() {
    using P = WorkspacePage;
    static const std::vector<SidebarGroup> all = {
        {L10n::shell(ShellUIKey::sidebar_workspace), {P::home, P::chat, P::inbox, P::projects, P::archived}},
        {L10n::shell(ShellUIKey::sidebar_tools), {P::videos, P::library, P::sharing, P::skipped}},
        {L10n::shell(ShellUIKey::sidebar_privacy), {P::vault}},
        {L10n::shell(ShellUIKey::sidebar_preferences), {P::settings, P::guide, P::about}},
    };
    return all;
}

std::vector<SidebarGroup> WorkspaceSidebar::shownGroups(const WorkspacePageSet &pages) {
    std::vector<SidebarGroup> shown;
    for (const SidebarGroup &g : groups()) {
        SidebarGroup kept{g.title, {}};
        for (WorkspacePage page : g.pages)
            if (pages.isAvailable(page)) kept.pages.push_back(page);
        if (!kept.pages.empty()) shown.push_back(std::move(kept));
    }
    return shown;
}

bool WorkspaceSidebar::isSelected(WorkspacePage entry, WorkspacePage current) {
    if (entry == current) return true;
    return entry == WorkspacePage::settings && WorkspacePages::isSettingsSection(current);
}

int WorkspaceSidebar::expandedWidth(const std::vector<double> &titleWidths) {
    if (titleWidths.empty()) return 200;
    const double widest = *std::max_element(titleWidths.begin(), titleWidths.end());
    return std::clamp(76 + int(std::ceil(widest)), 200, 240);
}

int WorkspaceSidebar::expandedWidth(const QFont &font) {
    const QFontMetricsF fm(font);
    std::vector<double> widths;
    for (const SidebarGroup &g : groups())
        for (WorkspacePage page : g.pages) widths.push_back(fm.horizontalAdvance(WorkspacePages::title(page)));
    return expandedWidth(widths);
}

WorkspaceSidebar::WorkspaceSidebar(WorkspaceNavigation &navigation, std::function<std::optional<int>()> inboxCount,
                                   bool collapsed, QWidget *parent)
    : QWidget(parent), navigation_(navigation), inboxCount_(std::move(inboxCount)), collapsed_(collapsed) {
    setObjectName(QStringLiteral("workspace.sidebar"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Control-Command-S on the original keyboard: Super+Ctrl+S here.
    auto *shortcut = new QShortcut(QKeySequence(Qt::META | Qt::CTRL | Qt::Key_S), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &WorkspaceSidebar::toggleCollapsed);
    connect(&navigation_, &WorkspaceNavigation::pageChanged, this, &WorkspaceSidebar::refresh);
    rebuild();
}

void WorkspaceSidebar::setCollapsed(bool collapsed) {
    if (collapsed_ == collapsed) return;
    collapsed_ = collapsed;
    rebuild();
    emit collapsedChanged(collapsed_);
}

void WorkspaceSidebar::toggleCollapsed() {
    setCollapsed(!collapsed_);
}

void WorkspaceSidebar::open(WorkspacePage page) {
    navigation_.requestNavigation(page);
}

NavigationButton *WorkspaceSidebar::entry(WorkspacePage page) const {
    auto it = entries_.find(page);
    return it == entries_.end() ? nullptr : it->second;
}

void WorkspaceSidebar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), WorkspaceTheme::current(ThemeColor::windowBackground));
}

void WorkspaceSidebar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The colours set on the labels follow the appearance: build them anew
    // once the appearance really changed.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (WorkspaceTheme::appearanceOf(QGuiApplication::palette()) != builtFor_) rebuild();
            },
            Qt::QueuedConnection);
}

void WorkspaceSidebar::refresh() {
    // -1: not known yet.
    const int count = inboxCount_ ? inboxCount_().value_or(-1) : -1;
    for (auto &[page, button] : entries_) {
        const bool selected = isSelected(page, navigation_.page());
        button->setSelected(selected);
        button->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        if (page == WorkspacePage::inbox) {
            button->setBadge(collapsed_ || count < 0 ? QString() : QLocale().toString(count));
            button->setDot(collapsed_ && count > 0);
            button->setToolTip(count < 0 ? WorkspacePages::title(page)
                                         : WorkspacePages::title(page) +
                                               L10n::shell(ShellUIKey::sidebar_inboxCount, {QString::number(count)}));
        }
    }
}

void WorkspaceSidebar::rebuild() {
    entries_.clear();
    while (QLayoutItem *item = layout_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide(); // gone from the next paint, not only once deleted
            w->deleteLater();
        }
        delete item;
    }
    builtFor_ = WorkspaceTheme::appearanceOf(QGuiApplication::palette());
    const int width = collapsed_ ? collapsedWidth : expandedWidth(AppFonts::body());
    setFixedWidth(width);

    // The collapse toggle.
    toggle_ = new NavigationButton(this);
    toggle_->setObjectName(QStringLiteral("workspace.sidebar.toggle"));
    toggle_->setSymbol(QStringLiteral("sidebar.left"));
    toggle_->setIconFrame(28, 16);
    toggle_->setHorizontalPadding(0);
    toggle_->setShowsTitle(false);
    toggle_->setFixedRowHeight(30);
    toggle_->setFixedSize(28, 30);
    toggle_->setSecondaryForeground(true);
    toggle_->setToolTip(L10n::shell(collapsed_ ? ShellUIKey::sidebar_expandHelp : ShellUIKey::sidebar_collapseHelp));
    toggle_->setAccessibleName(L10n::shell(collapsed_ ? ShellUIKey::sidebar_expand : ShellUIKey::sidebar_collapse));
    connect(toggle_, &QAbstractButton::clicked, this, &WorkspaceSidebar::toggleCollapsed);

    // Header, 56 high: the name and a tagline of two lines fit whole.
    auto *header = new QWidget(this);
    header->setFixedHeight(56);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(collapsed_ ? 0 : 10, 0, collapsed_ ? 0 : 10, 0);
    headerRow->setSpacing(8);
    if (collapsed_) {
        headerRow->addStretch();
        headerRow->addWidget(toggle_);
        headerRow->addStretch();
    } else {
        headerRow->addWidget(new BrandIcon(30, header));
        auto *names = new QVBoxLayout();
        names->setSpacing(3);
        auto *name = new QLabel(QStringLiteral("Tessaron"), header);
        QFont nameFont = AppFonts::pageTitle();
        name->setFont(nameFont);
        auto *tagline = new QLabel(L10n::shell(ShellUIKey::sidebar_tagline), header);
        tagline->setFont(AppFonts::small());
        tagline->setWordWrap(true);
        // Two lines at most, each whole (a narrow sidebar wraps it).
        tagline->setMaximumHeight(QFontMetrics(AppFonts::small()).height() * 2 + 6);
        QPalette secondary = tagline->palette();
        secondary.setColor(QPalette::WindowText, WorkspaceTheme::current(ThemeColor::secondaryText));
        tagline->setPalette(secondary);
        names->addStretch();
        names->addWidget(name);
        names->addWidget(tagline);
        names->addStretch();
        headerRow->addLayout(names, 1);
        headerRow->addWidget(toggle_);
    }
    layout_->addWidget(header);

    // Page list.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(list);
    const int side = collapsed_ ? 7 : 8;
    column->setContentsMargins(side, 0, side, 0);
    column->setSpacing(0);
    bool first = true;
    for (const SidebarGroup &group : shownGroups(navigation_.pages())) {
        if (!collapsed_) {
            auto *title = new QLabel(group.title, list);
            title->setFont(AppFonts::small());
            title->setContentsMargins(12, 8, 0, 4);
            QPalette tertiary = title->palette();
            QColor c = tertiary.color(QPalette::WindowText);
            c.setAlphaF(0.45f);
            tertiary.setColor(QPalette::WindowText, c);
            title->setPalette(tertiary);
            column->addWidget(title);
        } else if (!first) {
            auto *holder = new QWidget(list);
            auto *h = new QHBoxLayout(holder);
            h->setContentsMargins(10, 5, 10, 5);
            h->addWidget(divider(holder));
            column->addWidget(holder);
        }
        first = false;
        for (WorkspacePage page : group.pages) {
            auto *button = new NavigationButton(list);
            button->setObjectName(QStringLiteral("workspace.nav.") + WorkspacePages::caseName(page));
            button->setText(WorkspacePages::title(page));
            button->setSymbol(WorkspacePages::symbol(page));
            button->setAccessibleName(WorkspacePages::title(page));
            button->setToolTip(WorkspacePages::title(page));
            button->setShowsTitle(!collapsed_);
            button->setIconFrame(collapsed_ ? 42 : 19, 14);
            button->setHorizontalPadding(collapsed_ ? 0 : 10);
            button->setFixedHeight(28);
            connect(button, &QAbstractButton::clicked, this, [this, page] { open(page); });
            entries_[page] = button;
            column->addWidget(button);
            column->addSpacing(1);
        }
    }
    column->addStretch();
    scroll->setWidget(list);
    list->setAutoFillBackground(false);
    layout_->addWidget(scroll, 1);

    // Footer.
    if (!collapsed_) {
        auto *holder = new QWidget(this);
        auto *h = new QHBoxLayout(holder);
        h->setContentsMargins(16, 0, 16, 0);
        h->addWidget(divider(holder));
        layout_->addWidget(holder);
        auto *footer = new QWidget(this);
        auto *row = new QHBoxLayout(footer);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(7);
        auto *dot = new QWidget(footer);
        dot->setFixedSize(6, 6);
        dot->setObjectName(QStringLiteral("workspace.sidebar.localDot"));
        QPalette accent = dot->palette();
        accent.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::accent));
        dot->setPalette(accent);
        dot->setAutoFillBackground(true);
        auto *local = new QLabel(L10n::shell(ShellUIKey::sidebar_local), footer);
        auto *version = new QLabel(versionText(), footer);
        for (QLabel *l : {local, version}) {
            l->setFont(AppFonts::small());
            QPalette secondary = l->palette();
            secondary.setColor(QPalette::WindowText, WorkspaceTheme::current(ThemeColor::secondaryText));
            l->setPalette(secondary);
        }
        row->addWidget(dot);
        row->addWidget(local);
        row->addStretch();
        row->addWidget(version);
        layout_->addWidget(footer);
    }
    refresh();
}

} // namespace tessaron
