#pragma once

// The cells of a Markdown pipe table, as the notes and the OCR results both
// write and read them: escaping, splitting a row, the delimiter row, and the
// plain value of a cell.

#include <QByteArray>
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

// Columns a reading view shows as a table at most: a wider table gets
// columns too narrow to read, and a text document lays it out in passes over
// every cell. Past this a table is shown as plainGrid().
inline constexpr int maximumReadingColumns = 48;
// Plain rows as an aligned grid for a fixed-pitch, non-wrapping block: every
// cell's text in its row and column, padded to its column's width (wide
// characters count twice), cells joined by " | ", a rule of dashes under the
// header. `alignments` holds 'l', 'c' or 'r' per column (else left).
// Line breaks and tabs in a cell become spaces, empty cells at a row's end
// are left out; one line per row, each ended by a line feed. A grid that
// would be longer than maximumGridCharacters is not padded.
inline constexpr qsizetype maximumGridCharacters = 4'000'000;
QString plainGrid(const QList<QStringList> &rows, const QByteArray &alignments, bool firstRowIsHeader);

} // namespace tessaron::markdown::TableCells
