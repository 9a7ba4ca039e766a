#include "knowledge/markdown/table_column_layout.h"

#include "knowledge/markdown/markdown_table.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessaron {

double TableColumnLayout::cellWidth(const QString &cell) {
    const QString text = MarkdownTable::unescape(cell);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    double width = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        const QStringView piece = QStringView(text).mid(start, end - start);
        const bool narrow = (piece.size() == 1 && piece.at(0).unicode() < 0x80) || piece == u"\r\n";
        width += narrow ? 0.62 : 1.0;
        start = end;
    }
    return width;
}

QList<TableColumnLayout> TableColumnLayout::columns(const QList<QStringList> &rows) {
    qsizetype count = 0;
    for (const QStringList &row : rows) count = std::max(count, row.size());
    QList<TableColumnLayout> result;
    for (qsizetype i = 0; i < count; ++i) {
        double w = 0;
        for (const QStringList &row : rows)
            if (i < row.size()) w = std::max(w, cellWidth(row[i]));
        if (w <= 8)
            result.append({true, std::max(w, 3.0), std::max(w, 3.0)});
        else
            result.append({false, 10, std::clamp(w, 10.0, 24.0)});
    }
    return result;
}

} // namespace tessaron
