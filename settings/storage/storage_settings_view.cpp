#include "settings/storage/storage_settings_view.h"

#include "appearance/theme.h"

#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "settings/settings_blocks.h"
#include "localization/presentation_formatting.h"
#include "settings/storage/storage_settings.h"
#include "settings/tasks/task_center.h"
#include "settings/update_service.h"
#include "appearance/shared_view_styles.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

void clear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        if (QLayout *l = item->layout()) {
            clear(l);
            l->deleteLater();
        }
        delete item;
    }
}

} // namespace

StorageSettingsView::StorageSettingsView(StorageSettings &model, ExperienceCenter &tasks, QWidget *parent)
    : QWidget(parent), model_(model) {
    setFont(AppFonts::body());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *group = new SettingsGroup(L10n::settings(SettingsUIKey::experience_storage), true, this);
    outer->addWidget(group);
    QWidget *card = group->box();
    card->setObjectName(QStringLiteral("settingsGroupCard"));
    QVBoxLayout *column = group->content();
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    // 1. Header: total and refresh.
    auto *header = new QHBoxLayout;
    total_ = makeLabel(QString(), AppFonts::caption(), card, {.wraps = true});
    header->addWidget(total_);
    header->addWidget(makeLabel(L10n::settings(SettingsUIKey::experience_localFiles), AppFonts::caption(), card,
                                {.tone = TextTone::placeholder, .wraps = true}));
    header->addStretch(1);
    refresh_ = new QPushButton(L10n::settings(SettingsUIKey::experience_refresh), card);
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshUsage(); });
    header->addWidget(refresh_);
    column->addLayout(header);

    // 2. Usage list.
    auto *usage = new QWidget(card);
    usageRows_ = new QVBoxLayout(usage);
    usageRows_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        new FullRowDisclosure(L10n::settings(SettingsUIKey::experience_storageDetails), usage, 0, 28, card));

    // 3. Scan warning.
    scanWarning_ = makeLabel(QString(), AppFonts::caption(), card, {.wraps = true});
    QPalette orange = scanWarning_->palette();
    orange.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
    scanWarning_->setPalette(orange);
    column->addWidget(scanWarning_);

    // 4. What a backup holds, and what it does not: the vault keeps its own.
    auto *details = new QWidget(card);
    auto *detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->addWidget(makeLabel(L10n::settings(SettingsUIKey::polish_storageScope), AppFonts::caption(), details,
                                      {.tone = TextTone::placeholder, .wraps = true}));
    detailColumn->addWidget(makeLabel(L10n::settings(SettingsUIKey::experience_backupDetail), AppFonts::caption(),
                                      details, {.tone = TextTone::placeholder, .wraps = true}));
    detailColumn->addWidget(makeLabel(L10n::vault(VaultUIKey::password_backup), AppFonts::caption(), details,
                                      {.tone = TextTone::placeholder, .wraps = true}));
    if (model_.canShowVault()) {
        auto *vault = new QPushButton(L10n::vault(VaultUIKey::backup_saveMenu), details);
        connect(vault, &QPushButton::clicked, this, [this] { model_.showVault(); });
        auto *vaultRow = new QHBoxLayout;
        vaultRow->addWidget(vault);
        vaultRow->addStretch(1);
        detailColumn->addLayout(vaultRow);
    }
    column->addWidget(
        new FullRowDisclosure(L10n::settings(SettingsUIKey::compact_backupDetails), details, 0, 28, card));

    // 5. Actions.
    auto *actions = new QHBoxLayout;
    backup_ = new QPushButton(L10n::settings(SettingsUIKey::experience_backup), card);
    connect(backup_, &QPushButton::clicked, this, [this] { model_.backup(false); });
    restore_ = new QPushButton(L10n::settings(SettingsUIKey::experience_restore), card);
    connect(restore_, &QPushButton::clicked, this, [this] { model_.restore(); });
    tasks_ = new QPushButton(L10n::settings(SettingsUIKey::experience_tasks), card);
    connect(tasks_, &QPushButton::clicked, this, [center = &tasks] { center->show(); });
    actions->addWidget(backup_);
    actions->addWidget(restore_);
    actions->addWidget(tasks_);
    actions->addStretch(1);
    column->addLayout(actions);

    // 6. Local choice after the knowledge folder could not be reached.
    localChoice_ = new QWidget(card);
    auto *choice = new QHBoxLayout(localChoice_);
    choice->setContentsMargins(0, 0, 0, 0);
    if (model_.hasKnowledgeConnection()) {
        auto *reconnect = new QPushButton(L10n::settings(SettingsUIKey::backup_reconnect), localChoice_);
        connect(reconnect, &QPushButton::clicked, this, [this] { model_.chooseKnowledgeFolder(); });
        choice->addWidget(reconnect);
    }
    auto *local = new QPushButton(L10n::settings(SettingsUIKey::reliability_backupLocal), localChoice_);
    connect(local, &QPushButton::clicked, this, [this] { model_.backup(true); });
    choice->addWidget(local);
    choice->addStretch(1);
    column->addWidget(localChoice_);

    // 7. Progress.
    progressBlock_ = new QWidget(card);
    auto *progressColumn = new QVBoxLayout(progressBlock_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    phase_ = makeLabel(QString(), AppFonts::caption(), progressBlock_, {.tone = TextTone::placeholder, .wraps = true});
    progressColumn->addWidget(phase_);
    auto *progressRow = new QHBoxLayout;
    auto *spinner = new QProgressBar(progressBlock_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(24);
    spinner_ = spinner;
    progress_ = new QProgressBar(progressBlock_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    cancel_ = new QPushButton(L10n::capture(CaptureUIKey::ocr_cancelAction), progressBlock_);
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancel(); });
    progressRow->addWidget(spinner_);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(cancel_);
    progressColumn->addLayout(progressRow);
    column->addWidget(progressBlock_);

    // 8, 9. Message and summary.
    message_ = makeLabel(QString(), AppFonts::caption(), card, {.tone = TextTone::placeholder, .wraps = true});
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message_);
    summary_ = makeLabel(QString(), AppFonts::caption(), card, {.tone = TextTone::placeholder, .wraps = true});
    column->addWidget(summary_);

    // 10. What a restore brought back.
    restoredBlock_ = new QWidget(card);
    auto *restoredColumn = new QVBoxLayout(restoredBlock_);
    restoredColumn->setContentsMargins(0, 0, 0, 0);
    restoredColumn->addWidget(makeLabel(L10n::settings(SettingsUIKey::polish_restoredNext), AppFonts::caption(),
                                        restoredBlock_, {.tone = TextTone::placeholder, .wraps = true}));
    restoredRows_ = new QVBoxLayout;
    restoredColumn->addLayout(restoredRows_);
    restoredColumn->addWidget(makeLabel(L10n::settings(SettingsUIKey::recovery_nextSteps), AppFonts::caption(),
                                        restoredBlock_, {.tone = TextTone::placeholder, .wraps = true}));
    connectRows_ = new QVBoxLayout;
    restoredColumn->addLayout(connectRows_);
    column->addWidget(restoredBlock_);

    // 11. Reveal.
    reveal_ = new QPushButton(L10n::settings(SettingsUIKey::experience_showFinder), card);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (model_.result()) model_.revealInFinder(*model_.result());
    });
    auto *revealRow = new QHBoxLayout;
    revealRow->addWidget(reveal_);
    revealRow->addStretch(1);
    column->addLayout(revealRow);

    // 12. Maintenance.
    auto *maintenance = new QWidget(card);
    auto *maintenanceColumn = new QVBoxLayout(maintenance);
    maintenanceColumn->setContentsMargins(0, 8, 0, 0);
    maintenanceColumn->setSpacing(8);
    clearCache_ = new QPushButton(L10n::settings(SettingsUIKey::experience_clearCache), maintenance);
    connect(clearCache_, &QPushButton::clicked, this, [this] { model_.clearWebCache(); });
    auto *clearRow = new QHBoxLayout;
    clearRow->addWidget(clearCache_);
    clearRow->addStretch(1);
    maintenanceColumn->addLayout(clearRow);
    maintenanceColumn->addWidget(makeLabel(L10n::settings(SettingsUIKey::experience_cacheDetail), AppFonts::caption(),
                                           maintenance, {.tone = TextTone::placeholder, .wraps = true}));
    column->addWidget(
        new FullRowDisclosure(L10n::settings(SettingsUIKey::compact_maintenance), maintenance, 0, 28, card));

    connect(&model_, &StorageSettings::changed, this, &StorageSettingsView::refresh);
    refresh();
}

void StorageSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    model_.refreshUsage();
}

QList<QPushButton *> StorageSettingsView::connectButtons() const {
    QList<QPushButton *> buttons;
    for (int i = 0; i < connectRows_->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(connectRows_->itemAt(i)->widget())) buttons.append(b);
    return buttons;
}

void StorageSettingsView::refresh() {
    const bool busy = model_.busy();
    qint64 total = 0;
    clear(usageRows_);
    for (const StorageSettings::Usage &u : model_.usage()) {
        total += u.bytes;
        auto *row = new QHBoxLayout;
        row->addWidget(makeLabel(StorageSettings::categoryName(u.id), AppFonts::caption(), this, {.wraps = true}));
        row->addStretch(1);
        row->addWidget(makeLabel(L10n::bytes(u.bytes), AppFonts::caption(), this, {.wraps = true}));
        usageRows_->addLayout(row);
    }
    total_->setText(L10n::bytes(total));
    refresh_->setEnabled(!busy);
    scanWarning_->setText(model_.scanWarning());
    scanWarning_->setVisible(!model_.scanWarning().isEmpty());
    backup_->setEnabled(!busy);
    restore_->setEnabled(!busy);
    localChoice_->setVisible(model_.backupNeedsLocalChoice());
    localChoice_->setEnabled(!busy);
    progressBlock_->setVisible(busy);
    phase_->setText(model_.phaseMessage());
    spinner_->setVisible(model_.progress() == 0);
    progress_->setValue(int(model_.progress() * 1000));
    message_->setText(model_.message());
    message_->setVisible(!model_.message().isEmpty());
    summary_->setText(model_.summary());
    summary_->setVisible(!model_.summary().isEmpty());

    clear(restoredRows_);
    clear(connectRows_);
    restoredBlock_->setVisible(model_.restored());
    if (model_.restored()) {
        for (const auto &category : model_.restoredCategories()) {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(new QLabel(StorageSettings::categoryName(category.id), restoredBlock_));
            row->addWidget(makeLabel(L10n::count(SettingsUIKey::recovery_files, category.files,
                                                 {QString::number(category.files), L10n::bytes(category.bytes)}),
                                     AppFonts::caption(), restoredBlock_,
                                     {.tone = TextTone::placeholder, .wraps = true}));
            row->addStretch(1);
            if (const auto result = model_.result()) {
                auto *show = new QPushButton(L10n::settings(SettingsUIKey::experience_showFinder), restoredBlock_);
                const QString id = category.id, in = *result;
                connect(show, &QPushButton::clicked, this, [this, id, in] { model_.openRestoredFolder(id, in); });
                row->addWidget(show);
            }
            restoredRows_->addLayout(row);
        }
        for (const QString &folder : model_.canConnectKnowledge() ? model_.restoredNotes() : QStringList()) {
            const bool notes = QFileInfo(folder).fileName() == QLatin1String("Knowledge");
            auto *button =
                new QPushButton(L10n::settings(SettingsUIKey::polish_connectRestored) + QStringLiteral(" · ") +
                                    (notes ? L10n::settings(SettingsUIKey::polish_notes)
                                           : L10n::settings(SettingsUIKey::polish_external)),
                                restoredBlock_);
            button->setEnabled(!busy);
            connect(button, &QPushButton::clicked, this, [this, folder] { model_.connectRestored(folder); });
            connectRows_->addWidget(button);
        }
    }
    reveal_->setVisible(model_.result().has_value());
    clearCache_->setEnabled(!busy);
}

} // namespace tessaron
