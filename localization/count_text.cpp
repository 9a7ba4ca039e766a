#include "localization/count_text.h"

#include "localization/l10n.h"
#include "localization/localization_error.h"
#include "localization/localized_text.h"

namespace tessaron {

namespace {

std::optional<QString> strict(const LocalizedText &strings, const QString &rawKey, const QString &table) {
    try {
        return strings.require(rawKey, table);
    } catch (const LocalizationError &) {
        return std::nullopt; // not in this language: the caller falls back
    }
}

} // namespace

QString CountText::format(const LocalizedText &strings, const QString &rawKey, const QString &table, qint64 count,
                          const QStringList &arguments) {
    const QStringList filled = arguments.isEmpty() ? QStringList{QString::number(count)} : arguments;
    std::optional<QString> text;
    if (count == 1) text = strict(strings, rawKey + QStringLiteral(".one"), table);
    if (!text) text = strict(strings, rawKey, table);
    if (!text) {
        // The language lacks the key: English, in its singular form for one.
        const QString one = rawKey + QStringLiteral(".one");
        const QString english = count == 1 ? strings.text(one, table) : one;
        text = english != one ? english : strings.text(rawKey, table);
    }
    return formatLocalized(*text, filled);
}

QString L10n::countText(const QString &rawKey, const QString &table, qint64 count, const QStringList &arguments) {
    return CountText::format(L10n::strings(), rawKey, table, count, arguments);
}

} // namespace tessaron
