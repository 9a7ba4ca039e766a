#pragma once

#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_table_cells.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

// The pipe-table and fence helpers the OCR windows need; the cells are the
// notes' own (markdown/markdown_table_cells.h).
namespace OcrMarkdownTable {

using markdown::TableCells::cells;
using markdown::TableCells::cellValue;
using markdown::TableCells::isRule;
using markdown::TableCells::literal;
using markdown::TableCells::unescape;
// The shared spreadsheet text of the recognised rows, each cell trimmed first:
// recognition leaves blanks at a cell's edges that a spreadsheet would keep.
QString spreadsheetValues(const QList<QStringList> &rows);

} // namespace OcrMarkdownTable

// An opening code fence of three or more backticks or tildes: the notes' own.
using OcrCodeFence = MarkdownCodeFence;

// The width plan of table columns in em, from the cell texts.
struct OcrColumnWidth {
    bool compact = true;
    double preferredEm = 3;
    static QList<OcrColumnWidth> columns(const QList<QStringList> &rows);
};

} // namespace tessaron
