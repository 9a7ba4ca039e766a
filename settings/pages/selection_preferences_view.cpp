#include "settings/pages/selection_preferences_view.h"

#include "appearance/theme.h"

#include "core/notification_names.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "selection/selection_coordinator.h"
#include "settings/settings_blocks.h"
#include "appearance/shared_view_styles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaron {

SelectionPreferencesView::SelectionPreferencesView(SelectionPreferences &preferences, QWidget *parent)
    : QWidget(parent), preferences_(preferences) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    trigger_ = new QComboBox();
    trigger_->setObjectName(QStringLiteral("selection.trigger"));
    // As wide as its choices up to 230 pixels, narrower where the window is narrow.
    trigger_->setMaximumWidth(230);
    trigger_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    trigger_->setMinimumContentsLength(20);
    trigger_->setToolTip(L10n::ai(AIUIKey::selection_triggerHint));
    trigger_->setAccessibleName(L10n::ai(AIUIKey::selection_trigger));
    trigger_->addItem(L10n::ai(AIUIKey::selection_automatic), int(SelectionPreferences::Trigger::automatic));
    trigger_->addItem(L10n::ai(AIUIKey::selection_option), int(SelectionPreferences::Trigger::option));
    column_->addWidget(new SettingsRow(L10n::ai(AIUIKey::selection_trigger), QString(), trigger_, this));
    connect(trigger_, &QComboBox::activated, this, [this](int index) {
        preferences_.setTrigger(SelectionPreferences::Trigger(trigger_->itemData(index).toInt()));
    });

    // While paused one button resumes; otherwise a menu offers the two pauses.
    auto *status = new QStackedWidget();
    resume_ = new QPushButton(L10n::settings(SettingsUIKey::experience_resumeSelection), status);
    connect(resume_, &QPushButton::clicked, this, [this] { preferences_.resume(); });
    pause_ = new QPushButton(L10n::settings(SettingsUIKey::experience_pauseSelection), status);
    auto *menu = new QMenu(pause_);
    menu->addAction(L10n::settings(SettingsUIKey::experience_pause30), this,
                    [this] { preferences_.pause(30 * 60, false); });
    menu->addAction(L10n::settings(SettingsUIKey::experience_pauseRestart), this,
                    [this] { preferences_.pause(0, true); });
    pause_->setMenu(menu);
    status->addWidget(resume_);
    status->addWidget(pause_);
    status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column_->addWidget(
        new SettingsRow(L10n::settings(SettingsUIKey::compact_selectionStatus), QString(), status, this));

    // A pause ended by its timer, or changed from the status menu, shows here too.
    QPointer<SelectionPreferencesView> self(this);
    statusObserver_ = core::ObserverToken(
        core::NotificationCenter::defaultCenter(),
        core::NotificationCenter::defaultCenter().addObserver(core::Notifications::experienceStatusChanged(),
                                                              [self](const QString &, const QVariantMap &) {
                                                                  if (self)
                                                                      QMetaObject::invokeMethod(
                                                                          self,
                                                                          [self] {
                                                                              if (self) self->refresh();
                                                                          },
                                                                          Qt::QueuedConnection);
                                                              }));
    refresh();
}

void SelectionPreferencesView::refresh() {
    trigger_->setCurrentIndex(trigger_->findData(int(preferences_.trigger())));
    const bool paused = preferences_.isPaused();
    auto *status = static_cast<QStackedWidget *>(resume_->parentWidget());
    status->setCurrentWidget(paused ? static_cast<QWidget *>(resume_) : pause_);
    status->setFixedSize(status->currentWidget()->sizeHint());
    rebuildExcluded();
}

void SelectionPreferencesView::rebuildExcluded() {
    if (excluded_) {
        showsExcluded_ = excluded_->isExpanded();
        column_->removeWidget(excluded_);
        excluded_->deleteLater();
        excluded_ = nullptr;
    }
    const std::map<QString, QString> &apps = preferences_.excluded();
    if (apps.empty()) return;
    auto *list = new QWidget();
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 0);
    rows->setSpacing(8);
    // The map is ordered by bundle identifier, which is the list's order.
    for (const auto &[identifier, name] : apps) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(name.isEmpty() ? identifier : name, list);
        label->setFont(AppFonts::body());
        label->setToolTip(identifier);
        row->addWidget(label);
        row->addStretch(1);
        auto *restore = new QPushButton(L10n::ai(AIUIKey::selection_restoreApp), list);
        restore->setProperty("bundleIdentifier", identifier);
        connect(restore, &QPushButton::clicked, this, [this, id = identifier] {
            preferences_.include(id);
            QMetaObject::invokeMethod(this, &SelectionPreferencesView::refresh, Qt::QueuedConnection);
        });
        row->addWidget(restore);
        rows->addLayout(row);
    }
    excluded_ = new FullRowDisclosure(L10n::ai(AIUIKey::selection_excluded), list, 0, 28, this);
    excluded_->setFont(AppFonts::body());
    excluded_->setContentsMargins(12, 12, 12, 12);
    excluded_->setExpanded(showsExcluded_);
    column_->addWidget(excluded_);
}

QList<QPushButton *> SelectionPreferencesView::restoreButtons() const {
    QList<QPushButton *> buttons;
    if (!excluded_) return buttons;
    for (QPushButton *button : excluded_->findChildren<QPushButton *>())
        if (button->property("bundleIdentifier").isValid()) buttons.append(button);
    return buttons;
}

} // namespace tessaron
