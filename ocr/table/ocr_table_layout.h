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
        bool operator<(const Cell &o) const { return row != o.row ? row < o.row : column < o.column; }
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

    // A table of text columns without ruling lines, found from the line
    // rectangles alone, or none.
    static std::optional<OcrTableLayout> inferFromLineGeometry(const std::vector<OcrLine> &lines);
    // One visual row (sorted by minX) put into `columnCount` buckets between
    // the separators, or none when a line straddles one or two share a bucket.
    static std::optional<std::vector<std::vector<OcrLine>>> fit(const std::vector<OcrLine> &row, int columnCount,
                                                                const std::vector<double> &separators);
    static bool endsWithNumber(const std::vector<OcrLine> &row, int columnCount, const std::vector<double> &separators);

    // The table detector every engine calls: a grid of drawn ruling lines,
    // else the line geometry.
    static std::optional<OcrTableLayout> verify(const QImage &image, const std::vector<OcrLine> &lines);
    // The drawn rules of an image as verify finds them, for several sets of
    // its lines (a window's panes) to be verified against without finding
    // them again.
    struct Rules {
        // No table (under 41 x 31 pixels, or no bitmap to look in), a table
        // from the line geometry alone (too small a bitmap for rules), or by
        // the rules found.
        enum class Kind { none, geometry, ruled };
        Kind kind = Kind::none;
        double width = 0, height = 0;
        std::vector<double> xs, ys;
        // Those of xs that texts hide in many rows (see hiddenRules).
        std::vector<double> hidden;
        // The bitmap they were looked for in: the image in grey, at its own
        // size where it is small enough (drawn on white where it has alpha).
        QImage grey;
    };
    static Rules rules(const QImage &image);
    // An opaque 32-bit image in grey, pixel for pixel as Qt's own conversion
    // makes it.
    static QImage greyOf(const QImage &image);
    static std::optional<OcrTableLayout> verify(const Rules &rules, const std::vector<OcrLine> &lines);
    // The rules with the image's left edge counted as one where lines stand
    // wholly left of the first rule within a column's width of it (a sheet's
    // row numbers).
    static std::vector<double> withLeftEdge(std::vector<double> xs, const std::vector<OcrLine> &lines);
    // The lines with each line that a drawn vertical rule of `rules` runs
    // through (two cells read as one, as a sheet's row number and its first
    // cell) parted at the word space nearest the rule; lines the rule does
    // not run through, or without such a space, as they are.
    static std::vector<OcrLine> splitAtRules(const Rules &rules, const std::vector<OcrLine> &lines);
    // Positions of drawn rules in a grey bitmap (one byte per pixel, rows
    // from the top), returned in full-size image pixels.
    static std::vector<double> rulingLines(bool vertical, int width, int height, const unsigned char *pixels,
                                           double scale);

    // The column rules inside a ruled grid (between its first and last
    // column rules `xs`, its row rules `ys`) that texts running on over the
    // next cell hide in so many rows that `rulingLines` misses them: a
    // column that is a rule from the rule over a row to the rule under it,
    // in two rows and a quarter of the rows at least. Same units as
    // `rulingLines`.
    static std::vector<double> hiddenRules(const std::vector<double> &xs, const std::vector<double> &ys, int width,
                                           int height, const unsigned char *pixels, double scale);

    // A second, targeted look at the table's cells with the platform
    // recogniser, within four seconds; returns all lines of the image.
    // Throws CancellationError or the recogniser's error.
    std::vector<OcrLine> rereadCells(const QImage &image, const std::vector<OcrLine> &lines,
                                     double budgetSeconds = 4) const;
};

// Escapes one cell for a Markdown table: backslash, "|", "<", ">" escaped,
// line breaks written as "<br>".
QString markdownTableOcrCell(const QString &text);

} // namespace tessaron
