#include "markdown_editor/content_paragraphs.h"

#include "core/text.h"
#include "markdown/code_content.h"
#include "markdown/markdown_code_fence.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace tessaron {

namespace {

bool isCJKScalar(char32_t c) {
    return c >= 0x3400 && c <= 0x9FFF;
}

bool hasCJK(const QString &text) {
    for (char32_t c : text.toUcs4())
        if (isCJKScalar(c)) return true;
    return false;
}

// White space of the trim: spaces, tabs and other space separators, never line breaks.
bool isTrimSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedSpaces(const QString &line) {
    qsizetype start = 0, end = line.size();
    while (start < end && isTrimSpace(line[start])) ++start;
    while (end > start && isTrimSpace(line[end - 1])) --end;
    return line.mid(start, end - start);
}

bool isWhiteSpaceCluster(const QString &cluster) {
    for (QChar c : cluster)
        if (!c.isSpace()) return false;
    return !cluster.isEmpty();
}

QString splitLongLine(const QString &line) {
    const QStringList chars = core::graphemes(line);
    const qsizetype threshold = hasCJK(line) ? 100 : 280;
    static const QStringList closing = {QStringLiteral("\u201d"), QStringLiteral("\u2019"), QStringLiteral("\""),
                                        QStringLiteral("\u300d"), QStringLiteral("\u300f"), QStringLiteral("\uff01"),
                                        QStringLiteral("\uff1f"), QStringLiteral("\u3002"), QStringLiteral("!"),
                                        QStringLiteral("?")};
    QString out;
    qsizetype count = 0;
    bool inCode = false;
    int depth = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const QString &c = chars[i];
        out += c;
        ++count;
        if (c == u"`") {
            inCode = !inCode;
        } else if (!inCode) {
            if (c == u"(" || c == u"[" || c == u"\uff08" || c == u"\u3010") ++depth;
            if ((c == u")" || c == u"]" || c == u"\uff09" || c == u"\u3011") && depth > 0) --depth;
        }
        if (count < threshold || inCode || depth != 0 || i + 1 >= chars.size()) continue;
        const bool fullStop = c == u"\u3002" || c == u"\uff01" || c == u"\uff1f";
        const bool asciiStop = (c == u"." || c == u"!" || c == u"?") && isWhiteSpaceCluster(chars[i + 1]);
        if (!fullStop && !asciiStop) continue;
        while (i + 1 < chars.size() && closing.contains(chars[i + 1])) out += chars[++i];
        if (i + 1 >= chars.size()) break;
        out += QStringLiteral("\n\n");
        count = 0;
    }
    return out;
}

} // namespace

namespace ContentParagraphs {

QString format(const QString &text) {
    if (markdown::CodeContent::isLikelyCode(text)) return text;
    static const QRegularExpression numbered(QStringLiteral("^\\d+[.)]\\s"));
    static const QStringList structured = {
        QStringLiteral("#"),  QStringLiteral("|"),  QStringLiteral(">"), QStringLiteral("- "), QStringLiteral("* "),
        QStringLiteral("+ "), QStringLiteral("!["), QStringLiteral("{"), QStringLiteral("["),  QStringLiteral("<")};
    QStringList lines = text.split(u'\n');
    std::optional<std::pair<QChar, qsizetype>> fence;
    for (QString &line : lines) {
        const QString trimmed = trimmedSpaces(line);
        if (fence) {
            const QStringList chars = core::graphemes(trimmed);
            bool closes = chars.size() >= fence->second;
            for (const QString &c : chars)
                if (c != QString(fence->first)) closes = false;
            if (closes) fence.reset();
            continue;
        }
        if (const auto opening = MarkdownCodeFence::parse(line)) {
            fence = std::make_pair(opening->marker, qsizetype(opening->length));
            continue;
        }
        if (core::graphemeCount(line) < 221 || line.startsWith(QStringLiteral("    ")) || line.startsWith(u'\t'))
            continue;
        bool keep = numbered.match(trimmed).hasMatch();
        for (const QString &prefix : structured)
            if (trimmed.startsWith(prefix)) keep = true;
        if (!keep) line = splitLongLine(line);
    }
    return lines.join(u'\n');
}

} // namespace ContentParagraphs

} // namespace tessaron
