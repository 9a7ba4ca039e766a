#pragma once

#include "ocr/engines/ocr_line.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tessaron {

using OcrTableRows = QList<QStringList>;

// The pipe tables of a Markdown text as editable cell values; writing back
// touches only the lines of rows that changed.
struct OCRTableDraft {
    struct Table {
        qsizetype rangeStart = 0; // the header line
        qsizetype rangeEnd = 0;   // the first line after the table
        OcrTableRows originalRows;
        OcrTableRows rows;
    };

    QStringList lines;
    QList<Table> tables;

    OCRTableDraft() = default;
    explicit OCRTableDraft(const QString &markdown);
    QString markdown() const;
};

// The table recognition found, and the cell texts corrections are carried into.
struct OCRTableReview {
    OcrTableLayout layout;
    bool transposed = false;
    OcrTableRows originalRows;
    OcrTableRows rows;

    static std::optional<OCRTableReview> make(const OcrLines &lines);
    // Where a layout cell sits in `rows`.
    OcrTableLayout::Cell position(const OcrTableLayout::Cell &cell) const;
    // The new Markdown text, or none when the correction fits no single cell.
    std::optional<QString> apply(const OcrLine &line, const QString &oldText, const QString &newText,
                                 const QString &markdown);
};

// Replaces the one occurrence of `reading` that touches no letter or digit;
// none when it occurs zero or several times.
std::optional<QString> replaceUniqueReading(const QString &reading, const QString &replacement, const QString &text);
// The cell text after choosing `candidate` for one of the line's readings.
std::optional<QString> chooseReading(const QString &candidate, const OcrLine &line, const QString &cellText);

// Texts that may replace recognised text: no NUL, fewer than 16,000 characters.
bool isAcceptableReplacement(const QString &text);

OcrTableRows toTableRows(const std::vector<QStringList> &rows);

} // namespace tessaron
