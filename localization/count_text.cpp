#include "localization/count_text.h"

#include "localization/l10n.h"
#include "localization/localization_error.h"
#include "localization/localized_text.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace tessaron {

namespace {

std::optional<QString> strict(const LocalizedText &strings, const QString &rawKey, const QString &table) {
    try {
        return strings.require(rawKey, table);
    } catch (const LocalizationError &) {
        return std::nullopt; // not in this language: the caller falls back
    }
}

bool isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || // kana
           (c >= 0x3400 && c <= 0x4DBF) || // extension A
           (c >= 0x4E00 && c <= 0x9FFF) || // unified ideographs
           (c >= 0xAC00 && c <= 0xD7AF) || // hangul syllables
           (c >= 0xF900 && c <= 0xFAFF) || // compatibility ideographs
           (c >= 0x20000 && c <= 0x3134F); // extensions B to G
}

} // namespace

QString CountText::groupedNumber(const LocalizedText &strings, qint64 count) {
    // The language's own digit grouping, with Latin digits as both languages write them.
    QLocale locale(strings.language().id);
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(count);
}

qint64 CountText::textLength(const QString &languageID, const QString &text) {
    if (!languageID.startsWith(QLatin1String("zh"))) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qint64 n = 0;
        while (finder.toNextBoundary() != -1) ++n;
        return n;
    }
    // 字 as Chinese counts them: each Chinese character is one, each run of
    // Latin letters or digits (an English word, a number) is one, and spaces
    // and punctuation are none.
    qint64 n = 0;
    bool inWord = false;
    for (const char32_t c : text.toUcs4()) {
        if (isCJK(c)) {
            ++n;
            inWord = false;
        } else if (QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Mark_NonSpacing) {
            if (!inWord) ++n;
            inWord = true;
        } else if (c != U'\'' && c != U'\u2019' && c != U'-') {
            inWord = false;
        }
    }
    return n;
}

QString CountText::format(const LocalizedText &strings, const QString &rawKey, const QString &table, qint64 count,
                          const QStringList &arguments) {
    const QStringList filled = arguments.isEmpty() ? QStringList{groupedNumber(strings, count)} : arguments;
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

qint64 L10n::textLength(const QString &text) {
    return CountText::textLength(L10n::languageID(), text);
}

QString L10n::countText(const QString &rawKey, const QString &table, qint64 count, const QStringList &arguments) {
    return CountText::format(L10n::strings(), rawKey, table, count, arguments);
}

} // namespace tessaron
