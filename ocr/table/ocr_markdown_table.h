#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

// The pipe-table and fence helpers the OCR windows need. The note files have
// their own in a later layer; these follow the same rules.
namespace OcrMarkdownTable {

// Backslash before every character Markdown treats specially.
QString literal(const QString &text);
QString unescape(const QString &text);
// Cells of one pipe-table line, still escaped.
QStringList cells(const QString &line);
// A delimiter line: two or more cells, each ":?-{3,}:?".
bool isRule(const QString &line);
// The plain value of a cell: "<br>" is a line break, escapes removed.
QString cellValue(const QString &cell);
// Tab-separated rows a spreadsheet reads as values: cells trimmed, formula
// starts neutralised with an apostrophe, cells with tabs, quotes or line
// breaks quoted.
QString spreadsheetValues(const QList<QStringList> &rows);

} // namespace OcrMarkdownTable

// An opening code fence of three or more backticks or tildes.
struct OcrCodeFence {
    QChar marker;
    int length = 0;
    QString language;
    static std::optional<OcrCodeFence> parse(const QString &line);
    bool closes(const QString &line) const;
};

// The width plan of table columns in em, from the cell texts.
struct OcrColumnWidth {
    bool compact = true;
    double preferredEm = 3;
    static QList<OcrColumnWidth> columns(const QList<QStringList> &rows);
};

} // namespace tessaron
