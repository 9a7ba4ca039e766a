#include "ai/text_analysis.h"

#include <QHash>
#include <QSet>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tessaron {

namespace {

icu::UnicodeString toICU(const QString &text) {
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromICU(const icu::UnicodeString &text) {
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

const QSet<QString> &stopWords() {
    static const QSet<QString> words{"的",  "了",  "是",   "在",   "有",   "和",   "就",  "不",  "人",  "都",
                                     "一",  "上",  "也",   "到",   "说",   "要",   "去",  "会",  "着",  "没",
                                     "看",  "好",  "自己", "这",   "那",   "他",   "她",  "它",  "们",  "个",
                                     "the", "and", "for",  "with", "that", "this", "you", "are", "not", "have"};
    return words;
}

struct Pattern {
    QString kind;
    const char16_t *expression;
};

const Pattern kPatterns[] = {
    {QStringLiteral("手机号"), u"(?<![0-9])(?:1[3-9][0-9]{9}|\\+[1-9][0-9]{0,2}[ -]?(?:[0-9][ "
                               u"-]?){7,12}[0-9]|0[789]0[- ]?[0-9]{4}[- ]?[0-9]{4})(?![0-9])"},
    {QStringLiteral("邮箱"), u"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"},
    {QStringLiteral("身份证"), u"(?<![0-9])[0-9]{17}[0-9Xx](?![0-9A-Za-z])"},
    {QStringLiteral("银行卡"), u"(?<![0-9])(?:[0-9][ -]?){12,18}[0-9](?![0-9])"},
    {QStringLiteral("密钥"), u"sk-[A-Za-z0-9_-]{16,}|ghp_[A-Za-z0-9]{20,}|AKIA[A-Z0-9]{16}|LTAI[A-Za-z0-9]{12,}"},
};

} // namespace

QStringList extractKeywords(const QString &text) {
    if (text.isEmpty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString source = toICU(text);
    words->setText(source);
    QHash<QString, int> counts;
    for (int32_t start = words->first(), end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        if (words->getRuleStatus() == UBRK_WORD_NONE) continue;
        const QString token = text.mid(start, end - start).trimmed();
        const qsizetype length = token.toUcs4().size();
        if (length < 2 || length > 16 || stopWords().contains(token.toLower())) continue;
        ++counts[token];
    }
    QList<QPair<QString, int>> ordered;
    for (auto it = counts.begin(); it != counts.end(); ++it) ordered.append({it.key(), it.value()});
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first.normalized(QString::NormalizationForm_D).toUcs4() <
               b.first.normalized(QString::NormalizationForm_D).toUcs4();
    });
    QStringList result;
    for (qsizetype i = 0; i < ordered.size() && i < 6; ++i) result << ordered[i].first;
    return result;
}

bool isValidCardNumber(const QString &text) {
    QList<int> digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits << c.unicode() - '0';
    if (digits.size() < 13 || digits.size() > 19) return false;
    if (std::all_of(digits.begin(), digits.end(), [&](int d) { return d == digits.first(); })) return false;
    int sum = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i];
        if (i % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    return sum % 10 == 0;
}

QList<SensitiveHit> scanSensitiveContent(const QString &text) {
    QList<SensitiveHit> hits;
    if (text.isEmpty()) return hits;
    const icu::UnicodeString source = toICU(text);
    for (const Pattern &pattern : kPatterns) {
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexMatcher matcher(icu::UnicodeString(pattern.expression), source, 0, status);
        if (U_FAILURE(status)) continue;
        while (matcher.find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher.start(status), end = matcher.end(status);
            if (U_FAILURE(status) || end <= start) continue;
            const QString matched = fromICU(matcher.group(status));
            if (pattern.kind == QStringLiteral("银行卡") && !isValidCardNumber(matched)) continue;
            hits.append({pattern.kind, matched, start, end - start});
        }
    }
    return hits;
}

} // namespace tessaron
