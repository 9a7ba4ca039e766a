#pragma once

// The cells of a Markdown pipe table, as the notes and the OCR results both
// write and read them: escaping, splitting a row, the delimiter row, and the
// plain value of a cell.

#include <QList>
#include <QString>
#include <QStringList>

namespace tessaron::markdown::TableCells {

// Backslash before every character Markdown treats specially, and back.
QString literal(const QString &text);
QString unescape(const QString &text);
// Cells of one pipe-table row, still escaped.
QStringList cells(const QString &line);
// A delimiter row: two or more cells, each ":?-{3,}:?".
bool isRule(const QString &line);
// A text made safe for one cell: backslash, bar and angle brackets escaped,
// each line break (CR LF, CR or LF) written as "<br>".
QString escapedCell(const QString &text);
// The plain value of a cell: "<br>" is a line break, escapes removed.
QString cellValue(const QString &cell);
// Rows of plain values as tab-separated text a spreadsheet reads as values:
// a value that would start a formula ("=+-@", unless a signed number) gets a
// leading apostrophe; one with a tab, a double quote or a line break is quoted.
// Cells are joined by tabs, rows by line feeds.
QString spreadsheetValues(const QList<QStringList> &rows);

} // namespace tessaron::markdown::TableCells
