#include "knowledge/search/text_folding.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace tessaron {
namespace {

const UChar *units(const QString &s) {
    return reinterpret_cast<const UChar *>(s.utf16());
}

QString normalize(const UNormalizer2 *normalizer, const QString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unorm2_normalize(normalizer, units(text), int32_t(text.size()), nullptr, 0, &status);
    QString out(length, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    unorm2_normalize(normalizer, units(text), int32_t(text.size()), reinterpret_cast<UChar *>(out.data()), length,
                     &status);
    return U_SUCCESS(status) ? out : text;
}

QString foldSlowly(const QString &text) {
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2 *nfd = unorm2_getNFDInstance(&status);
    static const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
    static const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&status);

    // Width: the halfwidth and fullwidth forms block and the ideographic space.
    QString widened;
    widened.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x3000)
            widened.append(QChar(u' '));
        else if (u >= 0xFF01 && u <= 0xFF5E)
            widened.append(QChar(char16_t(u - 0xFEE0)));
        else if (u >= 0xFF00 && u <= 0xFFEF)
            widened.append(normalize(nfkc, QString(c)));
        else
            widened.append(c);
    }
    // Case: full case folding.
    status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(nullptr, 0, units(widened), int32_t(widened.size()), U_FOLD_CASE_DEFAULT, &status);
    QString folded(length, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), length, units(widened), int32_t(widened.size()),
                  U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) folded = widened.toLower();
    // Diacritics: decompose, drop non-spacing marks, recompose.
    const QString decomposed = normalize(nfd, folded);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size();) {
        char32_t cp = decomposed[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < decomposed.size() && decomposed[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(decomposed[i], decomposed[i + 1]);
            width = 2;
        }
        if (u_charType(UChar32(cp)) != U_NON_SPACING_MARK) stripped.append(decomposed.mid(i, width));
        i += width;
    }
    return normalize(nfc, stripped);
}

// Folded form of each BMP unit that folds to exactly one unit on its own and
// cannot combine with its neighbours (no marks, no conjoining jamo, no
// surrogates); 0 for every other unit. Text made only of such units folds
// unit by unit, which is what the whole pipeline gives for it.
const std::vector<char16_t> &unitTable() {
    static const std::vector<char16_t> table = [] {
        std::vector<char16_t> t(0x10000, 0);
        for (char32_t u = 1; u < 0x10000; ++u) {
            if (u < 0x80) {
                t[u] = (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : char16_t(u);
                continue;
            }
            if ((u >= 0xD800 && u <= 0xDFFF) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0xA960 && u <= 0xA97F) ||
                (u >= 0xD7B0 && u <= 0xD7FF))
                continue;
            if (U_GET_GC_MASK(UChar32(u)) & U_GC_M_MASK) continue;
            if (u >= 0x3400 && u <= 0x9FFF) {
                t[u] = char16_t(u);
                continue;
            }
            const QString folded = foldSlowly(QString(QChar(char16_t(u))));
            if (folded.size() == 1 && !folded[0].isSurrogate()) t[u] = folded[0].unicode();
        }
        return t;
    }();
    return table;
}

} // namespace

bool foldKeepsOffsets(const QString &text) {
    const auto &table = unitTable();
    for (const QChar c : text)
        if (!table[c.unicode()]) return false;
    return true;
}

QString foldForSearch(const QString &text) {
    const auto &table = unitTable();
    QString out(text.size(), Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t f = table[in[i]];
        if (!f) return foldSlowly(text);
        o[i] = f;
    }
    return out;
}

namespace {

UBreakIterator *wordIterator() {
    UErrorCode status = U_ZERO_ERROR;
    // One iterator per thread: opening one loads the rules and dictionaries.
    thread_local std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_WORD, "en_US_POSIX", nullptr, 0, &status), &ubrk_close);
    return iterator.get();
}

void icuWords(const QString &text, qsizetype from, qsizetype length, const std::function<void(QStringView)> &word) {
    UBreakIterator *iterator = wordIterator();
    if (!iterator) return;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator, units(text) + from, int32_t(length), &status);
    if (U_FAILURE(status)) return;
    int32_t start = ubrk_first(iterator);
    for (int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator))
        if (ubrk_getRuleStatus(iterator) >= UBRK_WORD_NONE_LIMIT)
            word(QStringView(text).mid(from + start, end - start));
    ubrk_setText(iterator, nullptr, 0, &status);
}

} // namespace

void forEachWord(const QString &text, const std::function<void(QStringView)> &word) {
    icuWords(text, 0, text.size(), word);
}

QStringList wordsOf(const QString &text) {
    QStringList words;
    forEachWord(text, [&](QStringView w) { words.append(w.toString()); });
    return words;
}

namespace {

template <typename F> bool anyCodePoint(const QString &text, F &&f) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (f(cp)) return true;
    }
    return false;
}

bool isLetterOrMark(char32_t cp) {
    const auto mask = U_GET_GC_MASK(UChar32(cp));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

} // namespace

bool hasLetter(const QString &text) {
    return anyCodePoint(text, isLetterOrMark);
}

bool onlyCombiningMarks(const QString &text) {
    return !anyCodePoint(text, [](char32_t cp) { return (U_GET_GC_MASK(UChar32(cp)) & U_GC_M_MASK) == 0; });
}

} // namespace tessaron
