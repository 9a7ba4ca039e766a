#include "settings/language_settings_view.h"

#include "appearance/theme.h"

#include "localization/generated/settings_text.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "settings/settings_blocks.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

LanguageSettingsView::LanguageSettingsView(std::function<void()> restart, QWidget *parent)
    : LanguageSettingsView(L10n::registry(), L10n::session(), platform::UserDefaults::standard(),
                           L10n::previewLanguage().has_value(), systemPreferredLanguages(), std::move(restart),
                           parent) {}

LanguageSettingsView::LanguageSettingsView(LanguageRegistry registry, LanguageSession session,
                                           platform::UserDefaults &defaults, bool preview,
                                           QStringList preferredLanguages, std::function<void()> requestRestart,
                                           QWidget *parent)
    : QWidget(parent), registry_(std::move(registry)), session_(std::move(session)), preferences_(defaults),
      offered_(preview ? LanguageAvailability::preview : LanguageAvailability::released),
      preferredLanguages_(std::move(preferredLanguages)), requestRestart_(std::move(requestRestart)) {
    const QList<InterfaceLanguage> languages = registry_.available(offered_);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (languages.size() < 2) {
        hide();
        return;
    }
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("settings.interfaceLanguage"));
    picker_->setAccessibleName(L10n::text(SettingsText::interfaceLanguage));
    // As wide as its choices up to 230 pixels, narrower where the window is narrow.
    picker_->setMaximumWidth(230);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(12);
    picker_->addItem(L10n::text(SettingsText::followSystem), LanguagePreferences::system);
    for (const InterfaceLanguage &language : languages) picker_->addItem(language.nativeName, language.id);
    const int current = picker_->findData(preferences_.selection());
    picker_->setCurrentIndex(current < 0 ? 0 : current);
    column->addWidget(new SettingsRow(L10n::text(SettingsText::interfaceLanguage), QString(), picker_, this));

    restart_ = new QWidget(this);
    auto *restartColumn = new QVBoxLayout(restart_);
    restartColumn->setContentsMargins(0, 0, 0, 0);
    restartColumn->setSpacing(0);
    restartColumn->addWidget(new SettingsDivider(restart_, 12, 0.6, false));
    auto *restartRow = new QHBoxLayout;
    restartRow->setContentsMargins(12, 12, 12, 12);
    restartRow->setSpacing(12);
    auto *note = new QLabel(L10n::text(SettingsText::appliesNextLaunch), restart_);
    note->setFont(AppFonts::body());
    note->setWordWrap(true);
    restartRow->addWidget(note, 1);
    auto *restart = new QPushButton(L10n::text(SettingsText::restart), restart_);
    restart->setObjectName(QStringLiteral("settings.restartForLanguage"));
    connect(restart, &QPushButton::clicked, this, [this] {
        if (requestRestart_) requestRestart_();
    });
    restartRow->addWidget(restart);
    restartColumn->addLayout(restartRow);
    column->addWidget(restart_);

    error_ = makeLabel(QString(), AppFonts::caption(), this,
                       {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    error_->setContentsMargins(12, 12, 12, 12);
    error_->hide();
    column->addWidget(error_);

    connect(picker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { choose(picker_->itemData(index).toString()); });
    refreshRestart();
}

void LanguageSettingsView::choose(const QString &selection) {
    try {
        preferences_.select(selection, registry_, offered_);
        error_->clear();
    } catch (const std::exception &rejected) {
        // The rejection's own reason; nothing was stored.
        error_->setText(L10n::describe(rejected));
    }
    error_->setVisible(!error_->text().isEmpty());
    refreshRestart();
}

void LanguageSettingsView::refreshRestart() {
    restart_->setVisible(session_.needsRestart(picker_->currentData().toString(), registry_, preferredLanguages_));
}

} // namespace tessaron
