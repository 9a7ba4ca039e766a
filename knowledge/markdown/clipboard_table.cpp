#include "knowledge/markdown/clipboard_table.h"

#include "markdown/code_content.h"
#include "markdown/icu_pattern.h"
#include "knowledge/markdown/markdown_table.h"

namespace tessaron::ClipboardTable {

namespace {

constexpr qint64 inputLimit = 2'000'000;

bool withinLimits(const QList<QStringList> &rows) {
    if (rows.size() < 2 || rows.size() > 250) return false;
    const qsizetype columns = rows.first().size();
    if (columns < 2 || columns > 40) return false;
    for (const QStringList &row : rows)
        if (row.size() != columns) return false;
    return true;
}

QString removing(const char16_t *pattern, const QString &text) {
    QString out = text;
    const QList<markdown::PatternMatch> found = markdown::allMatches(pattern, text);
    for (qsizetype i = found.size() - 1; i >= 0; --i) out.remove(found[i].start, found[i].end - found[i].start);
    return out;
}

QString cleaned(const QString &fragment) {
    QString text = removing(u"(?is)<(?:script|style)\\b[^>]*>.*?</(?:script|style)>", fragment);
    const QList<markdown::PatternMatch> breaks = markdown::allMatches(u"(?i)<br\\s*/?>", text);
    for (qsizetype i = breaks.size() - 1; i >= 0; --i)
        text.replace(breaks[i].start, breaks[i].end - breaks[i].start, QStringLiteral("；"));
    text = removing(u"(?s)<[^>]*>", text);
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const QList<markdown::PatternMatch> refs = markdown::allMatches(u"&#(x[0-9a-fA-F]+|[0-9]+);", text);
    for (qsizetype i = refs.size() - 1; i >= 0; --i) {
        const QString digits = refs[i].group(text, 1);
        bool ok = false;
        const qulonglong value =
            digits.startsWith(u'x') ? digits.mid(1).toULongLong(&ok, 16) : digits.toULongLong(&ok, 10);
        if (!ok || value > 0xFFFFFFFFull || (value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) continue;
        const char32_t code = char32_t(value);
        text.replace(refs[i].start, refs[i].end - refs[i].start, QString::fromUcs4(&code, 1));
    }
    return text.trimmed();
}

} // namespace

std::optional<QString> markdown(const QList<QStringList> &rows) {
    if (rows.isEmpty()) return std::nullopt;
    auto line = [](const QStringList &row) {
        QStringList cells;
        for (QString cell : row) cells.append(MarkdownTable::literal(cell.replace(u'\n', QStringLiteral("；"))));
        return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
    };
    QStringList lines{line(rows.first()),
                      QStringLiteral("| ") +
                          QStringList(rows.first().size(), QStringLiteral("---")).join(QStringLiteral(" | ")) +
                          QStringLiteral(" |")};
    for (qsizetype i = 1; i < rows.size(); ++i) lines.append(line(rows[i]));
    return lines.join(u'\n');
}

std::optional<QString> tsv(const QString &text) {
    if (text.toUtf8().size() > inputLimit || !text.contains(u'\t')) return std::nullopt;
    if (text.contains(QStringLiteral("```")) || markdown::CodeContent::isLikelyCode(text)) return std::nullopt;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = normalized.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    QList<QStringList> rows;
    for (const QString &line : lines) rows.append(line.split(u'\t'));
    if (!withinLimits(rows)) return std::nullopt;
    return markdown(rows);
}

std::optional<QString> html(const QString &input) {
    if (input.toUtf8().size() > inputLimit) return std::nullopt;
    const markdown::PatternMatch table = markdown::firstMatch(u"(?is)<table\\b[^>]*>.*?</table\\s*>", input);
    if (table.start < 0) return std::nullopt;
    const QString tableHTML = input.mid(table.start, table.end - table.start);
    if (tableHTML.toLower().split(QStringLiteral("<table")).size() > 2) return std::nullopt;
    if (markdown::firstMatch(u"(?i)\\b(?:rowspan|colspan)\\s*=\\s*[\"']?(?:[2-9]|1[0-9])", tableHTML).start >= 0)
        return std::nullopt;
    const QString around = removing(u"(?is)<(?:head|style|script)\\b[^>]*>.*?</(?:head|style|script)>",
                                    input.left(table.start) + input.mid(table.end));
    if (!cleaned(around).isEmpty()) return std::nullopt;
    QList<QStringList> rows;
    for (const markdown::PatternMatch &row : markdown::allMatches(u"(?is)<tr\\b[^>]*>(.*?)</tr\\s*>", tableHTML)) {
        const QString inner = row.group(tableHTML, 1);
        QStringList cells;
        for (const markdown::PatternMatch &cell : markdown::allMatches(u"(?is)<t[dh]\\b[^>]*>(.*?)</t[dh]\\s*>", inner))
            cells.append(cleaned(cell.group(inner, 1)));
        rows.append(cells);
    }
    if (!withinLimits(rows)) return std::nullopt;
    return markdown(rows);
}

} // namespace tessaron::ClipboardTable
