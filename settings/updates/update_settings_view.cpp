#include "settings/updates/update_settings_view.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/update_service.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

UpdateSettingsView::UpdateSettingsView(bool showsPreferences, UpdateService &model, QWidget *parent)
    : QWidget(parent), model_(model) {
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    if (showsPreferences) {
        auto *title = new QLabel(L10n::settings(SettingsUIKey::experience_updates), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
        automatic_ = new QCheckBox(L10n::settings(SettingsUIKey::experience_autoUpdates), this);
        connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutomatic(on); });
        layout->addWidget(automatic_);
    }
    auto *row = new QHBoxLayout;
    check_ = new QPushButton(L10n::settings(SettingsUIKey::experience_checkUpdates), this);
    connect(check_, &QPushButton::clicked, this, [this] { model_.check(); });
    row->addWidget(check_);
    row->addStretch(1);
    layout->addLayout(row);
    message_ = new QLabel(this);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(message_);
    connect(&model_, &UpdateService::changed, this, &UpdateSettingsView::refresh);
    refresh();
}

void UpdateSettingsView::refresh() {
    if (automatic_) {
        const QSignalBlocker block(automatic_);
        automatic_->setChecked(model_.automatic());
        automatic_->setEnabled(model_.configured());
    }
    check_->setEnabled(model_.configured());
    message_->setText(model_.message());
    message_->setVisible(!model_.message().isEmpty());
}

} // namespace tessaron
