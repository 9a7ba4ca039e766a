#include "ai/ui/translation_settings_view.h"

#include "ai/translation_language.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessaron {

namespace {

constexpr const platform::TextSetting &kPrimary = platform::Settings::translationReadingLanguage;
constexpr const platform::TextSetting &kSecondary = platform::Settings::translationSecondLanguage;

// The platform's (ICU's) name of the language in the interface language.
QString languageName(TranslationLanguage language) {
    const QByteArray target = identifier(language).toUtf8(), display = L10n::languageID().toUtf8();
    icu::UnicodeString name;
    icu::Locale(target.constData()).getDisplayName(icu::Locale(display.constData()), name);
    const QString text = QString(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
    if (text.isEmpty() || text == identifier(language)) return rawValue(language);
    return text;
}

void fill(QComboBox *box, const QString &automaticText, const QString &automaticValue) {
    box->addItem(automaticText, automaticValue);
    for (TranslationLanguage language : allTranslationLanguages())
        box->addItem(languageName(language), identifier(language));
}

} // namespace

QString TranslationSettingsView::directionText(const QStringList &systemLanguages) {
    const auto primaryChoice = translationLanguageFromIdentifier(kPrimary.read());
    const auto secondaryChoice = translationLanguageFromIdentifier(kSecondary.read());
    const TranslationLanguage interface =
        translationLanguageFromIdentifier(L10n::languageID()).value_or(TranslationLanguage::english);
    const auto [primary, secondary] =
        resolveTranslationTarget(interface, systemLanguages, primaryChoice, secondaryChoice);
    return L10n::settings(SettingsUIKey::translation_direction,
                          {languageName(primary), languageName(primary), languageName(secondary)});
}

TranslationSettingsView::TranslationSettingsView(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(L10n::settings(SettingsUIKey::translation_title), this);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *form = new QFormLayout;
    primary_ = new QComboBox(this);
    primary_->setObjectName(QStringLiteral("translation.settings.primary"));
    primary_->setAccessibleName(QStringLiteral("translation.settings.primary"));
    // As wide as its choices up to 230 pixels, narrower where the window is narrow.
    primary_->setMaximumWidth(230);
    primary_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    primary_->setMinimumContentsLength(12);
    fill(primary_, L10n::settings(SettingsUIKey::translation_followInterface), QStringLiteral("interface"));
    secondary_ = new QComboBox(this);
    secondary_->setObjectName(QStringLiteral("translation.settings.secondary"));
    secondary_->setAccessibleName(QStringLiteral("translation.settings.secondary"));
    // As wide as its choices up to 230 pixels, narrower where the window is narrow.
    secondary_->setMaximumWidth(230);
    secondary_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    secondary_->setMinimumContentsLength(12);
    fill(secondary_, L10n::settings(SettingsUIKey::translation_followSystem), QStringLiteral("system"));
    form->addRow(L10n::settings(SettingsUIKey::translation_primary), primary_);
    form->addRow(L10n::settings(SettingsUIKey::translation_secondary), secondary_);
    layout->addLayout(form);

    rules_ = new QToolButton(this);
    rules_->setText(L10n::settings(SettingsUIKey::compact_translationRules));
    rules_->setCheckable(true);
    rules_->setChecked(false);
    rules_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    rules_->setArrowType(Qt::RightArrow);
    rules_->setAutoRaise(true);
    rules_->setMinimumHeight(28);
    layout->addWidget(rules_);
    direction_ = new QLabel(this);
    direction_->setWordWrap(true);
    QFont small = direction_->font();
    small.setPointSizeF(10);
    direction_->setFont(small);
    direction_->setContentsMargins(12, 6, 12, 12);
    direction_->setVisible(false);
    layout->addWidget(direction_);
    layout->addStretch(1);

    connect(primary_, &QComboBox::activated, this, [this] {
        kPrimary.write(primary_->currentData().toString());
        refresh();
    });
    connect(secondary_, &QComboBox::activated, this, [this] {
        kSecondary.write(secondary_->currentData().toString());
        refresh();
    });
    connect(rules_, &QToolButton::toggled, this, [this](bool open) {
        rules_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        direction_->setVisible(open);
    });
    refresh();
}

void TranslationSettingsView::refresh() {
    const int p = primary_->findData(kPrimary.read());
    primary_->setCurrentIndex(p < 0 ? 0 : p);
    const int s = secondary_->findData(kSecondary.read());
    secondary_->setCurrentIndex(s < 0 ? 0 : s);
    direction_->setText(directionText(QLocale::system().uiLanguages()));
}

} // namespace tessaron
