#pragma once

#include "markdown/markdown_table_cells.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

// How a Markdown pipe table is written and read: cells, delimiter rows,
// escaping, finding tables, canonical rows, OCR text made safe for a note,
// and spreadsheet text that no spreadsheet executes as a formula.
namespace MarkdownTable {

using Table = QList<QStringList>;

using markdown::TableCells::cells;
using markdown::TableCells::isRule;
using markdown::TableCells::literal;
using markdown::TableCells::spreadsheetValues;
using markdown::TableCells::unescape;
// Tables in text order: header row first, the delimiter row left out.
QList<Table> tables(const QString &text);
QString normalizingBoundaries(const QString &text);
// Nothing when the text holds no table.
std::optional<QString> safeOCR(const QString &text);
QString ocrCell(const QString &raw);
QString ocrCellValue(const QString &cell);
QString spreadsheetText(const QList<QStringList> &rows);

} // namespace MarkdownTable

} // namespace tessaron
