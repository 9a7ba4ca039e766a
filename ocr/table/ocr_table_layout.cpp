#include "ocr/table/ocr_table_layout.h"

#include "ocr/engines/ocr_line.h"
#include "ocr/text/ocr_line_normalization.h"

#include <algorithm>

namespace tessaron {

std::optional<OcrTableLayout> OcrTableLayout::infer(const std::vector<OcrLine> &lines, const std::vector<double> &c,
                                                    const std::vector<double> &r) {
    if (c.size() < 3 || r.size() < 3) return std::nullopt;
    for (size_t i = 0; i + 1 < c.size(); ++i)
        if (!(c[i + 1] - c[i] > 12)) return std::nullopt;
    for (size_t j = 0; j + 1 < r.size(); ++j)
        if (!(r[j + 1] - r[j] > 8)) return std::nullopt;
    const QRectF bounds(QPointF(c.front(), r.front()), QPointF(c.back(), r.back()));
    const size_t rowCount = r.size() - 1, columnCount = c.size() - 1;
    std::vector<std::vector<std::vector<OcrLine>>> grid(rowCount, std::vector<std::vector<OcrLine>>(columnCount));
    for (const auto &line : lines) {
        const QPointF m = rectCenter(line.rect);
        if (!rectContains(bounds, m)) continue;
        std::optional<size_t> row, column;
        for (size_t j = 0; j < rowCount && !row; ++j)
            if (r[j] <= m.y() && m.y() < r[j + 1]) row = j;
        for (size_t i = 0; i < columnCount && !column; ++i)
            if (c[i] <= m.x() && m.x() < c[i + 1]) column = i;
        if (!row || !column) continue;
        if (line.rect.left() < c[*column] - 4 || line.rect.right() > c[*column + 1] + 4) return std::nullopt;
        grid[*row][*column].push_back(line);
    }
    std::vector<QStringList> rows;
    int wellFilled = 0;
    for (const auto &gridRow : grid) {
        QStringList texts;
        int filled = 0;
        for (const auto &cellLines : gridRow) {
            texts << cellText(cellLines);
            if (!texts.back().isEmpty()) ++filled;
        }
        if (filled > 1) ++wellFilled;
        rows.push_back(texts);
    }
    if (wellFilled < 2) return std::nullopt;
    const int n = int(columnCount);
    int k = 0;
    for (const auto &t : rows.front())
        if (!t.isEmpty()) ++k;
    if (n <= 3 ? k < 2 : k < n / 2) return std::nullopt;
    OcrTableLayout layout;
    layout.bounds = bounds;
    layout.rows = std::move(rows);
    layout.columns = c;
    layout.rowBoundaries = r;
    return layout;
}

QString OcrTableLayout::cellText(std::vector<OcrLine> cellLines) {
    std::stable_sort(cellLines.begin(), cellLines.end(), [](const OcrLine &a, const OcrLine &b) {
        const double ay = rectCenter(a.rect).y(), by = rectCenter(b.rect).y();
        if (std::abs(ay - by) < 4) return a.rect.left() < b.rect.left();
        return a.rect.top() < b.rect.top();
    });
    QString out;
    for (size_t i = 0; i < cellLines.size(); ++i) {
        if (i > 0 && !ocrPiecesFormOneNumber(cellLines[i - 1], cellLines[i])) out += QLatin1Char('\n');
        out += cellLines[i].text;
    }
    return out;
}

QString markdownTableOcrCell(const QString &text) {
    QString escaped;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (ch == QLatin1Char('|') || ch == QLatin1Char('<') || ch == QLatin1Char('>')) {
            escaped += QLatin1Char('\\');
            escaped += ch;
        } else
            escaped += ch;
    }
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    escaped.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return escaped.split(QLatin1Char('\n')).join(QStringLiteral("<br>"));
}

QString OcrTableLayout::markdownRow(const QStringList &cells) {
    QStringList escaped;
    for (const auto &c : cells) escaped << markdownTableOcrCell(c);
    return QStringLiteral("| ") + escaped.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

QString OcrTableLayout::markdown() const {
    if (rows.empty()) return {};
    QStringList out;
    out << markdownRow(rows.front());
    QStringList rule;
    for (qsizetype i = 0; i < rows.front().size(); ++i) rule << QStringLiteral("---");
    out << QStringLiteral("| ") + rule.join(QStringLiteral(" | ")) + QStringLiteral(" |");
    for (size_t i = 1; i < rows.size(); ++i) out << markdownRow(rows[i]);
    return out.join(QLatin1Char('\n'));
}

std::optional<OcrTableLayout::Cell> OcrTableLayout::cell(const QRectF &rect) const {
    const QPointF m = rectCenter(rect);
    if (!rectContains(bounds, m)) return std::nullopt;
    if (columns.size() < 2 || rowBoundaries.size() < 2) return std::nullopt;
    std::optional<int> c, r;
    for (size_t i = 0; i + 1 < columns.size() && !c; ++i)
        if (columns[i + 1] > m.x()) c = int(i);
    for (size_t j = 0; j + 1 < rowBoundaries.size() && !r; ++j)
        if (rowBoundaries[j + 1] > m.y()) r = int(j);
    if (!c || !r) return std::nullopt;
    if (rect.left() >= columns[*c] - 4 && rect.right() <= columns[*c + 1] + 4) return Cell{*r, *c};
    return std::nullopt;
}

std::optional<OcrTableLayout> OcrTableLayout::verify(const QImage &, const std::vector<OcrLine> &) {
    return std::nullopt;
}

std::vector<OcrLine> OcrTableLayout::rereadCells(const QImage &, const std::vector<OcrLine> &lines) const {
    return lines;
}

} // namespace tessaron
