#include "ai/translation_language.h"

namespace tessaron {

namespace {
QString base(TranslationLanguage language) {
    return identifier(language).section(QLatin1Char('-'), 0, 0);
}
} // namespace

const QList<TranslationLanguage> &allTranslationLanguages() {
    static const QList<TranslationLanguage> all{
        TranslationLanguage::chinese,    TranslationLanguage::traditionalChinese,
        TranslationLanguage::english,    TranslationLanguage::japanese,
        TranslationLanguage::korean,     TranslationLanguage::french,
        TranslationLanguage::german,     TranslationLanguage::spanish,
        TranslationLanguage::portuguese, TranslationLanguage::russian,
        TranslationLanguage::arabic};
    return all;
}

QString identifier(TranslationLanguage language) {
    static const char *const ids[] = {"zh-Hans", "zh-Hant", "en", "ja", "ko", "fr", "de", "es", "pt", "ru", "ar"};
    return QLatin1String(ids[int(language)]);
}

QString rawValue(TranslationLanguage language) {
    static const char *const names[] = {"简体中文", "繁體中文", "英语",     "日语", "韩语",    "法语",
                                        "德语",     "西班牙语", "葡萄牙语", "俄语", "阿拉伯语"};
    return QString::fromUtf8(names[int(language)]);
}

std::optional<TranslationLanguage> translationLanguageFromIdentifier(const QString &text) {
    const QStringList parts = text.toLower().replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    const QString first = parts.value(0);
    if (first == QLatin1String("zh")) {
        for (qsizetype i = 1; i < parts.size(); ++i)
            if (parts[i] == QLatin1String("hant") || parts[i] == QLatin1String("tw") ||
                parts[i] == QLatin1String("hk") || parts[i] == QLatin1String("mo"))
                return TranslationLanguage::traditionalChinese;
        return TranslationLanguage::chinese;
    }
    for (TranslationLanguage language : allTranslationLanguages())
        if (base(language) == first) return language;
    return std::nullopt;
}

std::pair<TranslationLanguage, TranslationLanguage>
resolveTranslationTarget(TranslationLanguage preferred, const QStringList &systemLanguages,
                         std::optional<TranslationLanguage> primaryChoice,
                         std::optional<TranslationLanguage> secondaryChoice) {
    const TranslationLanguage primary = primaryChoice.value_or(preferred);
    const TranslationLanguage fallback =
        primary == TranslationLanguage::english ? TranslationLanguage::chinese : TranslationLanguage::english;
    if (secondaryChoice) return {primary, base(*secondaryChoice) != base(primary) ? *secondaryChoice : fallback};
    for (const QString &system : systemLanguages)
        if (const auto language = translationLanguageFromIdentifier(system);
            language && base(*language) != base(primary))
            return {primary, *language};
    return {primary, fallback};
}

} // namespace tessaron
