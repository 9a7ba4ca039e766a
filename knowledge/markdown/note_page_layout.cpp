#include "knowledge/markdown/note_page_layout.h"

#include "core/text.h"
#include "markdown/markdown_code_fence.h"
#include "knowledge/markdown/markdown_table.h"
#include "markdown/markdown_text.h"
#include "knowledge/markdown/table_column_layout.h"
#include "knowledge/notes/note_import.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBoundaryFinder>

#include <cmark-gfm.h>

#include <cmath>
#include <optional>

namespace tessaron {

namespace NotePageLayout {

const QString &css() {
    static const QString text =
        QStringLiteral("body article:has(.note-table[data-wide=\"true\"]){max-width:%1px}\n"
                       "body article:has(.note-table[data-wide=\"true\"]) :is(p,blockquote,ul,ol){max-width:%2px}")
            .arg(int(expandedWidth))
            .arg(int(proseWidth));
    return text;
}

bool needsWideTable(const QList<QStringList> &rows) {
    const QList<TableColumnLayout> columns = TableColumnLayout::columns(rows);
    if (columns.size() >= 5) return true;
    if (columns.isEmpty()) return false;
    double sum = 0;
    for (const TableColumnLayout &c : columns) sum += c.minimumEm;
    return sum >= 40;
}

double readingWidthFor(const QString &markdown) {
    QStringList lines = markdown::splitAtLineBreaks(markdown);
    std::optional<MarkdownCodeFence> fence;
    for (QString &line : lines) {
        if (fence) {
            if (fence->closes(line)) fence.reset();
            line.clear();
        } else if ((fence = MarkdownCodeFence::parse(line))) {
            line.clear();
        }
    }
    for (const auto &table : MarkdownTable::tables(lines.join(u'\n')))
        if (needsWideTable(table)) return expandedWidth;
    return readingWidth;
}

} // namespace NotePageLayout

namespace NoteHeadingPlan {

namespace {

[[noreturn]] void unusable() {
    throw NoteImportError(NoteImportError::unreadable);
}

QString escapedTitle(QString title) {
    title.replace(u'\\', QStringLiteral("\\\\"));
    for (QChar c : {u'*', u'_', u'[', u']', u'<', u'>', u'`', u'#'}) title.replace(c, QString(u'\\') + c);
    return title;
}

} // namespace

QList<int> eligibleLines(const QString &markdown) {
    const QStringList lines = markdown.split(u'\n');
    int frontMatterEnd = 0;
    if (markdown::trimmedLineBreaks(lines.first()) == u"---") {
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString t = markdown::trimmedLineBreaks(lines[i]);
            if (t == u"---" || t == u"...") {
                frontMatterEnd = int(i + 1);
                break;
            }
        }
        if (frontMatterEnd == 0) return {};
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_node *document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
    QList<int> result;
    for (cmark_node *node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
        const int line = cmark_node_get_start_line(node);
        if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH && line > 0 && line > frontMatterEnd) result.append(line);
    }
    cmark_node_free(document);
    return result;
}

QString apply(const QString &planText, const QString &markdown) {
    QString text = planText.trimmed();
    if (text.startsWith(QStringLiteral("```")) && text.contains(u'\n') && text.endsWith(QStringLiteral("```"))) {
        const qsizetype firstBreak = text.indexOf(u'\n');
        text = text.mid(firstBreak + 1, std::max<qsizetype>(0, text.size() - 3 - firstBreak - 1));
    }
    const QByteArray json = text.toUtf8();
    if (json.size() > 20'000) unusable();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) unusable();
    const QJsonValue headingsValue = document.object().value(QStringLiteral("headings"));
    if (!headingsValue.isArray()) unusable();
    QList<Heading> headings;
    for (const QJsonValue &value : headingsValue.toArray()) {
        if (!value.isObject()) unusable();
        const QJsonObject o = value.toObject();
        const QJsonValue line = o.value(QStringLiteral("beforeLine"));
        const QJsonValue title = o.value(QStringLiteral("title"));
        if (!line.isDouble() || !title.isString()) unusable();
        const double number = line.toDouble();
        if (number != std::floor(number) || std::abs(number) > 1e9) unusable();
        headings.append({int(number), title.toString()});
    }
    if (headings.size() > 20) unusable();
    if (headings.isEmpty()) return markdown;
    const QList<int> eligible = eligibleLines(markdown);
    QHash<int, QString> byLine;
    for (const Heading &h : headings) {
        if (byLine.contains(h.beforeLine)) unusable();
        byLine.insert(h.beforeLine, h.title);
    }
    for (const Heading &h : headings) {
        if (!eligible.contains(h.beforeLine) || markdown::trimmedBlanks(h.title).isEmpty() ||
            core::graphemeCount(h.title) > 100)
            unusable();
        for (QChar c : h.title)
            if (markdown::isLineBreak(c)) unusable();
    }
    QStringList lines = markdown.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto it = byLine.constFind(int(i + 1));
        if (it != byLine.constEnd())
            lines[i] = QStringLiteral("\n## ") + escapedTitle(*it) + QStringLiteral("\n\n") + lines[i];
    }
    return lines.join(u'\n');
}

} // namespace NoteHeadingPlan

} // namespace tessaron
