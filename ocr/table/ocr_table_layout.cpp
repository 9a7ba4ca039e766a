#include "ocr/table/ocr_table_layout.h"

#include "markdown/markdown_table_cells.h"

#include "ocr/engines/ocr_line.h"
#include "ocr/text/ocr_line_normalization.h"

#include <QColorSpace>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tessaron {

std::optional<OcrTableLayout> OcrTableLayout::infer(const std::vector<OcrLine> &lines, const std::vector<double> &c,
                                                    const std::vector<double> &r) {
    if (c.size() < 3 || r.size() < 3) return std::nullopt;
    // A sliver at the grid's edge (a scroll bar's end) is no column of it,
    // where nothing stands in it.
    const auto emptySliver = [&](double from, double to) {
        return to - from <= 12 && std::none_of(lines.begin(), lines.end(), [&](const OcrLine &l) {
                   const QPointF m = rectCenter(l.rect);
                   return from <= m.x() && m.x() < to && r.front() <= m.y() && m.y() < r.back();
               });
    };
    if (c.size() > 3) {
        std::vector<double> columns = c;
        while (columns.size() > 3 && emptySliver(columns[0], columns[1])) columns.erase(columns.begin());
        while (columns.size() > 3 && emptySliver(columns[columns.size() - 2], columns.back())) columns.pop_back();
        if (columns.size() < c.size()) return infer(lines, columns, r);
    }
    for (size_t i = 0; i + 1 < c.size(); ++i)
        if (!(c[i + 1] - c[i] > 12)) return std::nullopt;
    const QRectF bounds(QPointF(c.front(), r.front()), QPointF(c.back(), r.back()));
    const size_t rowCount = r.size() - 1, columnCount = c.size() - 1;
    std::vector<std::vector<std::vector<OcrLine>>> grid(rowCount, std::vector<std::vector<OcrLine>>(columnCount));
    // Rows where a line runs across a rule: a tool bar over a sheet, a
    // status bar under it, whose edges the rules of the whole image take
    // for the grid's.
    std::vector<bool> crossed(rowCount, false);
    // A sliver of a row (under 8 pixels) counts as such a row.
    for (size_t j = 0; j < rowCount; ++j) crossed[j] = !(r[j + 1] - r[j] > 8);
    // A row the view's foot cuts: well under the grid's usual row, among its
    // last. (A grid of a few rows may have rows of any heights: a header
    // over one band of lines.)
    std::vector<double> heights;
    for (size_t j = 0; j < rowCount; ++j) heights.push_back(r[j + 1] - r[j]);
    std::nth_element(heights.begin(), heights.begin() + qsizetype(rowCount / 2), heights.end());
    const double usualRow = rowCount >= 5 ? heights[rowCount / 2] : 0.0;
    const auto cut = [&](size_t j) { return j + 4 >= rowCount && !(r[j + 1] - r[j] > std::max(8.0, 0.7 * usualRow)); };
    const auto place = [&](size_t row, size_t column, const OcrLine &line) {
        // The cell's rule read as a bracket or a bar in front of the text
        // that stands right against it ("[Fittings").
        OcrLine inCell = line;
        const QString &t = line.text;
        if (t.size() > 2 && (t.front() == u'|' || (t.front() == u'[' && !t.contains(u']'))) &&
            t[1].isLetterOrNumber() && line.rect.left() - c[column] < 0.5 * line.rect.height())
            inCell.text = t.mid(1);
        grid[row][column].push_back(inCell);
    };
    struct Run {
        size_t row, first, last;
        OcrLine line;
    };
    std::vector<Run> runs;
    std::vector<int> crossings(rowCount, 0);
    for (const auto &line : lines) {
        const QPointF m = rectCenter(line.rect);
        if (!rectContains(bounds, m)) continue;
        std::optional<size_t> row, column;
        for (size_t j = 0; j < rowCount && !row; ++j)
            if (r[j] <= m.y() && m.y() < r[j + 1]) row = j;
        for (size_t i = 0; i < columnCount && !column; ++i)
            if (c[i] <= m.x() && m.x() < c[i + 1]) column = i;
        if (!row || !column) continue;
        // The program's boxes reach a little beyond their glyphs (about a
        // third of their height each side): in a grid of rows of one line
        // (a sheet's), that much over a rule is no line across it.
        const bool lineRows = r[*row + 1] - r[*row] < 2.5 * line.rect.height();
        const double margin = lineRows ? std::max(4.0, 0.3 * line.rect.height()) : 4.0;
        if (line.rect.left() < c[*column] - margin || line.rect.right() > c[*column + 1] + margin) {
            crossed[*row] = true;
            ++crossings[*row];
            // A line that starts in a cell and runs on over the cells after
            // it: a sheet's long text drawn over its empty neighbours, or two
            // cells read as one that no rule could part.
            size_t first = 0, last = 0;
            while (first + 1 < columnCount && line.rect.left() >= c[first + 1] - margin) ++first;
            while (last + 1 < columnCount && line.rect.right() > c[last + 1] + margin) ++last;
            if (line.rect.left() >= c.front() - margin && line.rect.right() <= c.back() + margin && last > first)
                runs.push_back({*row, first, last, line});
            continue;
        }
        place(*row, *column, line);
    }
    // A row whose every line across a rule runs over cells holding nothing
    // else, and no other such line, keeps its place in the grid; its lines go
    // to the cells they start in.
    std::vector<int> runsOver(rowCount, 0);
    for (size_t k = 0; k < runs.size(); ++k) {
        const Run &run = runs[k];
        bool over = true;
        for (size_t i = run.first + 1; i <= run.last && over; ++i) over = grid[run.row][i].empty();
        for (size_t o = 0; o < runs.size() && over; ++o)
            over = o == k || runs[o].row != run.row || runs[o].last < run.first || runs[o].first > run.last;
        if (over) ++runsOver[run.row];
    }
    std::vector<bool> runOn(rowCount, false);
    for (size_t j = 0; j < rowCount; ++j)
        runOn[j] = crossed[j] && r[j + 1] - r[j] > 8 && crossings[j] > 0 && runsOver[j] == crossings[j];
    // Such rows at the grid's top and bottom, with the blank rows between
    // them and the grid (a scroll bar under a sheet), are no part of it; one
    // inside it voids the grid. A row whose text runs on stays at the grid's
    // edge where a cell of its own holds text too (a sheet's row number): a
    // tool bar or a status bar is one line.
    bool anyCut = false;
    for (size_t j = 0; j < rowCount; ++j) anyCut = anyCut || cut(j);
    const auto blank = [&](size_t j) {
        return std::all_of(grid[j].begin(), grid[j].end(),
                           [](const std::vector<OcrLine> &cell) { return cell.empty(); });
    };
    if (anyCut || std::find(crossed.begin(), crossed.end(), true) != crossed.end()) {
        const auto outside = [&](size_t j) { return (crossed[j] && !(runOn[j] && !blank(j))) || blank(j); };
        // The few rows beyond a sliver or a cut row (a scroll bar and the
        // sheet's tabs under its cut row) are no rows of the table.
        const auto sliver = [&](size_t j) { return !(r[j + 1] - r[j] > 8); };
        const auto beyondSliver = [&](size_t j, bool below) {
            for (size_t k = 1; k <= 3; ++k)
                if (below ? (j >= k && (sliver(j - k) || cut(j - k))) : (j + k < rowCount && sliver(j + k)))
                    return true;
            return false;
        };
        size_t from = 0, to = rowCount;
        while (from < to && (outside(from) || beyondSliver(from, false))) ++from;
        while (to > from && (outside(to - 1) || cut(to - 1) || beyondSliver(to - 1, true))) --to;
        if (to - from < 3) return std::nullopt;
        for (size_t j = from; j < to; ++j)
            if (crossed[j] && !runOn[j]) return std::nullopt;
        if (from > 0 || to < rowCount)
            return infer(lines, c, std::vector<double>(r.begin() + qsizetype(from), r.begin() + qsizetype(to) + 1));
        for (const Run &run : runs) place(run.row, run.first, run.line);
    }
    // Columns and rows blank from end to end at the grid's edges (the sheet's
    // grid ending short of the window's right edge, which counts as a rule)
    // are no part of the table.
    size_t firstColumn = columnCount, lastColumn = 0, firstRow = rowCount, lastRow = 0;
    for (size_t j = 0; j < rowCount; ++j)
        for (size_t i = 0; i < columnCount; ++i)
            if (!cellText(grid[j][i]).isEmpty()) {
                firstColumn = std::min(firstColumn, i);
                lastColumn = std::max(lastColumn, i);
                firstRow = std::min(firstRow, j);
                lastRow = std::max(lastRow, j);
            }
    if (firstColumn > lastColumn) return std::nullopt;
    if (firstColumn > 0 || lastColumn + 1 < columnCount || firstRow > 0 || lastRow + 1 < rowCount)
        return infer(lines,
                     std::vector<double>(c.begin() + qsizetype(firstColumn), c.begin() + qsizetype(lastColumn) + 2),
                     std::vector<double>(r.begin() + qsizetype(firstRow), r.begin() + qsizetype(lastRow) + 2));
    // A sheet's grid: a row of its column letters, in order left to right,
    // heads it (a formula bar above it is no row of it), and its numbered
    // rows without a value beyond their number end it.
    const auto columnLetter = [](const QString &t) {
        return t.size() == 1 && t[0] >= u'A' && t[0] <= u'Z' ? std::optional<int>(t[0].unicode() - u'A')
                                                             : std::optional<int>();
    };
    for (size_t j = 1; j < rowCount; ++j) {
        int letters = 0, filled = 0, last = -1;
        bool ordered = true;
        for (size_t i = 0; i < columnCount; ++i) {
            const QString t = cellText(grid[j][i]);
            if (t.isEmpty()) continue;
            ++filled;
            if (const auto letter = columnLetter(t)) {
                ordered = ordered && *letter > last;
                last = *letter;
                ++letters;
            }
        }
        if (ordered && letters >= 3 && 2 * letters >= filled + 1 && rowCount - j >= 3)
            return infer(lines, c, std::vector<double>(r.begin() + qsizetype(j), r.end()));
    }
    const auto onlyNumbered = [&](size_t j) {
        bool number = false;
        for (size_t i = 0; i < columnCount; ++i) {
            const QString t = cellText(grid[j][i]);
            if (i == 0)
                number = !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar ch) { return ch.isDigit(); });
            else if (!t.isEmpty())
                return false;
        }
        return number;
    };
    // A row under a blank row at the grid's foot (a status bar under a
    // table) is no row of it.
    const auto blankRow = [&](size_t j) {
        return std::all_of(grid[j].begin(), grid[j].end(),
                           [](const std::vector<OcrLine> &cell) { return cellText(cell).isEmpty(); });
    };
    if (rowCount > 4 && !blankRow(rowCount - 1) && blankRow(rowCount - 2)) {
        size_t to = rowCount - 2;
        while (to > 3 && blankRow(to - 1)) --to;
        return infer(lines, c, std::vector<double>(r.begin(), r.begin() + qsizetype(to) + 1));
    }
    if (rowCount > 3 && onlyNumbered(rowCount - 1) && !onlyNumbered(rowCount - 2)) {
        size_t to = rowCount - 1;
        while (to > 2 && onlyNumbered(to - 1)) --to;
        return infer(lines, c, std::vector<double>(r.begin(), r.begin() + qsizetype(to) + 1));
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
    // A sheet's columns beyond its data, blank under their letters, are no
    // columns of its table.
    const auto onlyLettered = [&](size_t i) {
        const QString &name = rows.front()[qsizetype(i)];
        return rows.size() > 3 && name.size() <= 2 &&
               std::none_of(name.begin(), name.end(), [](QChar ch) { return ch.isLower(); }) &&
               std::all_of(rows.begin() + 1, rows.end(),
                           [&](const QStringList &row) { return row[qsizetype(i)].isEmpty(); });
    };
    size_t from = 0, to = columnCount;
    while (to - from > 2 && onlyLettered(to - 1)) --to;
    while (to - from > 2 && onlyLettered(from)) ++from;
    if (from > 0 || to < columnCount)
        return infer(lines, std::vector<double>(c.begin() + qsizetype(from), c.begin() + qsizetype(to) + 1), r);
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
    return markdown::TableCells::escapedCell(text);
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
    // A line running on over empty cells is its first cell's.
    size_t first = 0;
    while (first + 2 < columns.size() && rect.left() >= columns[first + 1] - 4) ++first;
    if (rect.left() < columns[first] - 4 || rect.right() > columns.back() + 4 || size_t(*r) >= rows.size())
        return std::nullopt;
    const QStringList &row = rows[size_t(*r)];
    if (row.value(qsizetype(first)).isEmpty()) return std::nullopt;
    for (size_t i = first + 1; i + 1 < columns.size() && columns[i] < rect.right() - 4; ++i)
        if (!row.value(qsizetype(i)).isEmpty()) return std::nullopt;
    return Cell{*r, int(first)};
}

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool isBlankText(const QString &text) {
    return text.trimmed().isEmpty();
}

// Positions within 3 pixels of the next make one run; each run gives its
// middle, in the page's units.
std::vector<double> middlesOfRuns(const std::vector<int> &positions, double scale) {
    std::vector<double> middles;
    std::vector<int> run;
    const auto flush = [&] {
        if (!run.empty()) middles.push_back(run[run.size() / 2] / scale);
        run.clear();
    };
    for (int p : positions) {
        if (!run.empty() && p - run.back() > 3) flush();
        run.push_back(p);
    }
    flush();
    return middles;
}

} // namespace

std::optional<std::vector<std::vector<OcrLine>>> OcrTableLayout::fit(const std::vector<OcrLine> &row, int columnCount,
                                                                     const std::vector<double> &separators) {
    if (columnCount < 1 || separators.size() + 1 != size_t(columnCount)) return std::nullopt;
    std::vector<std::vector<OcrLine>> buckets(static_cast<size_t>(columnCount));
    for (const auto &line : row) {
        const double midX = rectCenter(line.rect).x();
        int j = columnCount - 1;
        for (int k = 0; k < columnCount - 1; ++k)
            if (separators[size_t(k)] > midX) {
                j = k;
                break;
            }
        if (j > 0 && !(line.rect.left() > separators[size_t(j - 1)])) return std::nullopt;
        if (j < columnCount - 1 && !(line.rect.right() < separators[size_t(j)])) return std::nullopt;
        buckets[size_t(j)].push_back(line);
    }
    bool any = false;
    for (const auto &b : buckets) {
        if (b.size() > 1) return std::nullopt;
        any = any || !b.empty();
    }
    if (!any) return std::nullopt;
    return buckets;
}

bool OcrTableLayout::endsWithNumber(const std::vector<OcrLine> &row, int columnCount,
                                    const std::vector<double> &separators) {
    static const QRegularExpression number(
        QStringLiteral("^[\\p{Sc}]?[-+\u2212]?[0-9][0-9.,]*(?:\\s*[%\uFF05A-Za-z]+)?$"));
    const auto buckets = fit(row, columnCount, separators);
    if (!buckets || buckets->back().empty()) return false;
    return number.match(buckets->back().front().text.trimmed()).hasMatch();
}

std::optional<OcrTableLayout> OcrTableLayout::inferFromLineGeometry(const std::vector<OcrLine> &input) {
    std::vector<OcrLine> kept;
    for (const auto &l : input)
        if (!isBlankText(l.text)) kept.push_back(l);
    std::stable_sort(kept.begin(), kept.end(), [](const OcrLine &a, const OcrLine &b) {
        return rectCenter(a.rect).y() < rectCenter(b.rect).y();
    });
    std::vector<std::vector<OcrLine>> rows;
    for (const auto &line : kept) {
        if (!rows.empty()) {
            const OcrLine &first = rows.back().front();
            if (std::abs(rectCenter(first.rect).y() - rectCenter(line.rect).y()) <
                0.55 * std::min(first.rect.height(), line.rect.height())) {
                rows.back().push_back(line);
                continue;
            }
        }
        rows.push_back({line});
    }
    for (auto &row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const OcrLine &a, const OcrLine &b) { return a.rect.left() < b.rect.left(); });
    if (rows.empty()) return std::nullopt;
    size_t model = 0;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].size() > rows[model].size()) model = i;
    const auto &modelRow = rows[model];
    const int n = int(modelRow.size());
    if (n < 2 || n > 40) return std::nullopt;
    std::vector<double> heights;
    for (const auto &l : modelRow) heights.push_back(l.rect.height());
    const double h = median(heights);
    std::vector<double> separators;
    for (int i = 0; i + 1 < n; ++i) {
        const auto &a = modelRow[size_t(i)], &b = modelRow[size_t(i + 1)];
        if (!(b.rect.left() - a.rect.right() > 0.8 * h)) return std::nullopt;
        separators.push_back((a.rect.right() + b.rect.left()) / 2);
    }

    struct FittedRow {
        size_t index;
        std::vector<std::vector<OcrLine>> buckets;
        bool qualifies;
    };
    const int needed = n == 2 ? 2 : (n + 1) / 2;
    std::vector<std::vector<FittedRow>> blocks;
    std::vector<FittedRow> block;
    const auto closeBlock = [&] {
        if (!block.empty()) blocks.push_back(std::move(block));
        block.clear();
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        auto buckets = fit(rows[i], n, separators);
        if (!buckets) {
            closeBlock();
            continue;
        }
        if (!block.empty()) {
            const double lastY = rectCenter(rows[block.back().index].front().rect).y();
            if (rectCenter(rows[i].front().rect).y() - lastY > 7 * h) closeBlock();
        }
        int filled = 0;
        for (const auto &b : *buckets)
            if (!b.empty()) ++filled;
        block.push_back({i, std::move(*buckets), filled >= needed});
    }
    closeBlock();

    std::optional<std::vector<FittedRow>> chosen;
    int chosenQualifying = 0;
    for (const auto &b : blocks) {
        int first = -1, last = -1, count = 0;
        for (size_t k = 0; k < b.size(); ++k)
            if (b[k].qualifies) {
                if (first < 0) first = int(k);
                last = int(k);
                ++count;
            }
        if (count > 2 && count > chosenQualifying) {
            chosen = std::vector<FittedRow>(b.begin() + first, b.begin() + last + 1);
            chosenQualifying = count;
        }
    }
    if (!chosen) return std::nullopt;
    const auto &table = *chosen;
    if (n == 2) {
        if (table.size() < 4) return std::nullopt;
        int numbers = 0;
        for (size_t k = 1; k < table.size(); ++k)
            if (endsWithNumber(rows[table[k].index], n, separators)) ++numbers;
        if (numbers < 2) return std::nullopt;
    }
    std::vector<double> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        std::vector<OcrLine> gathered;
        for (const auto &r : table)
            for (const auto &l : r.buckets[size_t(c)]) gathered.push_back(l);
        if (gathered.empty()) return std::nullopt;
        if (gathered.size() > 1) {
            int aligned = 0;
            for (size_t a = 0; a < gathered.size(); ++a) {
                const QRectF &ra = gathered[a].rect;
                for (size_t b = 0; b < gathered.size(); ++b) {
                    const QRectF &rb = gathered[b].rect;
                    if (a == b || ra == rb) continue;
                    if (std::abs(ra.center().x() - rb.center().x()) < 0.7 * h ||
                        std::abs(ra.left() - rb.left()) < 0.7 * h || std::abs(ra.right() - rb.right()) < 0.7 * h) {
                        ++aligned;
                        break;
                    }
                }
            }
            if (aligned < 2) return std::nullopt;
        }
        left[size_t(c)] = gathered.front().rect.left();
        right[size_t(c)] = gathered.front().rect.right();
        for (const auto &l : gathered) {
            left[size_t(c)] = std::min(left[size_t(c)], l.rect.left());
            right[size_t(c)] = std::max(right[size_t(c)], l.rect.right());
        }
    }
    for (int c = 0; c + 1 < n; ++c)
        if (!(left[size_t(c + 1)] - right[size_t(c)] > 0.6 * h)) return std::nullopt;
    std::vector<double> columnBoundaries{left.front() - 3};
    for (int c = 0; c + 1 < n; ++c) columnBoundaries.push_back((right[size_t(c)] + left[size_t(c + 1)]) / 2);
    columnBoundaries.push_back(right.back() + 3);

    std::vector<double> tops, bottoms;
    std::vector<OcrLine> tableLines;
    for (const auto &r : table) {
        double top = std::numeric_limits<double>::infinity(), bottom = -top;
        for (const auto &l : rows[r.index]) {
            top = std::min(top, l.rect.top());
            bottom = std::max(bottom, l.rect.bottom());
            tableLines.push_back(l);
        }
        tops.push_back(top);
        bottoms.push_back(bottom);
    }
    std::vector<double> rowBoundaries{tops.front() - 3};
    for (size_t k = 0; k + 1 < tops.size(); ++k) rowBoundaries.push_back((bottoms[k] + tops[k + 1]) / 2);
    rowBoundaries.push_back(bottoms.back() + 3);
    return infer(tableLines, columnBoundaries, rowBoundaries);
}

std::vector<double> OcrTableLayout::rulingLines(bool vertical, int width, int height, const unsigned char *px,
                                                double scale) {
    const int L = vertical ? height : width;
    const int N = vertical ? width : height;
    std::vector<double> result;
    if (N < 4 || L < 1 || !px || !(scale > 0)) return result;
    const int step = L < 600 ? 1 : L / 600;
    // A sample is a hit where the pixel stands 1.5 levels or more off the
    // mean of its neighbours two pixels across: |before + after - 2 centre|
    // of at least 3 in whole levels. The image is read row by row, in the
    // order it lies in memory: a column read top to bottom touched a fresh
    // cache line at every pixel, which made this the slowest step of reading
    // a large window.
    const auto row = [&](int y) { return px + size_t(y) * size_t(width); };
    const auto offMean = [](int before, int centre, int after) { return std::abs(before + after - 2 * centre) >= 3; };
    std::vector<int> hits(size_t(N), 0);
    int samples = 0;
    if (vertical) {
        for (int a = 2; a < L - 2; a += step) {
            const unsigned char *r = row(a);
            ++samples;
            for (int p = 2; p <= N - 3; ++p) hits[size_t(p)] += offMean(r[p - 2], r[p], r[p + 2]);
        }
    } else {
        for (int a = 2; a < L - 2; a += step) ++samples;
        for (int p = 2; p <= N - 3; ++p) {
            const unsigned char *before = row(p - 2), *centre = row(p), *after = row(p + 2);
            int count = 0;
            for (int a = 2; a < L - 2; a += step) count += offMean(before[a], centre[a], after[a]);
            hits[size_t(p)] = count;
        }
    }
    std::vector<int> positions;
    for (int p = 2; p <= N - 3; ++p)
        if (double(hits[size_t(p)]) / std::max(samples, 1) > 0.58) positions.push_back(p);
    return middlesOfRuns(positions, scale);
}

std::vector<double> OcrTableLayout::hiddenRules(const std::vector<double> &xs, const std::vector<double> &ys, int width,
                                                int height, const unsigned char *px, double scale) {
    std::vector<double> result;
    if (xs.size() < 2 || ys.size() < 3 || !px || !(scale > 0)) return result;
    const int left = std::max(2, int(std::ceil(xs.front() * scale)) + 3),
              right = std::min(width - 3, int(std::floor(xs.back() * scale)) - 3);
    if (right <= left) return result;
    // How many of the drawn rows each column is a rule through, from the
    // rule over the row to the rule under it.
    std::vector<int> shown(size_t(width), 0), hits(size_t(width), 0), bare(size_t(width), 0);
    int rows = 0;
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
        const int top = int(std::ceil(ys[j] * scale)) + 2, bottom = int(std::floor(ys[j + 1] * scale)) - 2;
        if (bottom - top < 3 || top < 0 || bottom >= height) continue;
        ++rows;
        std::fill(hits.begin() + left, hits.begin() + right + 1, 0);
        for (int y = top; y <= bottom; ++y) {
            const unsigned char *r = px + size_t(y) * size_t(width);
            for (int p = left; p <= right; ++p) hits[size_t(p)] += std::abs(r[p - 2] + r[p + 2] - 2 * r[p]) >= 3;
        }
        const int tall = bottom - top + 1;
        for (int p = left; p <= right; ++p) {
            const bool rule = 10 * hits[size_t(p)] >= 9 * tall;
            shown[size_t(p)] += rule;
            // Where it is no rule, a text runs over its place: ink stands
            // there (a word's space may fall on it). A row of plain
            // background is no row of the grid there (a tool bar's).
            bool inked = false;
            for (int q = std::max(left, p - 4); q <= std::min(right, p + 4) && !inked; ++q) inked = hits[size_t(q)] > 0;
            bare[size_t(p)] += !rule && !inked;
        }
    }
    std::vector<int> positions;
    for (int p = left; p <= right; ++p) {
        if (shown[size_t(p)] < 2 || 4 * shown[size_t(p)] < rows || bare[size_t(p)] > 0) continue;
        if (std::any_of(xs.begin(), xs.end(), [&](double x) { return std::abs(x * scale - p) <= 4; })) continue;
        positions.push_back(p);
    }
    return middlesOfRuns(positions, scale);
}

QImage OcrTableLayout::greyOf(const QImage &image) {
    // Qt's conversion weighs colours in linear light, which took 10-15 ms of
    // a window at scale 2. It gives a colour the same grey wherever it
    // stands, and a window has a few thousand colours: Qt converts one row
    // of the image's distinct colours, and the image is mapped through it.
    // An image of more colours (a photograph) is converted whole.
    if (image.format() != QImage::Format_RGB32 || image.colorSpace().isValid())
        return image.convertToFormat(QImage::Format_Grayscale8);
    constexpr size_t kMostColours = size_t(1) << 15, kSlots = size_t(1) << 16;
    constexpr uint32_t kTaken = uint32_t(1) << 24;
    std::vector<uint32_t> keys(kSlots, 0); // a colour with kTaken set; 0 for a free slot
    std::vector<uint16_t> entry(kSlots, 0);
    const auto slotOf = [&](uint32_t colour) {
        size_t slot = size_t((colour * 2654435761u) >> 16) & (kSlots - 1);
        while (keys[slot] != 0 && keys[slot] != (colour | kTaken)) slot = (slot + 1) & (kSlots - 1);
        return slot;
    };
    // The sizes are read once: the loops run over every pixel of a page.
    const int width = image.width(), height = image.height();
    QImage strip(int(kMostColours), 1, QImage::Format_RGB32);
    if (strip.isNull()) return image.convertToFormat(QImage::Format_Grayscale8);
    auto *colours = reinterpret_cast<QRgb *>(strip.scanLine(0));
    size_t count = 0;
    uint32_t last = kTaken; // no colour
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const uint32_t colour = row[x] & 0xFFFFFFu;
            if (colour == last) continue;
            last = colour;
            const size_t slot = slotOf(colour);
            if (keys[slot] != 0) continue;
            if (count == kMostColours) return image.convertToFormat(QImage::Format_Grayscale8);
            keys[slot] = colour | kTaken;
            entry[slot] = uint16_t(count);
            colours[count++] = 0xFF000000u | colour;
        }
    }
    const QImage levels = strip.copy(0, 0, std::max<int>(1, int(count)), 1).convertToFormat(QImage::Format_Grayscale8);
    QImage grey(image.size(), QImage::Format_Grayscale8);
    if (grey.isNull() || levels.isNull()) return QImage();
    const uchar *levelOf = levels.constScanLine(0);
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uchar *out = grey.scanLine(y);
        uint32_t previous = kTaken;
        uchar level = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t colour = row[x] & 0xFFFFFFu;
            if (colour != previous) {
                previous = colour;
                level = levelOf[entry[slotOf(colour)]];
            }
            out[x] = level;
        }
    }
    return grey;
}

OcrTableLayout::Rules OcrTableLayout::rules(const QImage &image) {
    Rules found;
    found.width = image.width();
    found.height = image.height();
    if (image.width() < 41 || image.height() < 31) return found;
    const double s = std::min(2400.0 / std::max(image.width(), image.height()), 1.0);
    const int W = int(std::floor(image.width() * s)), H = int(std::floor(image.height() * s));
    if (W < 5 || H < 5) {
        found.kind = Rules::Kind::geometry;
        return found;
    }
    // A grey image at its own size is its own canvas: drawn on white and
    // made grey again it comes back pixel for pixel.
    QImage grey;
    if (s == 1.0 && image.format() == QImage::Format_Grayscale8) {
        grey = image;
    } else {
        QImage canvas(W, H, QImage::Format_RGB32);
        if (canvas.isNull()) return found;
        canvas.fill(Qt::white);
        {
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(0, 0, W, H), image);
        }
        grey = greyOf(canvas);
    }
    if (grey.isNull()) return found;
    std::vector<unsigned char> pixels(size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y) std::memcpy(pixels.data() + size_t(y) * size_t(W), grey.constScanLine(y), size_t(W));
    found.xs = rulingLines(true, W, H, pixels.data(), s);
    found.ys = rulingLines(false, W, H, pixels.data(), s);
    found.hidden = hiddenRules(found.xs, found.ys, W, H, pixels.data(), s);
    found.xs.insert(found.xs.end(), found.hidden.begin(), found.hidden.end());
    std::sort(found.xs.begin(), found.xs.end());
    found.grey = grey;
    found.kind = Rules::Kind::ruled;
    return found;
}

std::vector<OcrLine> OcrTableLayout::splitAtRules(const Rules &rules, const std::vector<OcrLine> &lines) {
    if (rules.kind != Rules::Kind::ruled || rules.xs.empty() || rules.grey.isNull() || !(rules.width > 0)) return lines;
    const QImage &grey = rules.grey;
    const double scale = grey.width() / rules.width;
    // Whether the rule at x is drawn down most of the line's height: a rule
    // that ends above a heading does not part it.
    // A line's box reaches into the rows above and below it (a sheet's
    // rows are closer than the program's boxes are tall): the rule is
    // looked for within the row the drawn rules give the line.
    const auto core = [&](const QRectF &r) {
        double top = r.top(), bottom = r.bottom();
        const double middle = r.center().y();
        for (size_t j = 0; j + 1 < rules.ys.size(); ++j)
            if (rules.ys[j] <= middle && middle < rules.ys[j + 1]) {
                top = std::max(top, rules.ys[j] + 2);
                bottom = std::min(bottom, rules.ys[j + 1] - 2);
            }
        return bottom > top ? std::pair{top, bottom} : std::pair{r.top(), r.bottom()};
    };
    // The height of the drawn row the line stands in, or far more than the
    // page's where it stands in none.
    const auto rowHeight = [&](const QRectF &r) {
        const double middle = r.center().y();
        for (size_t j = 0; j + 1 < rules.ys.size(); ++j)
            if (rules.ys[j] <= middle && middle < rules.ys[j + 1]) return rules.ys[j + 1] - rules.ys[j];
        return 2 * rules.height + 1;
    };
    const auto drawnThrough = [&](double x, const QRectF &r) {
        const int at = int(std::lround(x * scale));
        const auto [from, to] = core(r);
        const int top = std::max(0, int(std::ceil(from * scale))),
                  bottom = std::min(grey.height() - 1, int(std::floor(to * scale)));
        if (at < 3 || at > grey.width() - 4 || bottom <= top) return false;
        // A row shows the rule where its pixel stands clearly off the paper
        // on one side of it at least (a glyph's stroke may stand right
        // beside it on the other: a number set against its cell's edge);
        // a scanned page's grain is fainter.
        // Rows where a glyph stands beside the place say nothing either way
        // (a white letter on a dark bar looks like a light rule): the rule
        // must show in most of the plain rows, above and below the glyphs.
        if (at < 5 || at > grey.width() - 6) return false;
        int darker = 0, lighter = 0, plain = 0;
        for (int y = top; y <= bottom; ++y) {
            const uchar *row = grey.constScanLine(y);
            // Each side against itself: the cells on either side may have
            // backgrounds of their own (a selected row's number).
            const auto busy = [&](int from) {
                const auto [lo, hi] = std::minmax_element(row + from, row + from + 3);
                return *hi - *lo >= 20;
            };
            if (busy(at - 5) || busy(at + 3)) continue;
            ++plain;
            bool dark = false, light = false;
            for (int p = at - 1; p <= at + 1; ++p) {
                const int before = row[p - 2], centre = row[p], after = row[p + 2];
                dark = dark || std::max(before, after) - centre >= 20;
                light = light || centre - std::min(before, after) >= 20;
            }
            darker += dark;
            lighter += light;
        }
        const int shown = std::max(darker, lighter);
        return plain >= 2 && shown >= 2 && shown >= 0.8 * plain;
    };
    // How much ink stands on each side of the rule at x within the line's
    // row: its inked columns, in pixels of the rules' bitmap (the blank of a
    // cell's room after a short value counts for nothing).
    const auto inkBeside = [&](double x, const QRectF &r) {
        const auto [from, to] = core(r);
        const int at = int(std::lround(x * scale)), left = std::max(0, int(std::floor(r.left() * scale))),
                  right = std::min(grey.width() - 1, int(std::ceil(r.right() * scale)));
        const int top = std::max(0, int(std::ceil(from * scale))),
                  bottom = std::min(grey.height() - 1, int(std::floor(to * scale)));
        // The paper is the tone most of the row's pixels take.
        std::array<int, 256> tones{};
        for (int y = top; y <= bottom; ++y)
            for (int p = left; p <= right; ++p) ++tones[grey.constScanLine(y)[p]];
        const int paper = int(std::max_element(tones.begin(), tones.end()) - tones.begin());
        const auto inked = [&](int p) {
            for (int y = top; y <= bottom; ++y)
                if (std::abs(int(grey.constScanLine(y)[p]) - paper) >= 80) return true;
            return false;
        };
        int before = 0, after = 0;
        for (int p = left; p < at - 2; ++p) before += inked(p);
        for (int p = at + 3; p <= right; ++p) after += inked(p);
        return std::pair<double, double>{double(before), double(after)};
    };
    std::vector<OcrLine> out;
    for (const OcrLine &line : lines) {
        const QRectF &r = line.rect;
        const double rule = [&] {
            // The program's box reaches a little beyond the glyphs: a rule
            // in that margin runs beside the line, not through it.
            const double margin = std::max(4.0, 0.3 * r.height());
            for (double x : rules.xs) {
                if (!(x > r.left() + margin && x < r.right() - margin)) continue;
                if (drawnThrough(x, r)) return x;
                // A rule the text covers, drawn in the row over or under it
                // or one that texts hide in many rows (a sheet's long text
                // run on over an empty cell), is no place to part it; one
                // after it may be.
                const bool hidden = std::any_of(rules.hidden.begin(), rules.hidden.end(),
                                                [&](double h) { return std::abs(h - x) < 0.5; });
                if (!(hidden || drawnThrough(x, r.translated(0, -rowHeight(r))) ||
                      drawnThrough(x, r.translated(0, rowHeight(r)))))
                    return -1.0;
            }
            return -1.0;
        }();
        const QString text = line.text;
        if (rule < 0 || text.size() < 3) {
            out.push_back(line);
            continue;
        }
        // Where each space stands, the characters taken as equally wide;
        // where the two cells' texts touch without one (a number right
        // against its cell's rule, a name after it: "10468.08Acme"), the
        // place a number gives way to a letter, or a small letter to a
        // capital, close to the rule; or a lone sign closing the line after
        // a letter or digit, a cell of its own ("B08-").
        qsizetype best = -1;
        bool atSpace = true;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (qsizetype i = 1; i < text.size(); ++i) {
            const bool last = i + 1 == text.size();
            const bool space = !last && text[i].isSpace() && !text[i - 1].isSpace();
            const bool lastSign = last && text[i - 1].isLetterOrNumber() && (text[i].isPunct() || text[i].isSymbol());
            const bool touching =
                lastSign ||
                (!last && !text[i].isSpace() && !text[i - 1].isSpace() &&
                 ((text[i - 1].isDigit() && text[i].isLetter()) || (text[i - 1].isLower() && text[i].isUpper())));
            if (!space && !touching) continue;
            const double x = r.left() + r.width() * (space ? double(i) + 0.5 : double(i)) / double(text.size());
            const double distance = std::abs(x - rule);
            if (distance > (space ? 1.5 : 0.8) * r.height()) continue;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
                atSpace = space;
            }
        }
        // One word read across the rule with nothing to part it by ("B061",
        // "B231"): its characters go to either side as its ink does.
        if (best < 0 && std::none_of(text.begin(), text.end(), [](QChar ch) { return ch.isSpace(); })) {
            const auto [before, after] = inkBeside(rule, r);
            if (before > 0 && after > 0) {
                const double share = double(text.size()) * after / (before + after);
                best = std::clamp<qsizetype>(qsizetype(std::lround(double(text.size()) - share)), 1, text.size() - 1);
                atSpace = false;
            }
        }
        if (best < 0) {
            out.push_back(line);
            continue;
        }
        OcrLine left = line, right = line;
        left.text = text.left(best).trimmed();
        right.text = text.mid(atSpace ? best + 1 : best).trimmed();
        left.rect = QRectF(QPointF(r.left(), r.top()), QPointF(rule - 1, r.bottom()));
        right.rect = QRectF(QPointF(rule + 1, r.top()), QPointF(r.right(), r.bottom()));
        out.push_back(left);
        // The rest may run through the next rule too.
        for (OcrLine &piece : splitAtRules(rules, {right})) out.push_back(std::move(piece));
    }
    return out;
}

std::vector<double> OcrTableLayout::withLeftEdge(std::vector<double> xs, const std::vector<OcrLine> &lines) {
    if (xs.size() >= 3 && xs.front() > 12 && xs.front() < 1.15 * (xs[1] - xs[0]) &&
        std::count_if(lines.begin(), lines.end(), [&](const OcrLine &l) {
            return l.rect.right() <= xs.front() + std::max(4.0, 0.3 * l.rect.height()) && l.rect.right() > 0;
        }) >= 3)
        xs.insert(xs.begin(), 0.0);
    return xs;
}

std::optional<OcrTableLayout> OcrTableLayout::verify(const QImage &image, const std::vector<OcrLine> &lines) {
    if (lines.size() < 6) return std::nullopt;
    return verify(rules(image), lines);
}

std::optional<OcrTableLayout> OcrTableLayout::verify(const Rules &rules, const std::vector<OcrLine> &lines) {
    if (lines.size() < 6 || rules.kind == Rules::Kind::none) return std::nullopt;
    if (rules.kind == Rules::Kind::geometry) return inferFromLineGeometry(lines);
    auto xs = rules.xs, ys = rules.ys;
    const double width = rules.width, height = rules.height;
    if (xs.size() >= 3 && width - xs.back() > 20 && xs.front() < 40 && 1.15 * (xs[1] - xs[0]) > width - xs.back())
        xs.push_back(width);
    xs = withLeftEdge(std::move(xs), lines);
    if (ys.size() >= 3 && height - ys.back() > 20 && ys.front() < 40 && 1.15 * (ys[1] - ys[0]) > height - ys.back()) {
        int below = 0;
        for (const auto &l : lines)
            if (rectCenter(l.rect).y() > ys.back()) ++below;
        if (below >= 2) ys.push_back(height);
    }
    if (xs.size() >= 3 && xs.size() <= 41 && ys.size() >= 3 && ys.size() <= 251 &&
        !(xs.size() == 3 && ys.size() == 3)) {
        if (auto table = infer(lines, xs, ys)) return table;
    }
    return inferFromLineGeometry(lines);
}

} // namespace tessaron
