#include "tools/ocr/reading_order.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <numeric>
#include <string_view>

namespace ocrtool::layout {

Rect Rect::united(const Rect &other) const {
    if (isNull()) return other;
    if (other.isNull()) return *this;
    const double l = std::min(left(), other.left()), t = std::min(top(), other.top());
    return {l, t, std::max(right(), other.right()) - l, std::max(bottom(), other.bottom()) - t};
}

Rect textExtent(const Rect &kernel, double imageWidth, double imageHeight) {
    const double w = kernel.width(), h = kernel.height();
    const double d = w + h > 0 ? w * h * 1.6 / (2 * (w + h)) : 0;
    const double l = std::max(kernel.left() - d, 0.0), t = std::max(kernel.top() - d, 0.0);
    const double r = std::min(kernel.right() + d, imageWidth), b = std::min(kernel.bottom() + d, imageHeight);
    if (r <= l || b <= t) return {};
    return {l, t, r - l, b - t};
}

namespace {

// The character classes the order looks at, as Unicode has them for the
// scripts a window shows (UTF-16 units; a surrogate is none of them).
bool isSpace(char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) ||
           (c >= 0x966 && c <= 0x96F) || (c >= 0xFF10 && c <= 0xFF19);
}

bool isUpper(char16_t c) {
    if (c >= u'A' && c <= u'Z') return true;
    if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;
    // Latin Extended-A pairs a capital with its small letter, capital first.
    if (c >= 0x100 && c <= 0x137) return c % 2 == 0;
    if (c >= 0x139 && c <= 0x148) return c % 2 == 1;
    if (c >= 0x14A && c <= 0x177) return c % 2 == 0;
    if (c == 0x178 || c == 0x179 || c == 0x17B || c == 0x17D) return true;
    if ((c >= 0x391 && c <= 0x3A9) || (c >= 0x400 && c <= 0x42F)) return true;
    return c >= 0xFF21 && c <= 0xFF3A;
}

std::u16string trimmed(const std::u16string &text) {
    size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first])) ++first;
    while (last > first && isSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// A short whole number: a gutter's line number, a sheet's row number; a
// fold mark beside it may come with it as a lone sign, with a space or
// without one ("18 [", "18["): whether the recogniser puts a space in that
// narrow gap is a toss-up, and the gutter must not hang on it. Glued on,
// the signs a number is written with ("3.", "12:", "40%") keep it no
// line number.
bool isLineNumber(const std::u16string &line) {
    std::u16string text = trimmed(line);
    if (text.size() >= 2) {
        const char16_t c = text.back();
        const bool spaced = text.size() >= 3 && isSpace(text[text.size() - 2]);
        const bool ofANumber = std::u16string_view(u".,:;%)'\"\u00b0").find(c) != std::u16string_view::npos;
        if (!isDigit(c) && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) && (spaced || !ofANumber))
            text = trimmed(text.substr(0, text.size() - 1));
    }
    if (text.empty() || text.size() > 6) return false;
    return std::all_of(text.begin(), text.end(), isDigit);
}

// A line, or a recognised table whose lines are already in row order.
struct Unit {
    Rect rect;
    std::vector<size_t> lines;
    bool isLine = true;
    std::u16string text; // a line's
};

using Row = std::vector<size_t>; // unit indices, left to right

double heightOf(const Rect &r) {
    return std::max(r.height(), 1.0);
}

double verticalOverlap(const Rect &a, const Rect &b) {
    return std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
}

// Rows top to bottom: a unit joins the row before it when it overlaps one of
// the row's units by more than half the smaller height.
std::vector<Row> groupRows(const std::vector<Unit> &units, const std::vector<size_t> &subset) {
    std::vector<size_t> order = subset;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (units[a].rect.top() != units[b].rect.top()) return units[a].rect.top() < units[b].rect.top();
        return units[a].rect.left() < units[b].rect.left();
    });
    std::vector<Row> rows;
    for (size_t u : order) {
        const Rect &r = units[u].rect;
        bool joined = false, under = false;
        if (!rows.empty())
            for (size_t member : rows.back()) {
                const Rect &m = units[member].rect;
                if (verticalOverlap(m, r) > 0.5 * std::min(heightOf(m), heightOf(r))) joined = true;
                // The next line under a line of the row (a setting's
                // description under its title, a tall value beside both).
                else if (units[member].isLine && units[u].isLine &&
                         std::min(m.right(), r.right()) > std::max(m.left(), r.left()) &&
                         r.top() >= m.bottom() - 0.5 * std::min(heightOf(m), heightOf(r)))
                    under = true;
            }
        joined = joined && !under;
        if (joined)
            rows.back().push_back(u);
        else
            rows.push_back({u});
    }
    for (Row &row : rows) {
        std::stable_sort(row.begin(), row.end(),
                         [&](size_t a, size_t b) { return units[a].rect.left() < units[b].rect.left(); });
        // Pieces one over the other in the row (a tall title's row holds the
        // lines stacked beside it) read top first, whichever starts a pixel
        // further left.
        for (size_t k = 1; k < row.size(); ++k)
            for (size_t j = k; j > 0; --j) {
                const Rect &a = units[row[j - 1]].rect, &b = units[row[j]].rect;
                const double across = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
                const bool above = b.bottom() <= a.top() + 0.25 * std::min(heightOf(a), heightOf(b));
                if (!(across > 0.5 * std::min(a.width(), b.width()) && above)) break;
                std::swap(row[j - 1], row[j]);
            }
    }
    return rows;
}

struct Interval {
    double from, to;
};

// The parts of [from, to] that no unit of the row covers.
std::vector<Interval> freeIntervals(const std::vector<Unit> &units, const Row &row, double from, double to) {
    std::vector<Interval> free;
    double x = from;
    std::vector<size_t> sorted = row;
    std::sort(sorted.begin(), sorted.end(),
              [&](size_t a, size_t b) { return units[a].rect.left() < units[b].rect.left(); });
    for (size_t u : sorted) {
        if (units[u].rect.left() > x) free.push_back({x, units[u].rect.left()});
        x = std::max(x, units[u].rect.right());
    }
    if (to > x) free.push_back({x, to});
    return free;
}

std::vector<Interval> intersect(const std::vector<Interval> &a, const std::vector<Interval> &b, double minimum) {
    std::vector<Interval> out;
    for (const auto &i : a)
        for (const auto &j : b) {
            const double from = std::max(i.from, j.from), to = std::min(i.to, j.to);
            if (to - from >= minimum) out.push_back({from, to});
        }
    return out;
}

// A proportional face's advance of a Latin character, in ems: near enough
// to tell such text from a monospace face's, where every advance is one.
double proportionalAdvance(char16_t c) {
    static const std::u16string narrow = u"il.,:;!|'`", slim = u"ftrj-()[]{}/\\I ";
    if (narrow.find(c) != std::u16string::npos) return 0.28;
    if (slim.find(c) != std::u16string::npos) return 0.36;
    if (c == u'm' || c == u'w' || c == u'M' || c == u'W') return 0.9;
    if (isUpper(c)) return 0.7;
    if (isDigit(c)) return 0.64;
    return 0.58;
}

double variation(const std::vector<double> &values) {
    double sum = 0, squares = 0;
    for (double v : values) sum += v;
    const double mean = sum / double(values.size());
    for (double v : values) squares += (v - mean) * (v - mean);
    return mean > 0 ? std::sqrt(squares / double(values.size())) / mean : 0;
}

// Whether the Latin lines among some units are set in a monospace face (a
// terminal, a code editor): their widths follow their character counts
// closely, and more closely than a proportional face's advances. The
// program reports the text's extent, grown about 0.31 of its height on each
// side of the glyphs.
bool monospaced(const std::vector<Unit> &units, const std::vector<size_t> &subset) {
    std::vector<double> perCharacter, perAdvance;
    for (size_t u : subset) {
        const Unit &unit = units[u];
        if (!unit.isLine) continue;
        int letters = 0;
        double advance = 0;
        bool latin = true;
        for (char16_t c : unit.text) {
            // A full-width form is an ASCII character misread.
            if (c >= 0xFF01 && c <= 0xFF5E) c = char16_t(c - 0xFEE0);
            if (c >= 0x2E80) latin = false;
            letters += !isSpace(c);
            advance += proportionalAdvance(c);
        }
        if (!latin || letters < 6) continue;
        const double glyphs = unit.rect.width() - 0.62 * unit.rect.height();
        if (glyphs <= 0) continue;
        perCharacter.push_back(glyphs / double(unit.text.size()));
        perAdvance.push_back(glyphs / advance);
    }
    if (perCharacter.size() < 3) return false;
    const double fixed = variation(perCharacter), proportional = variation(perAdvance);
    return fixed < 0.12 && fixed < 0.6 * proportional;
}

class Orderer {
  public:
    explicit Orderer(std::vector<Unit> units) : units_(std::move(units)) {}

    std::vector<size_t> order(const std::vector<size_t> &subset, int depth) {
        std::vector<size_t> out;
        if (subset.empty()) return out;
        const std::vector<Row> rows = groupRows(units_, subset);
        double left = units_[subset.front()].rect.left(), right = units_[subset.front()].rect.right();
        std::vector<double> heights;
        for (size_t u : subset) {
            left = std::min(left, units_[u].rect.left());
            right = std::max(right, units_[u].rect.right());
            if (units_[u].isLine) heights.push_back(heightOf(units_[u].rect));
        }
        std::sort(heights.begin(), heights.end());
        const double gutter = 0.8 * (heights.empty() ? 1.0 : heights[heights.size() / 2]);
        size_t i = 0;
        while (i < rows.size()) {
            const std::optional<Block> labelled = depth < 8 ? labelledBlock(rows, i) : std::nullopt;
            Block block = labelled    ? *labelled
                          : depth < 8 ? columnBlock(rows, i, left, right, gutter)
                                      : Block{i + 1, {}, i + 1};
            // Rows read as rows, or as columns, end where labelled blocks
            // begin among them (an invoice's blocks under its title and the
            // number beside it): a row of labels alone spans the columns.
            if (!labelled && depth < 8)
                for (size_t k = i + 1; k < (block.columns.empty() ? block.rowsUntil : block.end); ++k)
                    if (labelledBlock(rows, k)) {
                        block = Block{k, {}, k};
                        break;
                    }
            for (; i < block.rowsUntil; ++i) out.insert(out.end(), rows[i].begin(), rows[i].end());
            for (const auto &column : block.columns) {
                const std::vector<size_t> inner = order(column, depth + 1);
                out.insert(out.end(), inner.begin(), inner.end());
            }
            i = std::max(i, block.end);
        }
        return out;
    }

    const std::vector<Unit> &units() const { return units_; }

    // Whether the rows hold blocks under labels of their own anywhere.
    bool anyLabelledBlock(const std::vector<Row> &rows) const {
        for (size_t i = 0; i < rows.size(); ++i)
            if (labelledBlock(rows, i)) return true;
        return false;
    }

  private:
    // Rows from the start up to `rowsUntil` read as rows; then the columns,
    // if any, each read as a whole, up to `end`.
    struct Block {
        size_t rowsUntil;
        std::vector<std::vector<size_t>> columns;
        size_t end;
    };

    // Whether a line is a label set in capitals: two capitals or more and no
    // small letter.
    static bool inCapitals(const std::u16string &text) {
        int capitals = 0;
        for (char16_t c : text) {
            if ((c >= u'a' && c <= u'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7)) return false;
            capitals += isUpper(c);
        }
        return capitals >= 2;
    }

    // Blocks side by side under labels of their own (an invoice's sender,
    // addressee and payment; a card's fields): a row of two labels or more
    // in capitals, no larger than the lines under them, and under each label
    // a few lines that begin where it begins, one to a row (a line wrapped
    // onto the next one as one), at the text's leading, none of them a bare
    // number, a wide gutter between the blocks. Each block reads whole,
    // label first; a table's rows of cells, padded apart or close beside
    // each other, repeating values or with numbers in them, still read
    // across.
    std::optional<Block> labelledBlock(const std::vector<Row> &rows, size_t start) const {
        const Row &labels = rows[start];
        if (labels.size() < 2) return std::nullopt;
        for (size_t u : labels)
            if (!units_[u].isLine || !inCapitals(trimmed(units_[u].text))) return std::nullopt;
        const double labelHeight = heightOf(units_[labels.front()].rect);
        std::vector<std::vector<size_t>> columns;
        for (size_t u : labels) columns.push_back({u});
        size_t end = start + 1;
        double lastBottom = 0, spacing = -1, leading = -std::numeric_limits<double>::infinity();
        for (const size_t u : labels) lastBottom = std::max(lastBottom, units_[u].rect.bottom());
        std::vector<double> heights;
        // Whether a block's lines skip a row (a table's empty cell), and
        // whether the blocks end within the rows looked at.
        std::vector<size_t> lastRow(labels.size(), start);
        bool hole = false;
        for (; end < rows.size() && end - start <= 6; ++end) {
            const Row &row = rows[end];
            double top = std::numeric_limits<double>::infinity(), bottom = 0;
            for (size_t u : row) {
                top = std::min(top, units_[u].rect.top());
                bottom = std::max(bottom, units_[u].rect.bottom());
            }
            // The block ends at a wider gap than its lines keep.
            const double gap = top - lastBottom;
            if (spacing >= 0 && gap > spacing + 0.5 * labelHeight) break;
            std::vector<bool> taken(labels.size(), false);
            bool fits = true;
            for (size_t u : row) {
                const Unit &unit = units_[u];
                size_t k = 0;
                while (k < labels.size() &&
                       std::abs(unit.rect.left() - units_[labels[k]].rect.left()) > 0.5 * labelHeight)
                    ++k;
                if (k == labels.size() || taken[k] || (unit.isLine && isLineNumber(unit.text))) {
                    fits = false;
                    break;
                }
                taken[k] = true;
            }
            if (!fits) break;
            for (size_t u : row) {
                for (size_t k = 0; k < labels.size(); ++k)
                    if (std::abs(units_[u].rect.left() - units_[labels[k]].rect.left()) <= 0.5 * labelHeight) {
                        columns[k].push_back(u);
                        hole = hole || lastRow[k] + 1 != end;
                        lastRow[k] = end;
                    }
                heights.push_back(heightOf(units_[u].rect));
            }
            spacing = std::max(spacing, gap);
            if (end > start + 1) leading = std::max(leading, gap);
            lastBottom = bottom;
        }
        if (end - start < 3 || heights.empty()) return std::nullopt;
        for (const auto &column : columns)
            if (column.size() < 2) return std::nullopt;
        std::sort(heights.begin(), heights.end());
        const double lineHeight = heights[heights.size() / 2];
        // A block's lines follow each other at the text's leading, close
        // under their label; a table's rows stand apart by their cells'
        // padding, and its columns by a cell's padding, where blocks keep a
        // wide gutter between them.
        if (leading > 0.45 * lineHeight || spacing > lineHeight) return std::nullopt;
        for (size_t k = 0; k + 1 < columns.size(); ++k) {
            double right = 0;
            for (size_t u : columns[k]) right = std::max(right, units_[u].rect.right());
            if (units_[columns[k + 1].front()].rect.left() - right < 1.6 * lineHeight) return std::nullopt;
        }
        // A column that repeats a text holds a field's values, one a record;
        // a block's lines (an address) say each thing once.
        for (const auto &column : columns)
            for (size_t a = 1; a < column.size(); ++a)
                for (size_t b = a + 1; b < column.size(); ++b)
                    if (trimmed(units_[column[a]].text) == trimmed(units_[column[b]].text)) return std::nullopt;
        // Labels up to a little larger than the lines under them (bold
        // capitals' boxes); only smaller ones where a block skips a row (a
        // table's empty cell) or the rows go on past those looked at.
        const bool closed = end == rows.size() || end - start <= 6;
        const double most = !hole && closed ? 1.2 : 0.95;
        for (size_t u : labels)
            if (heightOf(units_[u].rect) > most * lineHeight) return std::nullopt;
        // Under the labels the lines have small letters: a header over a
        // table of codes in capitals is no such block.
        for (const auto &column : columns)
            if (std::all_of(column.begin() + 1, column.end(),
                            [&](size_t u) { return inCapitals(trimmed(units_[u].text)); }))
                return std::nullopt;
        return Block{start, std::move(columns), end};
    }

    bool isLong(size_t u) const {
        const Rect &r = units_[u].rect;
        return units_[u].isLine && r.width() >= 8 * heightOf(r);
    }

    // The block of rows that starts at `start`: the rows that share a gutter,
    // read as columns or as rows.
    Block columnBlock(const std::vector<Row> &rows, size_t start, double left, double right, double minimum) const {
        const Block asRow{start + 1, {}, start + 1};
        std::vector<Interval> gutters = freeIntervals(units_, rows[start], left, right);
        gutters.erase(
            std::remove_if(gutters.begin(), gutters.end(), [&](const Interval &g) { return g.to - g.from < minimum; }),
            gutters.end());
        size_t j = start + 1;
        for (; j < rows.size() && !gutters.empty(); ++j) {
            std::vector<Interval> next = intersect(gutters, freeIntervals(units_, rows[j], left, right), minimum);
            if (next.empty()) break;
            gutters = std::move(next);
        }
        // A gutter has lines of the block on both sides.
        double blockLeft = right, blockRight = left;
        for (size_t r = start; r < j; ++r)
            for (size_t u : rows[r]) {
                blockLeft = std::min(blockLeft, units_[u].rect.left());
                blockRight = std::max(blockRight, units_[u].rect.right());
            }
        gutters.erase(std::remove_if(gutters.begin(), gutters.end(),
                                     [&](const Interval &g) { return g.from <= blockLeft || g.to >= blockRight; }),
                      gutters.end());
        if (gutters.empty() || j - start < 2) return asRow;
        const size_t count = gutters.size() + 1;
        auto columnOf = [&](size_t u) {
            const double x = units_[u].rect.centerX();
            size_t k = 0;
            while (k < gutters.size() && x > gutters[k].from) ++k;
            return k;
        };
        auto columnsOfRow = [&](size_t r) {
            std::vector<bool> seen(count, false);
            for (size_t u : rows[r]) seen[columnOf(u)] = true;
            return size_t(std::count(seen.begin(), seen.end(), true));
        };
        // A row of prose columns has one line in each; a row that crosses the
        // gutter with short pieces only, or with several pieces in one column,
        // is a row of its own (a navigation bar, links, a grid of cells).
        auto crossesAsRow = [&](size_t r) {
            std::vector<size_t> pieces(count, 0);
            bool anyLong = false;
            for (size_t u : rows[r]) {
                ++pieces[columnOf(u)];
                anyLong = anyLong || isLong(u);
            }
            return columnsOfRow(r) > 1 && (!anyLong || *std::max_element(pieces.begin(), pieces.end()) > 1);
        };
        // Such rows at either end of the block read as rows before and after it;
        // a block of nothing else reads as rows.
        size_t first = start, last = j;
        while (first < last && crossesAsRow(first)) ++first;
        while (last > first && crossesAsRow(last - 1)) --last;
        if (last - first < 2) return {std::max(first, start + 1), {}, std::max(first, start + 1)};
        std::vector<size_t> lines(count, 0), longLines(count, 0);
        size_t shared = 0;
        for (size_t r = first; r < last; ++r) {
            for (size_t u : rows[r]) {
                const size_t k = columnOf(u);
                ++lines[k];
                if (isLong(u)) ++longLines[k];
            }
            if (columnsOfRow(r) > 1) ++shared;
        }
        auto isProse = [&](size_t k) { return lines[k] >= 2 && 2 * longLines[k] >= lines[k]; };
        bool anyProse = false, allProse = true, shortAfterProse = false;
        for (size_t k = 0; k < count; ++k) {
            const bool prose = isProse(k);
            shortAfterProse = shortAfterProse || (!prose && anyProse);
            anyProse = anyProse || prose;
            allProse = allProse && prose;
        }
        // Prose beside prose reads column by column; prose beside short pieces
        // only when those keep rows of their own left of it (a sidebar), not
        // when every row has a piece in several columns (a table or a form),
        // nor when they stand right of the prose (a setting's value beside its
        // label and description).
        const bool aligned = 2 * shared >= last - first;
        if (!anyProse || (!allProse && (aligned || shortAfterProse))) return asRow;
        // A table of sentences: from a title or a header over it on, the
        // block's rows are rows of cells, a cell in each column, their first
        // lines level, a cell's wrapped lines close under its first at the
        // text's leading, the rows of cells apart by their padding. Prose
        // columns keep their leading and break their paragraphs at rows of
        // their own. The table reads row by row.
        {
            const double lineHeight = minimum / 0.8; // the gutter is 0.8 of it
            auto cellTops = [&](size_t r) {
                std::vector<size_t> pieces(count, 0);
                double top = std::numeric_limits<double>::infinity(), lowest = -top;
                for (size_t u : rows[r]) {
                    ++pieces[columnOf(u)];
                    top = std::min(top, units_[u].rect.top());
                    lowest = std::max(lowest, units_[u].rect.top());
                }
                return std::all_of(pieces.begin(), pieces.end(), [](size_t n) { return n == 1; }) &&
                       lowest - top <= 0.25 * lineHeight;
            };
            // The cells' rows from `from` to the block's end, each its rows' range, or none.
            auto cellRows = [&](size_t from) {
                std::vector<std::pair<size_t, size_t>> out;
                // Each column's lowest line so far, and the gaps from it to the next cell's.
                std::vector<double> bottoms(count, std::numeric_limits<double>::quiet_NaN()), gaps;
                for (size_t r = from; r < last;) {
                    if (!cellTops(r)) return std::vector<std::pair<size_t, size_t>>{};
                    for (size_t u : rows[r])
                        if (!std::isnan(bottoms[columnOf(u)]))
                            gaps.push_back(units_[u].rect.top() - bottoms[columnOf(u)]);
                    std::vector<const Rect *> lowestOf(count, nullptr);
                    for (size_t u : rows[r]) lowestOf[columnOf(u)] = &units_[u].rect;
                    size_t e = r + 1;
                    for (; e < last; ++e) {
                        std::vector<size_t> pieces(count, 0);
                        bool under = true;
                        for (size_t u : rows[e]) {
                            const size_t k = columnOf(u);
                            const Rect *above = lowestOf[k];
                            under = under && ++pieces[k] == 1 && above &&
                                    units_[u].rect.top() - above->bottom() < 0.15 * lineHeight;
                        }
                        if (!under) break;
                        for (size_t u : rows[e]) lowestOf[columnOf(u)] = &units_[u].rect;
                    }
                    for (size_t k = r; k < e; ++k)
                        for (size_t u : rows[k]) bottoms[columnOf(u)] = units_[u].rect.bottom();
                    out.push_back({r, e});
                    r = e;
                }
                // Apart by the cells' padding, where prose keeps its leading.
                if (gaps.empty()) return out;
                std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
                if (gaps[gaps.size() / 2] < 0.3 * lineHeight) return std::vector<std::pair<size_t, size_t>>{};
                return out;
            };
            for (size_t from = first; from < last && from <= first + 2; ++from)
                if (cellRows(from).size() >= 3) return {last, {}, last};
        }
        // Columns run down beside each other, one column's lines level with
        // the other's, at least in the shorter of them: where each column's
        // lines stand mostly where the others have none, they take turns
        // down the block (a chat's bubbles, left and right, the title over
        // them), read as they come.
        {
            std::vector<std::vector<size_t>> byColumn(count);
            for (size_t r = first; r < last; ++r)
                for (size_t u : rows[r]) byColumn[columnOf(u)].push_back(u);
            const double lineHeight = minimum / 0.8; // the gutter is 0.8 of it
            bool beside = false;
            for (size_t k = 0; k < count && !beside; ++k) {
                size_t level = 0;
                for (size_t u : byColumn[k]) {
                    const double y = units_[u].rect.centerY();
                    bool found = false;
                    for (size_t m = 0; m < count && !found; ++m)
                        if (m != k)
                            found = std::any_of(byColumn[m].begin(), byColumn[m].end(), [&](size_t v) {
                                return std::abs(units_[v].rect.centerY() - y) <= 1.5 * lineHeight;
                            });
                    level += found;
                }
                beside = !byColumn[k].empty() && 2 * level >= byColumn[k].size();
            }
            if (!beside) return asRow;
        }
        // A sidebar's items begin beside the pane's first lines; short pieces
        // that begin lower (the closing brace under an indented block) are
        // the rows they stand in.
        if (!allProse) {
            constexpr double none = std::numeric_limits<double>::infinity();
            std::vector<double> tops(count, none);
            for (size_t r = first; r < last; ++r)
                for (size_t u : rows[r]) tops[columnOf(u)] = std::min(tops[columnOf(u)], units_[u].rect.top());
            double proseTop = none;
            for (size_t k = 0; k < count; ++k)
                if (isProse(k)) proseTop = std::min(proseTop, tops[k]);
            const double lineHeight = minimum / 0.8; // the gutter is 0.8 of it
            for (size_t k = 0; k < count; ++k)
                if (!isProse(k) && lines[k] > 0 && tops[k] > proseTop + lineHeight) return asRow;
        }
        // Monospace text lines up its fields and indents with spaces, which
        // leave a gutter inside each line: such a block reads as rows.
        std::vector<size_t> blockUnits;
        for (size_t r = first; r < last; ++r) blockUnits.insert(blockUnits.end(), rows[r].begin(), rows[r].end());
        if (monospaced(units_, blockUnits)) return asRow;
        std::vector<std::vector<size_t>> columns(count);
        for (size_t r = first; r < last; ++r)
            for (size_t u : rows[r]) columns[columnOf(u)].push_back(u);
        return {first, std::move(columns), last};
    }

    std::vector<Unit> units_;
};

// A caption centred under an icon or on a button that wraps onto a second
// line: two short lines one right under the other, centred on each other,
// read as one piece, so that the row beside its first line does not come
// between them.
bool wrapsOnto(const Unit &upper, const Unit &lower) {
    if (!upper.isLine || !lower.isLine) return false;
    // Line numbers one under the other are a gutter's, beside a blank line.
    if (isLineNumber(upper.text) || isLineNumber(lower.text)) return false;
    const Rect &a = upper.rect, &b = lower.rect;
    const double height = std::min(heightOf(a), heightOf(b)), width = std::max(a.width(), b.width());
    const double gap = b.top() - a.bottom();
    if (gap > 0.3 * height || verticalOverlap(a, b) > 0.5 * height || b.top() <= a.top()) return false;
    // Captions are short; prose wraps flush left and its pieces are long.
    if (width >= 8 * height) return false;
    return std::abs(a.centerX() - b.centerX()) <= 0.1 * width;
}

std::vector<Unit> wrappedLabels(std::vector<Unit> units) {
    const size_t none = units.size();
    // How many other units share a unit's row.
    auto neighbours = [&](size_t u) {
        int n = 0;
        for (size_t k = 0; k < units.size(); ++k)
            if (k != u && verticalOverlap(units[k].rect, units[u].rect) >
                              0.5 * std::min(heightOf(units[k].rect), heightOf(units[u].rect)))
                ++n;
        return n;
    };
    std::vector<size_t> under(units.size(), none), over(units.size(), none);
    for (size_t i = 0; i < units.size(); ++i)
        for (size_t j = 0; j < units.size(); ++j)
            // The caption's first line stands in a row of others (the next
            // icons' captions), its second alone: cells of a table's column
            // have neighbours in every row.
            if (j != i && wrapsOnto(units[i], units[j]) && neighbours(i) > 0 && neighbours(j) == 0) {
                // Of two lines a caption might wrap onto, the nearer under
                // it; of two captions over a line, the nearer over it.
                if (under[i] == none || units[j].rect.top() < units[under[i]].rect.top()) under[i] = j;
                if (over[j] == none || units[i].rect.bottom() > units[over[j]].rect.bottom()) over[j] = i;
            }
    std::vector<Unit> out;
    for (size_t i = 0; i < units.size(); ++i) {
        const size_t j = under[i];
        // Only one line under another: a stack of centred lines is a card's
        // or a dialog's text, which the rows read as they are. A line two
        // captions wrap onto goes with the nearer one alone.
        const bool pair = j != none && over[j] == i && over[i] == none && under[j] == none;
        if (over[i] != none && under[over[i]] == i && over[over[i]] == none && under[i] == none) continue;
        Unit unit = units[i];
        if (pair) {
            unit.rect = unit.rect.united(units[j].rect);
            unit.lines.insert(unit.lines.end(), units[j].lines.begin(), units[j].lines.end());
            unit.isLine = false;
        }
        out.push_back(std::move(unit));
    }
    return out;
}

// Whether a line is a portrait's initials (a chat's avatar): one to three
// capitals, no wider than a short word.
bool isInitials(const Unit &unit) {
    if (!unit.isLine) return false;
    const std::u16string text = trimmed(unit.text);
    if (text.empty() || text.size() > 3 || unit.rect.width() > 2.5 * heightOf(unit.rect)) return false;
    return std::all_of(text.begin(), text.end(), isUpper);
}

// The bubble of lines the initials `a` stand beside, from its line `seed`:
// lines on from it, up and down, at the text's leading, each across the span
// of those before or, set right (a time), within the slack of its right edge;
// `extent` is set to their bounds.
std::vector<size_t> growBubble(const std::vector<Unit> &units, const std::vector<bool> &used, size_t a, bool left,
                               size_t seed, Rect &extent) {
    const Rect &avatar = units[a].rect;
    std::vector<size_t> bubble{seed};
    extent = units[seed].rect;
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t u = 0; u < units.size(); ++u) {
            if (u == a || used[u] || !units[u].isLine || isInitials(units[u]) ||
                std::find(bubble.begin(), bubble.end(), u) != bubble.end())
                continue;
            // At the leading of the bubble's text, a smaller time under it too.
            const Rect &r = units[u].rect;
            const double h = std::max(heightOf(r), heightOf(units[seed].rect));
            const double gap = std::max(r.top() - extent.bottom(), extent.top() - r.bottom());
            if (gap > 0.6 * h || gap < -0.5 * h || r.right() < extent.left() - 0.5 * h ||
                r.left() > extent.right() + 8 * h)
                continue;
            if (left ? r.left() <= avatar.right() : r.right() >= avatar.left()) continue;
            bubble.push_back(u);
            extent = extent.united(r);
            grew = true;
        }
    }
    return bubble;
}

// A portrait's initials beside a bubble of lines, level with its top, its
// middle or its foot, read with the bubble: before it on its left, after it
// on its right, not between two of its lines. The bubble is the lines that
// follow each other at the text's leading within one span, two or more,
// the initials beside its edge across a narrow gap with nothing between (a
// bubble's lines begin at its left edge; its right edge may stand a wrapped
// word's width past them).
std::vector<Unit> avatarsWithTheirBubbles(std::vector<Unit> units) {
    const size_t none = units.size();
    std::vector<bool> used(units.size(), false);
    std::vector<std::vector<size_t>> merged(units.size());
    for (size_t a = 0; a < units.size(); ++a) {
        if (used[a] || !isInitials(units[a])) continue;
        const Rect &avatar = units[a].rect;
        for (const bool left : {true, false}) {
            // The lines level with the initials on this side of them, nearest
            // first; the first a bubble grows from is its line.
            std::vector<size_t> level;
            auto distance = [&](const Rect &r) { return left ? r.left() - avatar.right() : avatar.left() - r.right(); };
            for (size_t u = 0; u < units.size(); ++u) {
                if (u == a || used[u] || !units[u].isLine || isInitials(units[u])) continue;
                const Rect &r = units[u].rect;
                const double h = heightOf(r);
                if (left ? r.left() <= avatar.right() : r.right() >= avatar.left()) continue;
                if (avatar.centerY() < r.top() - h || avatar.centerY() > r.bottom() + h) continue;
                if (left && r.left() - avatar.right() > 2.5 * h) continue;
                level.push_back(u);
            }
            std::stable_sort(level.begin(), level.end(),
                             [&](size_t x, size_t y) { return distance(units[x].rect) < distance(units[y].rect); });
            size_t seed = none;
            std::vector<size_t> bubble;
            Rect extent;
            for (size_t candidate : level) {
                bubble = growBubble(units, used, a, left, candidate, extent);
                if (bubble.size() >= 2) {
                    seed = candidate;
                    break;
                }
            }
            if (seed == none) continue;
            if (avatar.centerY() < extent.top() || avatar.centerY() > extent.bottom()) continue;
            const double h = heightOf(units[seed].rect);
            const double gap = left ? extent.left() - avatar.right() : avatar.left() - extent.right();
            if (gap < 0 || gap > (left ? 2.5 : 8) * h) continue;
            // Nothing else between the initials and the bubble, nor beside
            // the bubble's other lines there (a gutter's numbers, bullets),
            // nor level with the initials elsewhere (a sheet's column letters).
            const double from = left ? avatar.left() : extent.right(), to = left ? extent.left() : avatar.right();
            const bool alone = std::none_of(units.begin(), units.end(), [&](const Unit &o) {
                if (&o == &units[a] || std::find_if(bubble.begin(), bubble.end(),
                                                    [&](size_t b) { return &units[b] == &o; }) != bubble.end())
                    return false;
                const bool between = o.rect.right() > from && o.rect.left() < to && o.rect.bottom() > extent.top() &&
                                     o.rect.top() < extent.bottom();
                return between || verticalOverlap(o.rect, avatar) > 0.5 * std::min(heightOf(o.rect), heightOf(avatar));
            });
            if (!alone) continue;
            std::vector<size_t> all(bubble.begin(), bubble.end());
            std::vector<size_t> ordered;
            if (left) ordered.push_back(a);
            for (const Row &row : groupRows(units, all)) ordered.insert(ordered.end(), row.begin(), row.end());
            if (!left) ordered.push_back(a);
            for (size_t u : ordered) used[u] = true;
            merged[a] = std::move(ordered);
            break;
        }
    }
    std::vector<Unit> out;
    for (size_t u = 0; u < units.size(); ++u) {
        if (!merged[u].empty()) {
            Unit unit{Rect(), {}, false};
            for (size_t m : merged[u]) {
                unit.rect = unit.rect.united(units[m].rect);
                unit.lines.insert(unit.lines.end(), units[m].lines.begin(), units[m].lines.end());
            }
            out.push_back(std::move(unit));
        } else if (!used[u]) {
            out.push_back(std::move(units[u]));
        }
    }
    return out;
}

// The units of some lines: each recognised table among them as one unit in
// row order, a caption wrapped onto a second line as one, every other line as
// a unit of its own.
std::vector<Unit> unitsOf(const std::vector<Piece> &lines, const std::vector<size_t> &subset) {
    std::vector<Unit> units;
    std::vector<bool> inTable(lines.size(), false);
    for (size_t t : subset) {
        if (!lines[t].table || inTable[t]) continue;
        const Rect bounds = *lines[t].table;
        std::vector<size_t> members;
        for (size_t i : subset)
            if (!inTable[i] && bounds.contains(lines[i].rect.centerX(), lines[i].rect.centerY())) members.push_back(i);
        if (members.empty()) continue;
        std::vector<Unit> cells;
        std::vector<size_t> all(members.size());
        std::iota(all.begin(), all.end(), 0);
        for (size_t i : members) cells.push_back({lines[i].rect, {i}, true});
        Unit table{Rect(), {}, false};
        bool first = true;
        for (const Row &row : groupRows(cells, all)) {
            for (size_t c : row) {
                table.lines.push_back(members[c]);
                table.rect = table.rect.isNull() ? cells[c].rect : table.rect.united(cells[c].rect);
                inTable[members[c]] = true;
            }
            if (!first) continue;
            first = false;
            // Its header row goes on past its right edge (a sheet's letters
            // over columns it has no data in): those read with the header.
            double top = lines[members[row.front()]].rect.top(), bottom = lines[members[row.front()]].rect.bottom();
            for (size_t c : row) {
                top = std::min(top, lines[members[c]].rect.top());
                bottom = std::max(bottom, lines[members[c]].rect.bottom());
            }
            std::vector<size_t> beside;
            for (size_t i : subset)
                if (!inTable[i] && !lines[i].table && lines[i].rect.left() >= bounds.right() - 1 &&
                    lines[i].rect.left() - bounds.right() < bounds.w && lines[i].rect.centerY() > top &&
                    lines[i].rect.centerY() < bottom && bounds.contains(bounds.centerX(), lines[i].rect.centerY()))
                    beside.push_back(i);
            std::stable_sort(beside.begin(), beside.end(),
                             [&](size_t a, size_t b) { return lines[a].rect.left() < lines[b].rect.left(); });
            for (size_t i : beside) {
                table.lines.push_back(i);
                inTable[i] = true;
            }
        }
        units.push_back(std::move(table));
    }
    for (size_t i : subset)
        if (!inTable[i]) units.push_back({lines[i].rect, {i}, true, lines[i].text});
    return avatarsWithTheirBubbles(wrappedLabels(std::move(units)));
}

std::vector<size_t> orderUnits(std::vector<Unit> units) {
    std::vector<size_t> all(units.size());
    std::iota(all.begin(), all.end(), 0);
    Orderer orderer(std::move(units));
    std::vector<size_t> out;
    for (size_t u : orderer.order(all, 0))
        for (size_t i : orderer.units()[u].lines) out.push_back(i);
    return out;
}

// Where a separator parts some lines: at least two lines on either side within
// its height, none across it, and no table across it.
struct Cut {
    Separator separator;
    std::vector<size_t> left, right, outside;
};

// A lone sign no wider than it is high: a gutter's fold mark, an icon.
bool isMark(const Piece &piece) {
    const std::u16string text = trimmed(piece.text);
    if (text.size() != 1 || isDigit(text[0])) return false;
    const char16_t c = text[0];
    return !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) && piece.rect.width() <= 1.2 * piece.rect.height();
}

// Every line a short whole number (a gutter's line numbers, a sheet's row
// numbers) or a mark beside them (a fold mark), but for a number cut by the
// view's edge at either end: the
// highest or lowest line, clearly shorter than the others (a scrolled
// sheet's half row at its foot read "2.4").
bool allLineNumbers(const std::vector<Piece> &lines, const std::vector<size_t> &side) {
    if (side.empty()) return true;
    auto isNumber = [&](size_t i) { return isLineNumber(lines[i].text); };
    std::vector<double> heights;
    size_t top = side.front(), bottom = side.front();
    for (size_t i : side) {
        heights.push_back(heightOf(lines[i].rect));
        if (lines[i].rect.centerY() < lines[top].rect.centerY()) top = i;
        if (lines[i].rect.centerY() > lines[bottom].rect.centerY()) bottom = i;
    }
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    const double median = heights[heights.size() / 2];
    size_t numbers = 0;
    for (size_t i : side) {
        if (isNumber(i)) {
            ++numbers;
            continue;
        }
        // A fold mark beside a number, read as some letter.
        if (isMark(lines[i])) continue;
        const bool cutAtAnEnd = side.size() >= 4 && (i == top || i == bottom) && heightOf(lines[i].rect) < 0.8 * median;
        if (!cutAtAnEnd) return false;
    }
    return 2 * numbers > side.size();
}

bool sharesRow(const Rect &a, const Rect &b) {
    return verticalOverlap(a, b) > 0.5 * std::min(heightOf(a), heightOf(b));
}

// A gutter: line numbers that count up one by one, or that stand beside
// their lines but for the blank ones. A chart's axis labels beside its
// legend do neither.
bool isGutter(const std::vector<Piece> &lines, const std::vector<size_t> &numbers, const std::vector<size_t> &other) {
    if (!allLineNumbers(lines, numbers)) return false;
    std::vector<size_t> down;
    std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(down), [&](size_t i) { return !isMark(lines[i]); });
    std::stable_sort(down.begin(), down.end(),
                     [&](size_t a, size_t b) { return lines[a].rect.centerY() < lines[b].rect.centerY(); });
    auto valueOf = [&](size_t i) {
        long value = -1;
        for (char16_t c : trimmed(lines[i].text)) {
            if (c < u'0' || c > u'9') return -1L;
            value = (value < 0 ? 0 : value * 10) + (c - u'0');
        }
        return value;
    };
    size_t counting = 0;
    for (size_t k = 1; k < down.size(); ++k) {
        const long a = valueOf(down[k - 1]), b = valueOf(down[k]);
        counting += a >= 0 && b == a + 1;
    }
    if (down.size() >= 2 && 2 * counting >= down.size() - 1) return true;
    size_t beside = 0;
    for (size_t i : numbers)
        beside +=
            std::any_of(other.begin(), other.end(), [&](size_t o) { return sharesRow(lines[i].rect, lines[o].rect); });
    return 10 * beside >= 7 * numbers.size();
}

// A line across x, beyond a little ink on one side (a column's count over
// its card's edge).
bool crosses(const Rect &r, double x) {
    const double tolerance = 0.34 * r.height();
    return r.left() < x - tolerance && r.right() > x + tolerance;
}

double medianHeightOf(const std::vector<Piece> &lines, const std::vector<size_t> &subset) {
    std::vector<double> heights;
    for (size_t i : subset) heights.push_back(heightOf(lines[i].rect));
    if (heights.empty()) return 1;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

// The rows just above and just below a separator's run that its parting goes
// on through read with the side they stand on: a pane's tab beside the side
// bar's list chooser over them, a chart's axis labels above and under its
// plot beside its legend. A row goes with them while no line of it crosses
// the separator and it stands close to the sides; a row on one side only
// also needs the other side to have ended well before it, or to be the
// next line of a column there (a stack of axis labels), so that a tool bar
// over a tab and a side bar's chooser stays above both; a row with a title
// centred on the whole of `extent` (a window's header bar) stays too.
// Returns the top and bottom the parting reaches.
std::pair<double, double> extendAlongRows(const std::vector<Piece> &lines, Cut &cut, const Rect &extent) {
    const Separator &s = cut.separator;
    std::vector<size_t> parted = cut.left;
    parted.insert(parted.end(), cut.right.begin(), cut.right.end());
    const double lineHeight = medianHeightOf(lines, parted);
    double reachTop = s.top, reachBottom = s.bottom;
    for (const bool up : {true, false}) {
        std::vector<size_t> candidates;
        for (size_t i : cut.outside)
            if ((lines[i].rect.centerY() < s.top) == up) candidates.push_back(i);
        // Nearest first.
        std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
            return up ? lines[a].rect.bottom() > lines[b].rect.bottom() : lines[a].rect.top() < lines[b].rect.top();
        });
        std::vector<size_t> attached;
        size_t k = 0;
        while (k < candidates.size()) {
            std::vector<size_t> row{candidates[k++]};
            while (k < candidates.size() && std::any_of(row.begin(), row.end(), [&](size_t m) {
                       return sharesRow(lines[m].rect, lines[candidates[k]].rect);
                   }))
                row.push_back(candidates[k++]);
            bool crossed = false;
            std::vector<size_t> onLeft, onRight;
            double nearEdge = up ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            for (size_t i : row) {
                const Rect &r = lines[i].rect;
                crossed =
                    crossed || crosses(r, s.x) || std::abs(r.centerX() - extent.centerX()) <= 0.03 * extent.width();
                (r.centerX() < s.x ? onLeft : onRight).push_back(i);
                nearEdge = up ? std::max(nearEdge, r.bottom()) : std::min(nearEdge, r.top());
            }
            if (crossed) break;
            // How far a side's lines are from the row; the run itself counts
            // as the side's edge (a pane whose first text stands lower).
            auto distance = [&](const std::vector<size_t> &side, bool withRun) {
                double edge =
                    withRun ? (up ? s.top : s.bottom)
                            : (up ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
                for (size_t i : side)
                    edge = up ? std::min(edge, lines[i].rect.top()) : std::max(edge, lines[i].rect.bottom());
                return up ? edge - nearEdge : nearEdge - edge;
            };
            const double near = 1.5 * lineHeight, ended = 2 * lineHeight;
            if (!onLeft.empty() && !onRight.empty()) {
                if (distance(cut.left, true) > near || distance(cut.right, true) > near) break;
                if (distance(cut.left, false) > near && distance(cut.right, false) > near) break;
                // A row the run's end cuts through (a sheet's column letters
                // over its grid's first rule) reads whole.
                const double into = up ? nearEdge - s.top : s.bottom - nearEdge;
                if (into > 0.25 * lineHeight) break;
            } else {
                const bool left = !onLeft.empty();
                const std::vector<size_t> &own = left ? cut.left : cut.right, &other = left ? cut.right : cut.left;
                if (distance(own, true) > near) break;
                bool column = false;
                if (row.size() == 1 && !own.empty()) {
                    // The side's line nearest the row, and whether the row lines up with it.
                    size_t nearest = own.front();
                    for (size_t i : own)
                        if (up ? lines[i].rect.top() < lines[nearest].rect.top()
                               : lines[i].rect.bottom() > lines[nearest].rect.bottom())
                            nearest = i;
                    const Rect &a = lines[row.front()].rect, &b = lines[nearest].rect;
                    const double gap = up ? b.top() - a.bottom() : a.top() - b.bottom();
                    column = gap <= near && (std::abs(a.left() - b.left()) <= 0.5 * lineHeight ||
                                             std::abs(a.right() - b.right()) <= 0.5 * lineHeight);
                }
                if (!column && distance(other, false) <= ended) break;
            }
            for (size_t i : onLeft) cut.left.push_back(i);
            for (size_t i : onRight) cut.right.push_back(i);
            attached.insert(attached.end(), row.begin(), row.end());
            for (size_t i : row) {
                reachTop = std::min(reachTop, lines[i].rect.top());
                reachBottom = std::max(reachBottom, lines[i].rect.bottom());
            }
        }
        cut.outside.erase(
            std::remove_if(cut.outside.begin(), cut.outside.end(),
                           [&](size_t i) { return std::find(attached.begin(), attached.end(), i) != attached.end(); }),
            cut.outside.end());
    }
    return {reachTop, reachBottom};
}

bool within(const Separator &s, const Rect &r) {
    const double y = r.centerY();
    return y >= s.top && y <= s.bottom;
}

// Whether a separator is one of the rules of a row of cells (a calendar's
// week, a grid of tiles): three runs or more of its span, as far apart
// from each other, and text of at most two rows in each cell between
// neighbouring runs, in two cells at least (a month's first week has blank
// days). Such a row reads across, as a table's row does. Cards, whose edges
// share their spans too, stand apart with a narrow strip of background
// between them; a chart's bars are as narrow; neither is a row of cells.
bool ruleOfCellRow(const Separator &s, const std::vector<Separator> &separators, const std::vector<Piece> &lines,
                   const std::vector<size_t> &subset) {
    std::vector<double> xs;
    for (const Separator &o : separators)
        if (std::abs(o.top - s.top) <= 3 && std::abs(o.bottom - s.bottom) <= 3 &&
            std::none_of(xs.begin(), xs.end(), [&](double x) { return std::abs(x - o.x) <= 3; }))
            xs.push_back(o.x);
    if (xs.size() < 3) return false;
    std::sort(xs.begin(), xs.end());
    double narrowest = xs[1] - xs[0], widest = narrowest;
    for (size_t k = 1; k + 1 < xs.size(); ++k) {
        narrowest = std::min(narrowest, xs[k + 1] - xs[k]);
        widest = std::max(widest, xs[k + 1] - xs[k]);
    }
    if (widest > 1.25 * narrowest) return false;
    size_t withText = 0;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        std::vector<Rect> rows;
        for (size_t i : subset) {
            const Rect &r = lines[i].rect;
            if (!within(s, r) || r.centerX() < xs[k] || r.centerX() > xs[k + 1]) continue;
            if (std::none_of(rows.begin(), rows.end(), [&](const Rect &row) {
                    return verticalOverlap(row, r) > 0.5 * std::min(heightOf(row), heightOf(r));
                }))
                rows.push_back(r);
        }
        if (rows.size() > 2) return false;
        withText += !rows.empty();
    }
    return withText >= 2;
}

// Whether a separator is a column rule of a table drawn with rules (a
// terminal's box-drawn table, a ruled list): every row of text within its
// run has a line on either side of it, in the cells the rule parts (no other
// run stands between the rule and those lines, and another rule closes the
// cells beyond them), the rule ends at the first and the last of those rows,
// cells of one width hold text in a fixed-width face, no gutter's line
// numbers stand right of it, and the rows are not prose beside prose. A side bar's items and its list's rows keep rows
// of their own; cards and panels stand apart with empty background between their edges.
bool ruleOfDrawnTable(const Separator &s, const std::vector<Separator> &separators, const std::vector<Piece> &lines,
                      const std::vector<size_t> &subset) {
    // Lines of a recognised table are read by its rows already.
    if (std::any_of(subset.begin(), subset.end(), [&](size_t i) { return lines[i].table.has_value(); })) return false;
    std::vector<std::vector<size_t>> rows;
    for (size_t i : subset) {
        const Rect &r = lines[i].rect;
        if (!within(s, r)) continue;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<size_t> &row) {
            return std::any_of(row.begin(), row.end(), [&](size_t m) { return sharesRow(lines[m].rect, r); });
        });
        if (row == rows.end())
            rows.push_back({i});
        else
            row->push_back(i);
    }
    if (rows.size() < 2) return false;
    // The rule ends at the table's first and last rows, where its top and
    // foot rules close it; a pane's edge goes on down its pane.
    double first = std::numeric_limits<double>::infinity(), last = 0;
    std::vector<size_t> inRun;
    for (const auto &row : rows)
        for (size_t i : row) {
            first = std::min(first, lines[i].rect.top());
            last = std::max(last, lines[i].rect.bottom());
            inRun.push_back(i);
        }
    const double reach = 1.5 * medianHeightOf(lines, inRun);
    if (first - s.top > reach || s.bottom - last > reach) return false;
    // Cells of one width side by side are a calendar's or tiles', stacks
    // of lines read cell by cell, unless the text is set in a fixed-width
    // face (a terminal's table); a table's columns are as wide as their text.
    std::vector<double> xs;
    for (const Separator &o : separators)
        if (o.top <= s.top + reach && o.bottom >= s.bottom - reach &&
            std::none_of(xs.begin(), xs.end(), [&](double x) { return std::abs(x - o.x) <= 3; }))
            xs.push_back(o.x);
    std::sort(xs.begin(), xs.end());
    bool even = xs.size() >= 3;
    if (even) {
        double narrowest = xs[1] - xs[0], widest = narrowest;
        for (size_t k = 1; k + 1 < xs.size(); ++k) {
            narrowest = std::min(narrowest, xs[k + 1] - xs[k]);
            widest = std::max(widest, xs[k + 1] - xs[k]);
        }
        even = widest <= 1.25 * narrowest;
    }
    if (even) {
        std::vector<Unit> units;
        for (size_t i : inRun) units.push_back({lines[i].rect, {i}, true, lines[i].text});
        std::vector<size_t> all(units.size());
        std::iota(all.begin(), all.end(), 0);
        if (!monospaced(units, all)) return false;
    }
    std::vector<size_t> nearestRight;
    size_t prose = 0;
    for (const auto &row : rows) {
        std::optional<size_t> left, right;
        for (size_t i : row) {
            const Rect &r = lines[i].rect;
            if (r.centerX() < s.x && (!left || r.right() > lines[*left].rect.right())) left = i;
            if (r.centerX() >= s.x && (!right || r.left() < lines[*right].rect.left())) right = i;
        }
        if (!left || !right) return false;
        nearestRight.push_back(*right);
        const Rect &a = lines[*left].rect, &b = lines[*right].rect;
        const double lineHeight = std::min(heightOf(a), heightOf(b));
        bool closedLeft = false, closedRight = false;
        for (const Separator &o : separators) {
            if (o == s || !within(o, a) || !within(o, b)) continue;
            if ((o.x > a.right() - 0.25 * lineHeight && o.x < s.x - 3) ||
                (o.x < b.left() + 0.25 * lineHeight && o.x > s.x + 3))
                return false;
            closedLeft = closedLeft || o.x <= a.left() + 0.25 * lineHeight;
            closedRight = closedRight || o.x >= b.right() - 0.25 * lineHeight;
        }
        // The table's own rules close the cells, on one side at least (a
        // rule drawn with characters can leave gaps that end its run).
        if (!closedLeft && !closedRight) return false;
        prose += a.width() >= 8 * heightOf(a) && b.width() >= 8 * heightOf(b);
    }
    // Line numbers counting up right of the edge are a code editor's gutter.
    if (isGutter(lines, nearestRight, {})) return false;
    return 2 * prose < rows.size();
}

// Whether a cut's run is the edge of a cell or two among rows that go on
// across it: a sheet's cell cursor, a highlighted cell. Its run holds a few
// rows, the rows right above and right below it have lines on both of its
// sides, as the rows within it do, and no other run goes on at its place
// there. A pane's edge runs down its pane; the edges of a grid of cards
// run down each row of cards.
bool edgeOfACell(const std::vector<Piece> &lines, const Cut &cut, const std::vector<Separator> &separators) {
    const Separator &s = cut.separator;
    std::vector<size_t> parted = cut.left;
    parted.insert(parted.end(), cut.right.begin(), cut.right.end());
    std::vector<Rect> rows;
    for (size_t i : parted) {
        const Rect &r = lines[i].rect;
        if (std::none_of(rows.begin(), rows.end(), [&](const Rect &row) { return sharesRow(row, r); }))
            rows.push_back(r);
    }
    if (rows.size() > 3) return false;
    const double lineHeight = medianHeightOf(lines, parted), near = 1.5 * lineHeight;
    for (const bool up : {true, false}) {
        // The nearest row outside the run on this side.
        std::optional<size_t> nearest;
        for (size_t i : cut.outside) {
            const Rect &r = lines[i].rect;
            const double gap = up ? s.top - r.bottom() : r.top() - s.bottom;
            if ((up ? r.centerY() >= s.top : r.centerY() <= s.bottom) || gap > near) continue;
            if (!nearest || (up ? r.bottom() > lines[*nearest].rect.bottom() : r.top() < lines[*nearest].rect.top()))
                nearest = i;
        }
        if (!nearest) return false;
        const Rect &next = lines[*nearest].rect;
        if (std::any_of(separators.begin(), separators.end(), [&](const Separator &o) {
                return std::abs(o.x - s.x) <= 3 && o.top < next.bottom() && o.bottom > next.top() &&
                       (o.top != s.top || o.bottom != s.bottom);
            }))
            return false;
        bool left = false, right = false;
        for (size_t i : cut.outside) {
            const Rect &r = lines[i].rect;
            if (!sharesRow(r, lines[*nearest].rect)) continue;
            if (crosses(r, s.x)) return false;
            (r.centerX() < s.x ? left : right) = true;
        }
        if (!left || !right) return false;
    }
    return true;
}

std::optional<Cut> bestCut(const std::vector<Piece> &lines, const std::vector<size_t> &subset,
                           const std::vector<Separator> &separators, bool keepTables = true) {
    std::optional<Cut> best;
    double bestLength = 0;
    Rect extent;
    for (size_t i : subset) extent = extent.united(lines[i].rect);
    for (const Separator &s : separators) {
        if (ruleOfCellRow(s, separators, lines, subset)) continue;
        // The panes a table is looked for in stay as the rules part them:
        // the grid is found in each.
        if (keepTables && ruleOfDrawnTable(s, separators, lines, subset)) continue;
        Cut cut{s, {}, {}, {}};
        bool crossed = false;
        for (size_t i : subset) {
            const Rect &r = lines[i].rect;
            if (keepTables && lines[i].table) {
                const Rect &t = *lines[i].table;
                if (t.left() < s.x && t.right() > s.x && t.top() < s.bottom && t.bottom() > s.top) crossed = true;
            }
            if (!within(s, r)) {
                cut.outside.push_back(i);
                continue;
            }
            const double tolerance = 0.25 * r.height();
            if (r.left() < s.x - tolerance && r.right() > s.x + tolerance) crossed = true;
            (r.centerX() < s.x ? cut.left : cut.right).push_back(i);
        }
        // A row whose middle falls on the run's end (a sheet's column letters
        // over the first rule of its grid) reads whole with the lines around
        // the run, not half with them and half beside it.
        for (auto *side : {&cut.left, &cut.right})
            side->erase(std::remove_if(side->begin(), side->end(),
                                       [&](size_t i) {
                                           const Rect &r = lines[i].rect;
                                           const bool sharesARow =
                                               std::any_of(cut.outside.begin(), cut.outside.end(), [&](size_t o) {
                                                   const Rect &q = lines[o].rect;
                                                   return verticalOverlap(q, r) >
                                                          0.5 * std::min(heightOf(q), heightOf(r));
                                               });
                                           if (sharesARow) cut.outside.push_back(i);
                                           return sharesARow;
                                       }),
                        side->end());
        if (crossed || cut.left.size() < 2 || cut.right.size() < 2) continue;
        if (edgeOfACell(lines, cut, separators)) continue;
        // A code editor's gutter parts its line numbers from their lines
        // with an edge: they read with their rows, not as a pane.
        if (isGutter(lines, cut.left, cut.right) || isGutter(lines, cut.right, cut.left)) continue;
        const auto [top, bottom] = extendAlongRows(lines, cut, extent);
        if (isGutter(lines, cut.left, cut.right) || isGutter(lines, cut.right, cut.left)) continue;
        const double length = bottom - top;
        if (!best || length > bestLength + 0.5) {
            best = std::move(cut);
            bestLength = length;
        }
    }
    return best;
}

std::vector<size_t> orderLines(const std::vector<Piece> &lines, const std::vector<size_t> &subset,
                               const std::vector<Separator> &separators, int depth) {
    auto cut = depth < 8 ? bestCut(lines, subset, separators) : std::nullopt;
    if (!cut) return orderUnits(unitsOf(lines, subset));
    // Each side of the separator reads as one piece, and so do the lines
    // above its run and those below it, each in its own order: other
    // separators part them too (the next row of a grid of cards).
    std::vector<size_t> above, below;
    const double middle = (cut->separator.top + cut->separator.bottom) / 2;
    for (size_t i : cut->outside) (lines[i].rect.centerY() < middle ? above : below).push_back(i);
    std::vector<Unit> units;
    for (const auto *part : {&above, &below}) {
        if (part->empty()) continue;
        if (part->size() == 1) {
            for (Unit &u : unitsOf(lines, *part)) units.push_back(std::move(u));
            continue;
        }
        Unit piece{Rect(), orderLines(lines, *part, separators, depth + 1), false};
        for (size_t i : *part) piece.rect = piece.rect.isNull() ? lines[i].rect : piece.rect.united(lines[i].rect);
        units.push_back(std::move(piece));
    }
    for (const auto *side : {&cut->left, &cut->right}) {
        Unit pane{Rect(), orderLines(lines, *side, separators, depth + 1), false};
        for (size_t i : *side) pane.rect = pane.rect.isNull() ? lines[i].rect : pane.rect.united(lines[i].rect);
        units.push_back(std::move(pane));
    }
    return orderUnits(std::move(units));
}

void collectPanes(const std::vector<Piece> &lines, const std::vector<size_t> &subset,
                  const std::vector<Separator> &separators, int depth, std::vector<std::vector<size_t>> &panes) {
    auto cut = depth < 8 ? bestCut(lines, subset, separators, false) : std::nullopt;
    if (!cut) {
        if (!subset.empty()) panes.push_back(subset);
        return;
    }
    collectPanes(lines, cut->outside, separators, depth + 1, panes);
    collectPanes(lines, cut->left, separators, depth + 1, panes);
    collectPanes(lines, cut->right, separators, depth + 1, panes);
}

} // namespace

bool holdsLabelledBlocks(const std::vector<Piece> &pieces) {
    std::vector<Unit> units;
    units.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) units.push_back({pieces[i].rect, {i}, true, pieces[i].text});
    std::vector<size_t> all(units.size());
    std::iota(all.begin(), all.end(), 0);
    const std::vector<Row> rows = groupRows(units, all);
    return Orderer(std::move(units)).anyLabelledBlock(rows);
}

std::vector<std::vector<size_t>> panes(const std::vector<Piece> &pieces, const std::vector<Separator> &separators) {
    std::vector<size_t> all(pieces.size());
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::vector<size_t>> out;
    collectPanes(pieces, all, separators, 0, out);
    return out;
}

std::vector<size_t> readingOrder(const std::vector<Piece> &pieces, const std::vector<Separator> &separators) {
    std::vector<size_t> all(pieces.size());
    std::iota(all.begin(), all.end(), 0);
    return orderLines(pieces, all, separators, 0);
}

namespace {

// A colour change between neighbouring pixels that a border of one grey
// step, or two backgrounds of one dark theme, still make (sum over the three colours).
constexpr int kEdgeContrast = 20;
// A fainter one: a side bar's tint beside a white pane (#f6f8fc against
// white). Edges that faint part panes only where they run down half the
// image, as a side bar does; the faint edges of a chart's bars, of shading
// and of pictures are shorter.
constexpr int kFaintEdgeContrast = 12;

int contrast(const uint8_t *a, const uint8_t *b) {
    return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2]));
}

double medianHeight(const std::vector<Rect> &lines) {
    std::vector<double> heights;
    for (const auto &l : lines) heights.push_back(l.h);
    if (heights.empty()) return 0;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

bool crossedByText(const Separator &s, const std::vector<Rect> &lines) {
    for (const auto &l : lines) {
        const double y = l.centerY();
        if (y < s.top || y > s.bottom) continue;
        const double tolerance = 0.25 * l.h;
        if (l.left() < s.x - tolerance && l.right() > s.x + tolerance) return true;
    }
    return false;
}

// The edges of cards stacked one under another at one column, a little
// background between them: a stack. Where the stacks of a window break at
// the same heights the cards are a grid, read row by row; where neighbouring
// stacks break at other heights (a board's columns of cards of their own
// heights) each stack is one edge from its first card's top to its last
// card's foot, so that each column reads whole.
std::vector<Separator> boardColumns(std::vector<Separator> runs, const std::vector<Rect> &lines, double lineHeight) {
    std::sort(runs.begin(), runs.end(),
              [](const Separator &a, const Separator &b) { return a.x != b.x ? a.x < b.x : a.top < b.top; });
    std::vector<std::vector<size_t>> stacks;
    for (size_t i = 0; i < runs.size(); ++i) {
        bool joined = false;
        for (auto &stack : stacks) {
            const Separator &last = runs[stack.back()];
            const double gap = runs[i].top - last.bottom;
            if (std::abs(runs[i].x - last.x) <= 1 && gap > 0 && gap <= 1.5 * lineHeight) {
                stack.push_back(i);
                joined = true;
                break;
            }
        }
        if (!joined) stacks.push_back({i});
    }
    stacks.erase(std::remove_if(stacks.begin(), stacks.end(), [](const auto &s) { return s.size() < 2; }),
                 stacks.end());
    if (stacks.size() < 2) return runs;
    auto top = [&](const std::vector<size_t> &s) { return runs[s.front()].top; };
    auto bottom = [&](const std::vector<size_t> &s) { return runs[s.back()].bottom; };
    // Whether every break of one stack within the height both span has a
    // break of the other at its height.
    auto breaksMatch = [&](const std::vector<size_t> &a, const std::vector<size_t> &b) {
        const double from = std::max(top(a), top(b)), to = std::min(bottom(a), bottom(b));
        for (const auto *one : {&a, &b}) {
            const auto &other = one == &a ? b : a;
            for (size_t k = 1; k < one->size(); ++k) {
                const double middle = (runs[(*one)[k - 1]].bottom + runs[(*one)[k]].top) / 2;
                if (middle <= from || middle >= to) continue;
                bool found = false;
                for (size_t m = 1; m < other.size() && !found; ++m)
                    found = std::abs((runs[other[m - 1]].bottom + runs[other[m]].top) / 2 - middle) <= 0.5 * lineHeight;
                if (!found) return false;
            }
        }
        return true;
    };
    bool board = false;
    for (size_t k = 0; k + 1 < stacks.size() && !board; ++k) {
        const auto &a = stacks[k], &b = stacks[k + 1];
        if (std::min(bottom(a), bottom(b)) > std::max(top(a), top(b))) board = !breaksMatch(a, b);
    }
    if (!board) return runs;
    std::vector<bool> stacked(runs.size(), false);
    std::vector<Separator> out;
    for (const auto &stack : stacks) {
        const Separator whole{runs[stack.front()].x, top(stack), bottom(stack)};
        if (crossedByText(whole, lines)) continue;
        for (size_t i : stack) stacked[i] = true;
        out.push_back(whole);
    }
    for (size_t i = 0; i < runs.size(); ++i)
        if (!stacked[i]) out.push_back(runs[i]);
    std::sort(out.begin(), out.end(),
              [](const Separator &a, const Separator &b) { return a.x != b.x ? a.x < b.x : a.top < b.top; });
    return out;
}

} // namespace

std::vector<Separator> paneSeparators(const PixelView &image, const std::vector<Rect> &lines) {
    if (!image.data || (image.channels < 3 && image.channels != 1) || lines.size() < 4) return {};
    const int width = image.width, height = image.height;
    const double lineHeight = medianHeight(lines);
    const int shortest = int(std::max(24.0, 2.5 * lineHeight));
    if (height < shortest || width < 3) return {};
    const size_t step = size_t(image.channels);
    // Row by row, each column's run carried along: the image is read in the
    // order it lies in memory (a column at a time strides a whole row per
    // pixel, several times slower on a screenshot at scale 2).
    std::vector<int> start(size_t(width), -1), last(size_t(width), -1), clear(size_t(width), 0);
    std::vector<Separator> found;
    const int faintShortest = std::max(shortest, height / 2);
    auto close = [&](int x) {
        const int length = last[size_t(x)] - start[size_t(x)] + 1;
        if (start[size_t(x)] >= 0 && length >= shortest && (2 * clear[size_t(x)] >= length || length >= faintShortest))
            found.push_back({double(x), double(start[size_t(x)]), double(last[size_t(x)] + 1)});
        start[size_t(x)] = -1;
        clear[size_t(x)] = 0;
    };
    // Pixels the same as their left neighbours (a window's flat backgrounds,
    // most of it) hold no edge: such stretches are passed over a block at a time.
    constexpr int block = 32;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image.data + size_t(y) * image.stride;
        for (int x = 1; x < width; ++x) {
            if ((x - 1) % block == 0 && x + block <= width &&
                std::memcmp(row + size_t(x) * step, row + size_t(x - 1) * step, size_t(block) * step) == 0) {
                x += block - 1;
                continue;
            }
            // A grey pixel stands for its level in all three colours.
            const int change = step == 1 ? 3 * std::abs(int(row[x]) - int(row[x - 1]))
                                         : contrast(row + size_t(x) * step, row + size_t(x - 1) * step);
            if (change <= kFaintEdgeContrast) continue;
            // A rule across it (a table's grid) ends a run: that is a cell's edge.
            if (start[size_t(x)] >= 0 && y - last[size_t(x)] > 1) close(x);
            if (start[size_t(x)] < 0) start[size_t(x)] = y;
            last[size_t(x)] = y;
            clear[size_t(x)] += change > kEdgeContrast;
        }
    }
    for (int x = 1; x < width; ++x) close(x);
    // Both sides of a thin rule, or the shading of an edge, are one separator.
    std::sort(found.begin(), found.end(),
              [](const Separator &a, const Separator &b) { return a.x != b.x ? a.x < b.x : a.top < b.top; });
    std::vector<Separator> merged;
    for (const auto &s : found) {
        bool joined = false;
        for (auto it = merged.rbegin(); it != merged.rend() && s.x - it->x <= 3; ++it) {
            const double overlap = std::min(s.bottom, it->bottom) - std::max(s.top, it->top);
            if (overlap > 0.5 * std::min(s.bottom - s.top, it->bottom - it->top)) {
                it->top = std::min(it->top, s.top);
                it->bottom = std::max(it->bottom, s.bottom);
                joined = true;
                break;
            }
        }
        if (!joined) merged.push_back(s);
    }
    std::vector<Separator> out;
    for (const auto &s : merged)
        if (!crossedByText(s, lines)) out.push_back(s);
    return boardColumns(std::move(out), lines, lineHeight);
}

} // namespace ocrtool::layout
