#include "ocr/table/ocr_markdown_table.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessaron {

namespace OcrMarkdownTable {

QString spreadsheetValues(const QList<QStringList> &rows) {
    QList<QStringList> trimmed = rows;
    for (QStringList &r : trimmed)
        for (QString &cell : r) cell = cell.trimmed();
    return markdown::TableCells::spreadsheetValues(trimmed);
}

} // namespace OcrMarkdownTable

QList<OcrColumnWidth> OcrColumnWidth::columns(const QList<QStringList> &rows) {
    const auto width = [](const QString &cell) {
        const QString text = OcrMarkdownTable::unescape(cell);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        double w = 0;
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
            const QStringView piece = QStringView(text).mid(start, end - start);
            w += (piece.size() == 1 && piece.at(0).unicode() < 0x80) ? 0.62 : 1.0;
            start = end;
        }
        return w;
    };
    qsizetype count = 0;
    for (const QStringList &row : rows) count = std::max(count, row.size());
    QList<OcrColumnWidth> result;
    for (qsizetype i = 0; i < count; ++i) {
        double w = 0;
        for (const QStringList &row : rows)
            if (i < row.size()) w = std::max(w, width(row[i]));
        if (w <= 8)
            result.append({true, std::max(w, 3.0)});
        else
            result.append({false, std::clamp(w, 10.0, 24.0)});
    }
    return result;
}

} // namespace tessaron
