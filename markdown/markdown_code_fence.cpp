#include "markdown/markdown_code_fence.h"

#include "markdown/markdown_text.h"

#include <QHash>
#include <QRegularExpression>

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

QString codeLanguage(const QString &info) {
    static const QHash<QString, QString> aliases{
        {"js", "javascript"}, {"jsx", "javascript"}, {"ts", "typescript"},  {"tsx", "typescript"},
        {"py", "python"},     {"sh", "bash"},        {"shell", "bash"},     {"shellscript", "bash"},
        {"zsh", "bash"},      {"c++", "cpp"},        {"c", "cpp"},          {"yml", "yaml"},
        {"xml", "html"},      {"svg", "html"},       {"plaintext", "text"}, {"md", "markdown"}};
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = info.toLower().split(space, Qt::SkipEmptyParts);
    const QString first = words.isEmpty() ? QString() : words.first();
    return aliases.value(first, first);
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
    return markdown::codeLanguage(language) == QLatin1String("mermaid");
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
