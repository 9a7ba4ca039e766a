#pragma once

// Which language a text is in, and the target a new translation of it
// starts with: the reading language, or the second language when the text
// already is in the reading language.

#include "ai/translation_language.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

std::optional<TranslationLanguage> translationLanguageFromRawValue(const QString &rawValue);
// The interface language's name for the language, or its Chinese name when there is none.
QString translationLanguageDisplayName(TranslationLanguage language);
// None for a language outside the set, or a text that cannot be placed.
std::optional<TranslationLanguage> detectTranslationLanguage(const QString &text);
// The stored (reading, second) preferences; "interface", "system" and
// anything unrecognised count as absent.
std::pair<std::optional<TranslationLanguage>, std::optional<TranslationLanguage>>
translationPreferences(const platform::UserDefaults &defaults);
// With the interface language and the given preferred-language list.
TranslationLanguage defaultTranslationTarget(const QString &text, const platform::UserDefaults &defaults,
                                             const QStringList &preferredLanguages);
// With the platform's preferred-language list.
TranslationLanguage defaultTranslationTarget(const QString &text, const platform::UserDefaults &defaults);
// The stored target a remembering window starts with, when it names a language.
std::optional<TranslationLanguage> storedTranslationTarget(const platform::UserDefaults &defaults);
void storeTranslationTarget(TranslationLanguage language, platform::UserDefaults &defaults);

} // namespace tessaron
