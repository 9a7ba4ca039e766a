#include "knowledge/markdown/note_markdown_formatting.h"

#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <cmark-gfm.h>

#include <optional>

namespace tessaron::NoteMarkdownFormatting {

namespace {

struct Block {
    int first;
    int last;
    bool html;
    bool heading;
};

// Top-level blocks with their 1-based first and last source lines.
QList<Block> topLevelBlocks(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    QList<Block> blocks;
    cmark_node *document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
    if (!document) return blocks;
    for (cmark_node *node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
        const cmark_node_type type = cmark_node_get_type(node);
        blocks.append({cmark_node_get_start_line(node), cmark_node_get_end_line(node), type == CMARK_NODE_HTML_BLOCK,
                       type == CMARK_NODE_HEADING});
    }
    cmark_node_free(document);
    return blocks;
}

bool isMathDelimiter(const QString &trimmed) {
    return trimmed == u"$$" || trimmed == u"\\[" || trimmed == u"\\]";
}

struct Line {
    qsizetype start;      // of the content
    qsizetype contentEnd; // before the terminator
    qsizetype end;        // after the terminator
};

QList<Line> splitKeepingTerminators(const QString &text) {
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            qsizetype end = i + 1;
            if (c == u'\r' && end < text.size() && text.at(end) == u'\n') ++end;
            lines.append({start, i, end});
            start = end;
            i = end - 1;
        }
    }
    if (start < text.size()) lines.append({start, text.size(), text.size()});
    return lines;
}

} // namespace

QString format(const QString &input) {
    QString text = input;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(u'\n');
    QSet<int> headingLines;
    for (const Block &b : topLevelBlocks(text))
        if (b.heading) headingLines.insert(b.first);

    static const QRegularExpression headingPattern(QStringLiteral("^#{1,6}[ \\t]+\\S"));
    QStringList out;
    bool frontMatter = false, math = false, html = false, previousHeading = false;
    std::optional<MarkdownCodeFence> fence;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &raw = lines[i];
        const QString trimmed = markdown::trimmedBlanks(raw);
        if (i == 0 && raw == u"---") {
            frontMatter = true;
            out.append(raw);
            continue;
        }
        if (frontMatter) {
            out.append(raw);
            if (raw == u"---" || raw == u"...") frontMatter = false;
            continue;
        }
        if (fence) {
            out.append(raw);
            if (fence->closes(raw)) fence.reset();
            continue;
        }
        if ((fence = MarkdownCodeFence::parse(raw))) {
            out.append(raw);
            previousHeading = false;
            continue;
        }
        if (isMathDelimiter(trimmed)) {
            math = !math;
            out.append(raw);
            previousHeading = false;
            continue;
        }
        if (math) {
            out.append(raw);
            continue;
        }
        if (raw.startsWith(u'<') || html) {
            out.append(raw);
            html = !trimmed.isEmpty();
            previousHeading = false;
            continue;
        }
        const bool indented =
            raw.startsWith(u' ') || raw.startsWith(u'\t') || raw.startsWith(u'|') || raw.startsWith(u'>');
        const bool heading = headingLines.contains(int(i + 1)) && !indented && headingPattern.match(raw).hasMatch();
        if (indented) {
            out.append(raw);
            previousHeading = false;
            continue;
        }
        if (!trimmed.isEmpty() && (previousHeading || heading) && !out.isEmpty() && !out.last().isEmpty())
            out.append(QString());
        out.append(raw);
        previousHeading = heading;
    }
    return out.join(u'\n');
}

QString beautify(const QString &text) {
    const QList<Line> lines = splitKeepingTerminators(text);
    auto content = [&](qsizetype i) { return text.mid(lines[i].start, lines[i].contentEnd - lines[i].start); };
    qsizetype bodyLine = 0;
    if (!lines.isEmpty() && content(0) == u"---") {
        qsizetype close = -1;
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (content(i) == u"---" || content(i) == u"...") {
                close = i;
                break;
            }
        if (lines.size() < 2 || close < 0 || close == lines.size() - 1) return text;
        bodyLine = close + 1;
    }
    QList<bool> marked(lines.size(), false);
    bool math = false;
    for (qsizetype i = bodyLine; i < lines.size(); ++i) {
        if (isMathDelimiter(markdown::trimmedBlanks(content(i)))) {
            marked[i] = true;
            math = !math;
        } else if (math) {
            marked[i] = true;
        }
    }
    if (bodyLine >= lines.size()) return text;

    struct Replacement {
        qsizetype from, to;
        QString with;
    };
    QList<Replacement> replacements;
    qsizetype previous = -1; // last absolute line of the previous block
    for (const Block &b : topLevelBlocks(text.mid(lines[bodyLine].start))) {
        const qsizetype first = bodyLine + b.first - 1, last = bodyLine + b.last - 1;
        if (b.first <= 0 || b.last < b.first || last >= lines.size() || b.html) {
            previous = -1;
            continue;
        }
        if (previous >= 0 && previous < first && !marked[previous] && !marked[first]) {
            bool empty = true;
            for (qsizetype k = previous + 1; k < first; ++k) empty = empty && lines[k].contentEnd == lines[k].start;
            if (empty) {
                const Line &end = lines[previous];
                const QString terminator = text.mid(end.contentEnd, end.end - end.contentEnd);
                const QString wanted = terminator == u"\r\n" ? QStringLiteral("\r\n") : QStringLiteral("\n");
                const qsizetype from = end.end, to = lines[first].start;
                if (text.mid(from, to - from) != wanted) replacements.append({from, to, wanted});
            }
        }
        previous = last;
    }
    if (replacements.isEmpty()) return text;
    QString out = text;
    for (qsizetype i = replacements.size() - 1; i >= 0; --i)
        out.replace(replacements[i].from, replacements[i].to - replacements[i].from, replacements[i].with);
    return out;
}

} // namespace tessaron::NoteMarkdownFormatting
