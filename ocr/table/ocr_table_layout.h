#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tessaron {

struct OcrLine;

// A table found among OCR lines: its rectangle, the cell texts (first row is
// the header) and the column and row boundaries in image pixels.
struct OcrTableLayout {
    struct Cell {
        int row = 0;
        int column = 0;
        bool operator==(const Cell &) const = default;
    };

    QRectF bounds;
    std::vector<QStringList> rows;
    std::vector<double> columns;
    std::vector<double> rowBoundaries;

    // Builds a validated layout from lines and a grid, or none.
    static std::optional<OcrTableLayout> infer(const std::vector<OcrLine> &lines, const std::vector<double> &columns,
                                               const std::vector<double> &rowBoundaries);
    static QString cellText(std::vector<OcrLine> cellLines);
    QString markdown() const;
    static QString markdownRow(const QStringList &cells);
    std::optional<Cell> cell(const QRectF &rect) const;

    // The table detector every engine calls. Placeholder until the table
    // review subsystem lands: it finds no table.
    static std::optional<OcrTableLayout> verify(const QImage &image, const std::vector<OcrLine> &lines);
    // Cell re-recognition. Placeholder: it returns the lines unchanged.
    std::vector<OcrLine> rereadCells(const QImage &image, const std::vector<OcrLine> &lines) const;
};

// Escapes one cell for a Markdown table: backslash, "|", "<", ">" escaped,
// line breaks written as "<br>".
QString markdownTableOcrCell(const QString &text);

} // namespace tessaron
