#include "ai/translation/translation_target.h"

#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"

#include <QLocale>

#include <cld2/public/compact_lang_det.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessaron {

std::optional<TranslationLanguage> translationLanguageFromRawValue(const QString &text) {
    for (TranslationLanguage language : allTranslationLanguages())
        if (rawValue(language) == text) return language;
    return std::nullopt;
}

QString translationLanguageDisplayName(TranslationLanguage language) {
    const QByteArray target = identifier(language).toUtf8(), display = L10n::languageID().toUtf8();
    icu::UnicodeString name;
    icu::Locale(target.constData()).getDisplayName(icu::Locale(display.constData()), name);
    const QString text = QString(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
    if (text.isEmpty() || text == identifier(language)) return rawValue(language);
    return text;
}

std::optional<TranslationLanguage> detectTranslationLanguage(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    bool reliable = false;
    int textBytes = 0;
    CLD2::Language top3[3];
    int percent3[3];
    const CLD2::Language language =
        CLD2::ExtDetectLanguageSummary(utf8.constData(), int(utf8.size()), true, top3, percent3, &textBytes, &reliable);
    if (language != CLD2::UNKNOWN_LANGUAGE)
        return translationLanguageFromIdentifier(QString::fromLatin1(CLD2::LanguageCode(language)));
    // The recognizer could not place it: judge by script.
    bool han = false, kana = false, hangul = false;
    for (const char32_t scalar : text.toUcs4()) {
        kana = kana || (scalar >= 0x3040 && scalar <= 0x30FF);
        hangul = hangul || (scalar >= 0xAC00 && scalar <= 0xD7AF);
        han = han || (scalar >= 0x3400 && scalar <= 0x9FFF) || (scalar >= 0x20000 && scalar <= 0x3134F);
    }
    if (kana) return TranslationLanguage::japanese;
    if (hangul) return TranslationLanguage::korean;
    if (han) return TranslationLanguage::chinese;
    return std::nullopt;
}

std::pair<std::optional<TranslationLanguage>, std::optional<TranslationLanguage>>
translationPreferences(const platform::UserDefaults &defaults) {
    using platform::Settings::translationReadingLanguage, platform::Settings::translationSecondLanguage;
    return {translationLanguageFromIdentifier(translationReadingLanguage.read(defaults)),
            translationLanguageFromIdentifier(translationSecondLanguage.read(defaults))};
}

TranslationLanguage defaultTranslationTarget(const QString &text, const platform::UserDefaults &defaults,
                                             const QStringList &preferredLanguages) {
    const TranslationLanguage preferred =
        translationLanguageFromIdentifier(L10n::languageID()).value_or(TranslationLanguage::english);
    const auto [readingChoice, secondChoice] = translationPreferences(defaults);
    const auto [reading, second] = resolveTranslationTarget(preferred, preferredLanguages, readingChoice, secondChoice);
    const auto found = detectTranslationLanguage(text);
    auto base = [](TranslationLanguage language) { return identifier(language).section(QLatin1Char('-'), 0, 0); };
    return found && base(*found) == base(reading) ? second : reading;
}

TranslationLanguage defaultTranslationTarget(const QString &text, const platform::UserDefaults &defaults) {
    return defaultTranslationTarget(text, defaults, QLocale::system().uiLanguages());
}

std::optional<TranslationLanguage> storedTranslationTarget(const platform::UserDefaults &defaults) {
    const auto stored = platform::Settings::translationTarget.stored(defaults);
    return stored ? translationLanguageFromRawValue(*stored) : std::nullopt;
}

void storeTranslationTarget(TranslationLanguage language, platform::UserDefaults &defaults) {
    platform::Settings::translationTarget.write(rawValue(language), defaults);
}

} // namespace tessaron
