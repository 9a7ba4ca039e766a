#include "knowledge/search/text_folding.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <memory>

namespace tessaron {
namespace {

const UChar *units(const QString &s) {
    return reinterpret_cast<const UChar *>(s.utf16());
}

bool isSimpleUnit(char16_t u) {
    return u < 0x80 || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0x3001 && u <= 0x303F);
}

QString lowerAscii(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + 32);
    return out;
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

} // namespace

bool foldKeepsOffsets(const QString &text) {
    for (const QChar c : text)
        if (!isSimpleUnit(c.unicode())) return false;
    return true;
}

QString foldForSearch(const QString &text) {
    if (foldKeepsOffsets(text)) return lowerAscii(text);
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

QStringList wordsOf(const QString &text) {
    QStringList words;
    if (text.isEmpty()) return words;
    UErrorCode status = U_ZERO_ERROR;
    // One iterator per thread: opening one loads the rules and dictionaries.
    thread_local std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_WORD, "en_US_POSIX", nullptr, 0, &status), &ubrk_close);
    if (!iterator) return words;
    status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), units(text), int32_t(text.size()), &status);
    if (U_FAILURE(status)) return words;
    int32_t start = ubrk_first(iterator.get());
    for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; start = end, end = ubrk_next(iterator.get()))
        if (ubrk_getRuleStatus(iterator.get()) >= UBRK_WORD_NONE_LIMIT) words.append(text.mid(start, end - start));
    ubrk_setText(iterator.get(), nullptr, 0, &status);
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
