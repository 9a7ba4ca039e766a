#include "cards/layout/capture_card_content.h"

#include "cards/document/card_text.h"
#include "core/text.h"

#include <QRegularExpression>

namespace tessaron {

namespace {

bool isHorizontalSpace(QChar c) {
    return c == u'\t' || (c.isSpace() && !core::isLineBreak(c));
}

QString firstCharacters(const QString &text, qsizetype count) {
    const QStringList clusters = core::graphemes(text);
    return clusters.mid(0, count).join(QString());
}

bool isLineTerminator(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

} // namespace

QString captureCardTitle(const QString &text) {
    // The first line with something besides horizontal white space.
    QString line;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || core::isLineBreak(text[i])) {
            const QString candidate = text.mid(start, i - start);
            bool blank = true;
            for (const QChar c : candidate)
                if (!isHorizontalSpace(c)) blank = false;
            if (!blank) {
                line = candidate;
                break;
            }
            start = i + 1;
        }
    }
    line = line.trimmed();
    static const QRegularExpression headingMark(QStringLiteral("^#{1,3}\\s+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    line.replace(headingMark, QString());
    line.replace(QStringLiteral("**"), QString());

    const qsizetype length = cardtext::characters(line);
    if (length <= 28 && line.contains(QChar(0xFF0C)) && !line.contains(QChar(0xFF1A))) return line;

    static const QRegularExpression quoted(QStringLiteral("[\u201C\u300C\u300E]([^\u201D\u300D\u300F\\n]{2,24})"
                                                          "[\u201D\u300D\u300F]"));
    // Character counts in the quoted pattern are code points under PCRE; the
    // marks and most CJK text are single units, as the limit intends.
    const QRegularExpressionMatch match = quoted.match(line);
    if (match.hasMatch() && match.capturedStart() < 36) return match.captured(1);

    static const QRegularExpression delimiters(QStringLiteral("[\u3002\uFF01\uFF1F\\n\uFF1A:\uFF1B;\uFF0C,]"));
    const QString clause = line.section(delimiters, 0, 0).trimmed();
    if (!clause.isEmpty()) {
        if (cardtext::characters(clause) <= 28) return clause;
        QString cut = firstCharacters(clause, 28);
        const qsizetype space = cut.lastIndexOf(QLatin1Char(' '));
        if (space >= 0 && cardtext::characters(cut.left(space)) >= 13) cut = cut.left(space);
        return cut + QChar(0x2026);
    }
    return firstCharacters(line, 28);
}

namespace CaptureCardContent {

std::vector<Segment> sentences(const CardStyledText &styled) {
    std::vector<Segment> segments;
    const QString &text = styled.text;
    static const QRegularExpression sentenceEnd(
        QStringLiteral("[\u3002\uFF01\uFF1F]+[\u201D\u2019\u300D\u300F\"]*|[.!?]+[\"']*(?=\\s|$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString finalPunctuation = QStringLiteral("\u3002\uFF01\uFF1F.!?\uFF1A:\uFF1B;");

    qsizetype s = 0;
    while (s < text.size()) {
        qsizetype end = s;
        while (end < text.size() && !isLineTerminator(text[end])) ++end;
        if (end < text.size()) {
            if (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
                end += 2;
            else
                end += 1;
        }
        const qsizetype n = end - s;
        const QString line = text.mid(s, n);
        const bool blank = line.trimmed().isEmpty();
        std::optional<CardContentKind> role = styled.roleAt(s);
        const CardContentKind kind = role.value_or(CardContentKind::paragraph);

        if (kind == CardContentKind::paragraph && !segments.empty() &&
            segments.back().kind == CardContentKind::paragraph && !blank) {
            const QString last = text.mid(segments.back().location, segments.back().length);
            const QString trimmed = last.trimmed();
            const bool endsWithLineFeed = last.endsWith(u'\n') && !last.endsWith(QStringLiteral("\r\n"));
            const bool endsWithTwo = last.endsWith(QStringLiteral("\n\n"));
            if (endsWithLineFeed && !endsWithTwo && cardtext::characters(trimmed) >= 12 &&
                !finalPunctuation.contains(trimmed.back())) {
                segments.back().length += n;
                s = end;
                continue;
            }
        }
        if (blank && !segments.empty()) {
            segments.back().length += n;
        } else if (kind != CardContentKind::paragraph) {
            segments.push_back({s, n, kind});
        } else {
            qsizetype cursor = 0;
            auto matches = sentenceEnd.globalMatch(line);
            while (matches.hasNext()) {
                const qsizetype e = matches.next().capturedEnd();
                if (e - cursor >= 20) {
                    segments.push_back({s + cursor, e - cursor, CardContentKind::paragraph});
                    cursor = e;
                }
            }
            if (cursor < n) {
                if (!line.mid(cursor).trimmed().isEmpty() || segments.empty())
                    segments.push_back({s + cursor, n - cursor, CardContentKind::paragraph});
                else
                    segments.back().length += n - cursor;
            }
        }
        s = end;
    }
    return segments;
}

} // namespace CaptureCardContent

} // namespace tessaron
