#include "knowledge/markdown/markdown_table.h"

#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"

namespace tessaron::MarkdownTable {

namespace {

QString row(const QStringList &cells) {
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

QString safeRow(const QStringList &cells) {
    QStringList out;
    for (const QString &cell : cells) {
        QStringList pieces = cell.split(QStringLiteral("<br>"));
        for (QString &p : pieces) p = unescape(p);
        QStringList lines = pieces.join(u'\n').split(u'\n');
        for (QString &l : lines) l = literal(l);
        out.append(lines.join(QStringLiteral("<br>")));
    }
    return row(out);
}

// A table starts at line i: a header of two or more cells and a rule of as many.
bool startsTable(const QStringList &lines, qsizetype i) {
    if (i + 1 >= lines.size()) return false;
    const qsizetype n = cells(lines[i]).size();
    return n >= 2 && isRule(lines[i + 1]) && cells(lines[i + 1]).size() == n;
}

bool continuesTable(const QString &line, qsizetype columns) {
    return line.contains(u'|') && cells(line).size() == columns;
}

} // namespace

QList<Table> tables(const QString &text) {
    const QStringList lines = markdown::splitAtLineBreaks(text);
    QList<Table> result;
    qsizetype i = 0;
    while (i + 1 < lines.size()) {
        if (!startsTable(lines, i)) {
            ++i;
            continue;
        }
        Table table{cells(lines[i])};
        const qsizetype columns = table.first().size();
        qsizetype j = i + 2;
        while (j < lines.size() && continuesTable(lines[j], columns)) table.append(cells(lines[j++]));
        result.append(table);
        i = j;
    }
    return result;
}

QString normalizingBoundaries(const QString &text) {
    const QStringList lines = text.split(u'\n');
    QStringList out;
    std::optional<MarkdownCodeFence> fence;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString &line = lines[i];
        if (fence) {
            if (fence->closes(line)) fence.reset();
            out.append(line);
            ++i;
            continue;
        }
        if ((fence = MarkdownCodeFence::parse(line))) {
            out.append(line);
            ++i;
            continue;
        }
        if (!startsTable(lines, i)) {
            out.append(line);
            ++i;
            continue;
        }
        const qsizetype columns = cells(line).size();
        out.append(row(cells(line)));
        out.append(row(cells(lines[i + 1])));
        i += 2;
        while (i < lines.size() && continuesTable(lines[i], columns)) out.append(row(cells(lines[i++])));
    }
    return out.join(u'\n');
}

std::optional<QString> safeOCR(const QString &text) {
    if (tables(text).isEmpty()) return std::nullopt;
    const QStringList lines = markdown::splitAtLineBreaks(text);
    QStringList out;
    qsizetype i = 0;
    while (i < lines.size()) {
        if (!startsTable(lines, i)) {
            out.append(literal(lines[i++]));
            continue;
        }
        const QStringList header = cells(lines[i]);
        out.append(safeRow(header));
        QStringList rule;
        for (qsizetype k = 0; k < header.size(); ++k) rule.append(QStringLiteral("---"));
        out.append(row(rule));
        i += 2;
        while (i < lines.size() && continuesTable(lines[i], header.size())) out.append(safeRow(cells(lines[i++])));
    }
    return out.join(u'\n');
}

QString ocrCell(const QString &raw) {
    return markdown::TableCells::escapedCell(raw);
}

QString ocrCellValue(const QString &cell) {
    return markdown::TableCells::cellValue(cell);
}

QString spreadsheetText(const QList<QStringList> &rows) {
    QList<QStringList> values;
    for (const QStringList &r : rows) {
        QStringList v;
        for (const QString &cell : r) v.append(ocrCellValue(cell));
        values.append(v);
    }
    return spreadsheetValues(values);
}

} // namespace tessaron::MarkdownTable
