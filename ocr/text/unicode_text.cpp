#include "ocr/text/unicode_text.h"

#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <mutex>

namespace tessaron::unicode {

namespace {
icu::UnicodeString alias(const QString &text) {
    return icu::UnicodeString(false, reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}
QString fromIcu(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}
} // namespace

QStringList graphemes(const QString &text) {
    return core::graphemes(text);
}

int graphemeCount(const QString &text) {
    return int(graphemes(text).size());
}

QString firstGraphemes(const QString &text, int count) {
    const QStringList g = graphemes(text);
    if (g.size() <= count) return text;
    return QStringList(g.mid(0, count)).join(QString());
}

char32_t firstScalar(const QString &text) {
    if (text.isEmpty()) return 0;
    const auto u = scalars(text.left(2));
    return u.empty() ? 0 : u.front();
}

std::u32string scalars(const QString &text) {
    std::u32string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else
            out.push_back(c.unicode());
    }
    return out;
}

bool isNumeric(char32_t c) {
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isLetter(char32_t c) {
    return u_isalpha(UChar32(c));
}
bool isAlphabetic(char32_t c) {
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}
bool isWhiteSpace(char32_t c) {
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}
bool isSpaceOrTab(char32_t c) {
    return c == U'\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}
bool isCurrency(char32_t c) {
    return u_charType(UChar32(c)) == U_CURRENCY_SYMBOL;
}

namespace {
template <typename Pred> QString trimBy(const QString &text, Pred pred) {
    const std::u32string u = scalars(text);
    size_t a = 0, b = u.size();
    while (a < b && pred(u[a])) ++a;
    while (b > a && pred(u[b - 1])) --b;
    if (a == 0 && b == u.size()) return text;
    return QString::fromUcs4(u.data() + a, qsizetype(b - a));
}
} // namespace

QString trimmed(const QString &text) {
    return trimBy(text, [](char32_t c) { return isWhiteSpace(c); });
}
QString trimmedSpaces(const QString &text) {
    return trimBy(text, [](char32_t c) { return isSpaceOrTab(c); });
}

QString nfkc(const QString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || !n) return text;
    icu::UnicodeString out = n->normalize(alias(text), status);
    return U_FAILURE(status) ? text : fromIcu(out);
}

QString lowercased(const QString &text) {
    icu::UnicodeString s(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
    s.toLower(icu::Locale::getRoot());
    return fromIcu(s);
}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(const QString &pattern) : d(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    d->pattern.reset(icu::RegexPattern::compile(alias(pattern), 0, parse, status));
    if (U_FAILURE(status)) d->pattern.reset();
}

Regex::~Regex() = default;

bool Regex::isValid() const {
    return bool(d->pattern);
}

bool Regex::search(const QString &text) const {
    if (!d->pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(d->pattern->matcher(s, status));
    if (U_FAILURE(status) || !m) return false;
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

QString escapePattern(const QString &text) {
    QString out;
    for (const QChar ch : text) {
        if (QStringLiteral("\\^$.|?*+()[]{}-/#&~ ").contains(ch)) out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

} // namespace tessaron::unicode
