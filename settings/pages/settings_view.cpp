#include "settings/pages/settings_view.h"

#include "appearance/theme.h"

#include "platform/settings_schema.h"
#include "library/store/library_store.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "selection/selection_coordinator.h"
#include "settings/capture_permissions.h"
#include "settings/pages/selection_preferences_view.h"
#include "settings/settings_blocks.h"
#include "appearance/symbol_icon.h"
#include "core/text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

namespace {

constexpr int generalPage = 0;
constexpr int capturePage = 5;

QString s(SettingsUIKey key) {
    return L10n::settings(key);
}

QPushButton *smallButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

QString SettingsView::storedWatermarkText(const QString &typed) {
    return core::leadingGraphemes(typed, maxWatermarkLength);
}

SettingsView::SettingsView(int selectedTab, CapturePermissions &permissions, SelectionPreferences &selection,
                           const SettingsViewServices &services, QWidget *parent)
    : QWidget(parent), page_(selectedTab == capturePage ? capturePage : generalPage), permissions_(permissions),
      selection_(selection), services_(services) {
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto *pageColumn = new SettingsPageColumn(this);
    frame->addWidget(pageColumn);
    column_ = pageColumn->column();
    QVBoxLayout *content = pageColumn->content();
    if (page_ == capturePage)
        buildCapture(content);
    else
        buildGeneral(content);
    content->addStretch(1);
}

SettingsView::~SettingsView() = default;

void SettingsView::buildGeneral(QVBoxLayout *page) {
    if (services_.makeInterfaceRows) {
        auto *interface = new SettingsGroup(s(SettingsUIKey::compact_interface), true, column_);
        interface->addRow(services_.makeInterfaceRows(interface));
        page->addWidget(interface);
    }
    if (services_.makeRuntimeSection) page->addWidget(services_.makeRuntimeSection(column_));

    auto *group = new SettingsGroup(s(SettingsUIKey::selection_title), true, column_);
    group->setObjectName(QStringLiteral("settings.selection"));
    selectionToolbar_ = new SettingsToggleRow(s(SettingsUIKey::selection_enabled), s(SettingsUIKey::selection_detail),
                                              platform::Settings::selectionToolbar);
    group->addRow(selectionToolbar_);
    selectionDivider_ = new SettingsDivider();
    group->addRow(selectionDivider_);
    selectionPreferences_ = new SelectionPreferencesView(selection_);
    group->addRow(selectionPreferences_);
    accessibilityHint_ = new QWidget();
    auto *hint = new QHBoxLayout(accessibilityHint_);
    hint->setContentsMargins(12, 12, 12, 12);
    hint->addWidget(makeLabel(s(SettingsUIKey::selection_permission), AppFonts::caption(), accessibilityHint_,
                              {.tone = TextTone::secondary, .wraps = true, .selectable = true}),
                    1);
    auto *allow = smallButton(s(SettingsUIKey::selection_enableAccessibility), accessibilityHint_);
    connect(allow, &QPushButton::clicked, this, [this] { permissions_.requestAccessibility(); });
    hint->addWidget(allow);
    group->addRow(accessibilityHint_);
    // A desktop that keeps other windows' selections to itself: no permission
    // helps, so none is asked for and the switch cannot be used.
    unavailableHint_ = new QWidget();
    auto *unavailable = new QHBoxLayout(unavailableHint_);
    unavailable->setContentsMargins(12, 12, 12, 12);
    unavailable->addWidget(makeLabel(s(SettingsUIKey::selection_unavailable), AppFonts::caption(), unavailableHint_,
                                     {.tone = TextTone::secondary, .wraps = true, .selectable = true}),
                           1);
    group->addRow(unavailableHint_);
    page->addWidget(group);
    selectionToolbar_->onChange([this](bool) { refreshSelectionGroup(); });
    connect(&permissions_, &CapturePermissions::snapshotChanged, this, &SettingsView::refreshSelectionGroup);
    refreshSelectionGroup();

    if (services_.makeTranslationSection) page->addWidget(services_.makeTranslationSection(column_));
    if (services_.makeUpdateSection) page->addWidget(services_.makeUpdateSection(column_));
}

void SettingsView::refreshSelectionGroup() {
    const bool withheld = SelectionCoordinator::sessionWithholdsSelections();
    // Shown off, the stored choice kept for a desktop that gives selections.
    if (withheld) selectionToolbar_->toggle()->setChecked(false);
    selectionToolbar_->toggle()->setEnabled(!withheld);
    unavailableHint_->setVisible(withheld);
    const bool on = selectionToolbar_->isOn();
    selectionDivider_->setVisible(on);
    selectionPreferences_->setVisible(on);
    // Where the session hands over the selected text itself, nothing is missing.
    accessibilityHint_->setVisible(on && !SelectionCoordinator::followsWithoutAccessibility() &&
                                   !permissions_.snapshot().accessibility);
}

void SettingsView::buildCapture(QVBoxLayout *page) {
    auto *behavior = new SettingsGroup(s(SettingsUIKey::capture_behavior), true, column_);
    restoreSelection_ =
        new SettingsToggleRow(s(SettingsUIKey::capture_restore), s(SettingsUIKey::capture_restoreDetail),
                              platform::Settings::restoreSelection);
    behavior->addRow(restoreSelection_);
    page->addWidget(behavior);

    customize_ = smallButton(s(SettingsUIKey::shortcuts_customize), column_);
    // A button that reads as one: a flat one here looks like a stray line of text.
    customize_->setFlat(false);
    connect(customize_, &QPushButton::clicked, this, [this] {
        if (services_.showShortcuts) services_.showShortcuts();
    });
    page->addWidget(customize_, 0, Qt::AlignLeading);

    auto *library = new SettingsGroup(s(SettingsUIKey::gallery_title), true, column_);
    autoArchive_ = new SettingsToggleRow(s(SettingsUIKey::gallery_autoArchive),
                                         s(SettingsUIKey::gallery_autoArchiveDetail), platform::Settings::autoArchive);
    library->addRow(autoArchive_);
    library->addRow(SettingsDivider::row(nullptr));
    autoOCR_ = new SettingsToggleRow(s(SettingsUIKey::gallery_ocr), s(SettingsUIKey::gallery_ocrDetail),
                                     platform::Settings::autoOCR);
    library->addRow(autoOCR_);
    library->addRow(SettingsDivider::row(nullptr));
    filterWatermarks_ =
        new SettingsToggleRow(s(SettingsUIKey::gallery_filterWatermarks), s(SettingsUIKey::gallery_filterDetail),
                              platform::Settings::filterWatermarks);
    library->addRow(filterWatermarks_);

    watermarkBlock_ = new QWidget();
    auto *block = new QVBoxLayout(watermarkBlock_);
    block->setContentsMargins(12, 12, 12, 12);
    block->setSpacing(7);
    auto *ignore = new QLabel(s(SettingsUIKey::gallery_ignoreText), watermarkBlock_);
    ignore->setFont(AppFonts::body());
    block->addWidget(ignore);
    watermarkField_ = new QPlainTextEdit(watermarkBlock_);
    watermarkField_->setObjectName(QStringLiteral("settings.gallery.watermarkText"));
    watermarkField_->setPlaceholderText(s(SettingsUIKey::gallery_ignorePlaceholder));
    watermarkField_->setAccessibleName(s(SettingsUIKey::gallery_ignoreText));
    watermarkField_->setTabChangesFocus(true);
    watermarkField_->setPlainText(platform::Settings::watermarkText.read());
    block->addWidget(watermarkField_);
    block->addWidget(makeLabel(s(SettingsUIKey::gallery_ignoreDetail), AppFonts::caption(), watermarkBlock_,
                               {.tone = TextTone::secondary, .wraps = true, .selectable = true}));
    library->addRow(watermarkBlock_);
    connect(watermarkField_, &QPlainTextEdit::textChanged, this, [this] {
        platform::Settings::watermarkText.write(storedWatermarkText(watermarkField_->toPlainText()));
        fitWatermarkField();
    });
    fitWatermarkField();
    watermarkBlock_->setVisible(filterWatermarks_->isOn());
    filterWatermarks_->onChange([this](bool on) { watermarkBlock_->setVisible(on); });

    library->addRow(SettingsDivider::row(nullptr));
    auto *location = new QWidget();
    auto *line = new QHBoxLayout(location);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    line->addWidget(
        new SettingsDetailRow(s(SettingsUIKey::gallery_location), s(SettingsUIKey::gallery_locationDetail), location),
        1);
    openFolder_ = smallButton(s(SettingsUIKey::gallery_openFinder), location);
    openFolder_->setIcon(symbolIcon(QStringLiteral("folder"), palette().color(QPalette::ButtonText)));
    connect(openFolder_, &QPushButton::clicked, this, [this] {
        if (services_.openFolder) services_.openFolder(LibraryStore::libraryDirectory());
    });
    line->addWidget(openFolder_, 0, Qt::AlignVCenter);
    library->addRow(location);
    page->addWidget(library);
}

void SettingsView::fitWatermarkField() {
    // Two to four visible lines, growing with the text.
    const QFontMetrics metrics(watermarkField_->font());
    const int lines = std::clamp(int(watermarkField_->document()->size().height()), 2, 4);
    const int frame = 2 * watermarkField_->frameWidth() + int(watermarkField_->document()->documentMargin() * 2);
    watermarkField_->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!permissionMonitor_) permissionMonitor_ = permissions_.startMonitoring();
}

void SettingsView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    permissionMonitor_.reset();
}

} // namespace tessaron
