#include "workspace/window/workspace_top_bar.h"

#include "appearance/symbol_icon.h"
#include "workspace/workspace_navigation.h"
#include "appearance/theme.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

namespace tessaron {

namespace {
QString keycapText() {
    return QKeySequence(Qt::CTRL | Qt::Key_K).toString(QKeySequence::NativeText);
}

QToolButton *iconButton(QWidget *parent, const QString &name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}
} // namespace

bool WorkspaceTopBar::usesCompactSearch(WorkspacePage page) {
    using P = WorkspacePage;
    switch (page) {
    case P::sharing:
    case P::vault:
    case P::videos:
    case P::chat:
    case P::library:
    case P::ai:
    case P::connection:
    case P::settings:
    case P::privacy:
        return true;
    default:
        return false;
    }
}

bool WorkspaceTopBar::submitsSearch(WorkspacePage page) {
    return page != WorkspacePage::home && page != WorkspacePage::archived;
}

WorkspaceTopBar::WorkspaceTopBar(WorkspaceNavigation &navigation, WorkspaceWindowServices services, QWidget *parent)
    : QWidget(parent), navigation_(navigation), services_(std::move(services)) {
    setObjectName(QStringLiteral("workspace.topBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(12);

    // Compact form: one button that opens the search results.
    auto *compact = new QPushButton(this);
    compact->setObjectName(QStringLiteral("workspace.openKnowledgeSearch"));
    compact->setFlat(true);
    compact->setCursor(Qt::PointingHandCursor);
    compact->setFixedHeight(28);
    compact->setText(L10n::shell(ShellUIKey::search_title) + QStringLiteral("   ") + keycapText());
    compact->setFont(AppFonts::body());
    compact->setToolTip(L10n::shell(ShellUIKey::search_help));
    compact->setAccessibleName(L10n::shell(ShellUIKey::search_title));
    connect(compact, &QPushButton::clicked, this, [this] { activateSearch(); });
    compact_ = compact;
    row->addWidget(compact_);

    // Full form: the field on its rounded input surface.
    fieldBox_ = new QWidget(this);
    fieldBox_->setObjectName(QStringLiteral("workspace.searchSurface"));
    fieldBox_->setFixedHeight(28);
    fieldBox_->setMaximumWidth(560);
    fieldBox_->setAttribute(Qt::WA_StyledBackground);
    auto *box = new QHBoxLayout(fieldBox_);
    box->setContentsMargins(10, 0, 6, 0);
    box->setSpacing(9);
    glass_ = iconButton(fieldBox_, QStringLiteral("workspace.searchSymbol"));
    glass_->setFocusPolicy(Qt::NoFocus);
    connect(glass_, &QToolButton::clicked, this, [this] { field_->setFocus(Qt::OtherFocusReason); });
    box->addWidget(glass_);
    field_ = new QLineEdit(fieldBox_);
    field_->setObjectName(QStringLiteral("workspace.knowledgeSearch"));
    field_->setFrame(false);
    field_->setFont(AppFonts::body());
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    box->addWidget(field_, 1);
    clear_ = iconButton(fieldBox_, QStringLiteral("workspace.clearSearch"));
    clear_->setToolTip(L10n::shell(ShellUIKey::search_clear));
    connect(clear_, &QToolButton::clicked, this, [this] {
        navigation_.setQuery(QString());
        field_->setFocus(Qt::OtherFocusReason);
    });
    box->addWidget(clear_);
    keycap_ = iconButton(fieldBox_, QStringLiteral("workspace.searchKeycap"));
    keycap_->setText(keycapText());
    keycap_->setFont(AppFonts::small());
    connect(keycap_, &QToolButton::clicked, this, [this] { field_->setFocus(Qt::OtherFocusReason); });
    box->addWidget(keycap_);
    row->addWidget(fieldBox_, 1);

    connect(field_, &QLineEdit::textEdited, this, [this](const QString &text) { navigation_.setQuery(text); });
    connect(field_, &QLineEdit::returnPressed, this, &WorkspaceTopBar::submit);
    connect(&navigation_, &WorkspaceNavigation::queryChanged, this, &WorkspaceTopBar::refresh);
    connect(&navigation_, &WorkspaceNavigation::pageChanged, this, [this] {
        refresh();
        // Arriving on the search page leaves its field focused.
        if (navigation_.page() == WorkspacePage::search && isVisible()) {
            QPointer<QLineEdit> field(field_);
            QTimer::singleShot(0, this, [field] {
                if (field) field->setFocus(Qt::ShortcutFocusReason);
            });
        }
    });

    row->addStretch(0);

    tasks_ = iconButton(this, QStringLiteral("workspace.taskCenter"));
    tasks_->setToolTip(L10n::settings(SettingsUIKey::experience_tasks));
    connect(tasks_, &QToolButton::clicked, this, [this] {
        if (const auto show = services_.showTaskCenter) show();
    });
    row->addWidget(tasks_);

    capture_ = new QPushButton(L10n::shell(ShellUIKey::action_capture), this);
    capture_->setObjectName(QStringLiteral("workspace.capture"));
    capture_->setDefault(false);
    capture_->setAutoDefault(false);
    capture_->setCursor(Qt::PointingHandCursor);
    connect(capture_, &QPushButton::clicked, this, [this] {
        // Out of the way first, so the window is not in the capture.
        if (QWidget *w = window()) w->hide();
        if (const auto start = services_.startCapture) start();
    });
    row->addWidget(capture_);

    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &WorkspaceTopBar::activateSearch);

    refreshColors();
    refresh();
}

void WorkspaceTopBar::activateSearch() {
    if (usesCompactSearch(navigation_.page()))
        navigation_.requestNavigation(WorkspacePage::search);
    else
        field_->setFocus(Qt::ShortcutFocusReason);
}

void WorkspaceTopBar::submit() {
    if (!submitsSearch(navigation_.page())) return;
    navigation_.requestNavigation(WorkspacePage::search);
}

void WorkspaceTopBar::refresh() {
    const WorkspacePage page = navigation_.page();
    const bool compact = usesCompactSearch(page);
    compact_->setVisible(compact);
    fieldBox_->setVisible(!compact);
    if (field_->text() != navigation_.query()) field_->setText(navigation_.query());
    const QString prompt =
        L10n::shell(page == WorkspacePage::home ? ShellUIKey::recent_search : ShellUIKey::search_placeholder);
    field_->setPlaceholderText(prompt);
    field_->setAccessibleName(prompt);
    clear_->setVisible(!navigation_.query().isEmpty());
    tasks_->setVisible(static_cast<bool>(services_.showTaskCenter));
}

void WorkspaceTopBar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) refreshColors();
}

void WorkspaceTopBar::refreshColors() {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    const QColor primary = palette().color(QPalette::WindowText);
    auto rgba = [](const QColor &c, double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
    };
    glass_->setIcon(symbolIcon(QStringLiteral("magnifyingglass"), accent, 14));
    clear_->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), secondary, 14));
    tasks_->setIcon(symbolIcon(QStringLiteral("clock.arrow.circlepath"), secondary, 16));
    compact_->setIcon(symbolIcon(QStringLiteral("magnifyingglass"), secondary, 14));
    // White on the light-mode accent, near-black on the brighter dark-mode one.
    const QColor onAccent = accent.lightnessF() > 0.55 ? QColor(0x14, 0x1A, 0x19) : QColor(Qt::white);
    capture_->setIcon(symbolIcon(QStringLiteral("viewfinder"), onAccent, 14));
    const QColor surface = WorkspaceTheme::current(ThemeColor::surface);
    fieldBox_->setStyleSheet(QStringLiteral("#workspace\\.searchSurface { background: %1; border: 1px solid %2; "
                                            "border-radius: 8px; } QLineEdit { background: transparent; }")
                                 .arg(surface.name(), rgba(primary, 0.12)));
    compact_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; "
                                           "padding: 0 10px; color: %2; }")
                                .arg(rgba(primary, 0.04), secondary.name(QColor::HexArgb)));
    keycap_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 4px; "
                                          "padding: 3px 5px; color: %2; }")
                               .arg(rgba(primary, 0.05), secondary.name(QColor::HexArgb)));
    capture_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none; "
                                           "border-radius: 6px; padding: 4px 12px; }"
                                           "QPushButton:pressed { background: %2; }")
                                .arg(accent.name(), accent.darker(120).name(), onAccent.name()));
}

} // namespace tessaron
