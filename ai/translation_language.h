#pragma once

// The eleven target languages of AI translation and how the primary and
// secondary target follow from the stored choices.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tessaron {

enum class TranslationLanguage {
    chinese,
    traditionalChinese,
    english,
    japanese,
    korean,
    french,
    german,
    spanish,
    portuguese,
    russian,
    arabic
};

const QList<TranslationLanguage> &allTranslationLanguages();
QString identifier(TranslationLanguage language);
// The language's name in Chinese (its stored raw value).
QString rawValue(TranslationLanguage language);
std::optional<TranslationLanguage> translationLanguageFromIdentifier(const QString &identifier);
// (primary, secondary).
std::pair<TranslationLanguage, TranslationLanguage>
resolveTranslationTarget(TranslationLanguage preferred, const QStringList &systemLanguages,
                         std::optional<TranslationLanguage> primaryChoice,
                         std::optional<TranslationLanguage> secondaryChoice);

} // namespace tessaron
