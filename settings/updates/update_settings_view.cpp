#include "settings/updates/update_settings_view.h"

#include "appearance/theme.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/settings_blocks.h"
#include "settings/update_service.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

UpdateSettingsView::UpdateSettingsView(bool showsPreferences, UpdateService &model, QWidget *parent)
    : QWidget(parent), model_(model) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The status block: the check button, then the service's message.
    auto *status = new QWidget(this);
    status->setFont(AppFonts::body());
    auto *statusColumn = new QVBoxLayout(status);
    statusColumn->setSpacing(8);
    auto *row = new QHBoxLayout;
    check_ = new QPushButton(L10n::settings(SettingsUIKey::experience_checkUpdates), status);
    connect(check_, &QPushButton::clicked, this, [this] { model_.check(check_); });
    row->addWidget(check_);
    progress_ = new QProgressBar(status);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(60, 8);
    row->addWidget(progress_);
    cancel_ = new QPushButton(L10n::capture(CaptureUIKey::ocr_cancelAction), status);
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelCheck(); });
    row->addWidget(cancel_);
    if (showsPreferences) row->addStretch(1);
    statusColumn->addLayout(row);
    install_ = new QPushButton(L10n::settings(SettingsUIKey::experience_installUpdate), status);
    connect(install_, &QPushButton::clicked, this, [this] { model_.installPendingUpdate(); });
    statusColumn->addWidget(install_, 0, showsPreferences ? Qt::AlignLeading : Qt::AlignHCenter);
    message_ = makeLabel(QString(), AppFonts::caption(), status,
                         {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    statusColumn->addWidget(message_);
    if (showsPreferences) {
        statusColumn->setContentsMargins(12, 12, 12, 12);
        auto *group = new SettingsGroup(L10n::settings(SettingsUIKey::experience_updates), true, this);
        automatic_ = new QCheckBox();
        automatic_->setAccessibleName(L10n::settings(SettingsUIKey::experience_autoUpdates));
        connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutomatic(on); });
        group->addRow(new SettingsRow(L10n::settings(SettingsUIKey::experience_autoUpdates), QString(), automatic_));
        group->addRow(new SettingsDivider());
        group->addRow(status);
        layout->addWidget(group);
    } else {
        statusColumn->setContentsMargins(0, 0, 0, 0);
        row->insertStretch(0, 1);
        row->addStretch(1);
        message_->setAlignment(Qt::AlignHCenter);
        layout->addWidget(status);
    }
    connect(&model_, &UpdateService::changed, this, &UpdateSettingsView::refresh);
    refresh();
}

void UpdateSettingsView::refresh() {
    if (automatic_) {
        const QSignalBlocker block(automatic_);
        automatic_->setChecked(model_.automatic());
        automatic_->setEnabled(model_.configured());
    }
    check_->setEnabled(model_.canCheck());
    progress_->setVisible(model_.checking());
    cancel_->setVisible(model_.canCancelCheck());
    install_->setVisible(model_.installationPending());
    message_->setText(model_.message());
    message_->setVisible(!model_.message().isEmpty());
}

} // namespace tessaron
