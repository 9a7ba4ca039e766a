#include "knowledge/markdown/markdown_code_fence.h"

#include "knowledge/markdown/markdown_text.h"

namespace tessaron {

namespace markdown {

QString trimmedBlanks(const QString &text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text.at(from))) ++from;
    while (to > from && isBlank(text.at(to - 1))) --to;
    return text.mid(from, to - from);
}

QString trimmedLineBreaks(const QString &text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isLineBreak(text.at(from))) ++from;
    while (to > from && isLineBreak(text.at(to - 1))) --to;
    return text.mid(from, to - from);
}

QStringList splitAtLineBreaks(const QString &text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

} // namespace markdown

std::optional<MarkdownCodeFence> MarkdownCodeFence::parse(const QString &line) {
    const QString t = markdown::trimmedBlanks(line);
    if (t.isEmpty() || (t.at(0) != u'`' && t.at(0) != u'~')) return std::nullopt;
    const QChar marker = t.at(0);
    qsizetype run = 0;
    while (run < t.size() && t.at(run) == marker) ++run;
    if (run < 3) return std::nullopt;
    return MarkdownCodeFence{marker, int(run), markdown::trimmedBlanks(t.mid(run))};
}

bool MarkdownCodeFence::closes(const QString &line) const {
    const QString t = markdown::trimmedBlanks(line);
    if (t.size() < length) return false;
    for (QChar c : t)
        if (c != marker) return false;
    return true;
}

bool MarkdownCodeFence::isMermaid() const {
    const QString first = language.section(u' ', 0, 0, QString::SectionSkipEmpty).toLower();
    return first == QLatin1String("mermaid");
}

QStringList MarkdownCodeFence::mermaidSources(const QString &text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList result;
    std::optional<MarkdownCodeFence> open;
    QStringList body;
    for (const QString &line : normalized.split(u'\n')) {
        if (!open) {
            if ((open = parse(line))) body.clear();
            continue;
        }
        if (open->closes(line)) {
            const QString source = body.join(u'\n');
            if (open->isMermaid() && !result.contains(source)) result.append(source);
            open.reset();
        } else {
            body.append(line);
        }
    }
    return result;
}

} // namespace tessaron
