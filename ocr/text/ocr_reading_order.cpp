#include "ocr/text/ocr_reading_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace tessaron {

namespace {

// A line, or a recognised table whose lines are already in row order.
struct Unit {
    QRectF rect;
    std::vector<size_t> lines;
    bool isLine = true;
    QString text; // a line's
};

using Row = std::vector<size_t>; // unit indices, left to right

double heightOf(const QRectF &r) {
    return std::max(r.height(), 1.0);
}

double verticalOverlap(const QRectF &a, const QRectF &b) {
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
        const QRectF &r = units[u].rect;
        bool joined = false;
        if (!rows.empty())
            for (size_t member : rows.back()) {
                const QRectF &m = units[member].rect;
                if (verticalOverlap(m, r) > 0.5 * std::min(heightOf(m), heightOf(r))) {
                    joined = true;
                    break;
                }
            }
        if (joined)
            rows.back().push_back(u);
        else
            rows.push_back({u});
    }
    for (Row &row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [&](size_t a, size_t b) { return units[a].rect.left() < units[b].rect.left(); });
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
double proportionalAdvance(QChar c) {
    static const QString narrow = QStringLiteral("il.,:;!|'`"), slim = QStringLiteral("ftrj-()[]{}/\\I ");
    if (narrow.contains(c)) return 0.28;
    if (slim.contains(c)) return 0.36;
    if (c == u'm' || c == u'w' || c == u'M' || c == u'W') return 0.9;
    if (c.isUpper()) return 0.7;
    if (c.isDigit()) return 0.64;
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
        for (QChar c : unit.text) {
            // A full-width form is an ASCII character misread.
            if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E) c = QChar(c.unicode() - 0xFEE0);
            if (c.unicode() >= 0x2E80) latin = false;
            letters += !c.isSpace();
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
            const Block block = depth < 8 ? columnBlock(rows, i, left, right, gutter) : Block{i + 1, {}, i + 1};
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

  private:
    // Rows from the start up to `rowsUntil` read as rows; then the columns,
    // if any, each read as a whole, up to `end`.
    struct Block {
        size_t rowsUntil;
        std::vector<std::vector<size_t>> columns;
        size_t end;
    };

    bool isLong(size_t u) const {
        const QRectF &r = units_[u].rect;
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
            const double x = units_[u].rect.center().x();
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
    const QRectF &a = upper.rect, &b = lower.rect;
    const double height = std::min(heightOf(a), heightOf(b)), width = std::max(a.width(), b.width());
    const double gap = b.top() - a.bottom();
    if (gap > 0.3 * height || verticalOverlap(a, b) > 0.5 * height || b.top() <= a.top()) return false;
    // Captions are short; prose wraps flush left and its pieces are long.
    if (width >= 8 * height) return false;
    return std::abs(a.center().x() - b.center().x()) <= 0.1 * width;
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
                under[i] = j;
                over[j] = i;
            }
    std::vector<Unit> out;
    for (size_t i = 0; i < units.size(); ++i) {
        const size_t j = under[i];
        // Only one line under another: a stack of centred lines is a card's
        // or a dialog's text, which the rows read as they are.
        const bool pair = j != none && over[i] == none && under[j] == none;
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

// The units of some lines: each recognised table among them as one unit in
// row order, a caption wrapped onto a second line as one, every other line as
// a unit of its own.
std::vector<Unit> unitsOf(const OcrLines &lines, const std::vector<size_t> &subset) {
    std::vector<Unit> units;
    std::vector<bool> inTable(lines.size(), false);
    for (size_t t : subset) {
        if (!lines[t].table || inTable[t]) continue;
        const QRectF bounds = lines[t].table->bounds;
        std::vector<size_t> members;
        for (size_t i : subset)
            if (!inTable[i] && rectContains(bounds, rectCenter(lines[i].rect))) members.push_back(i);
        if (members.empty()) continue;
        std::vector<Unit> cells;
        std::vector<size_t> all(members.size());
        std::iota(all.begin(), all.end(), 0);
        for (size_t i : members) cells.push_back({lines[i].rect, {i}, true});
        Unit table{QRectF(), {}, false};
        for (const Row &row : groupRows(cells, all))
            for (size_t c : row) {
                table.lines.push_back(members[c]);
                table.rect = table.rect.isNull() ? cells[c].rect : table.rect.united(cells[c].rect);
                inTable[members[c]] = true;
            }
        units.push_back(std::move(table));
    }
    for (size_t i : subset)
        if (!inTable[i]) units.push_back({lines[i].rect, {i}, true, lines[i].text});
    return wrappedLabels(std::move(units));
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
    OcrSeparator separator;
    std::vector<size_t> left, right, outside;
};

// Every line a short whole number (a gutter's line numbers, a sheet's row numbers).
bool allLineNumbers(const OcrLines &lines, const std::vector<size_t> &side) {
    for (size_t i : side) {
        const QString text = lines[i].text.trimmed();
        if (text.isEmpty() || text.size() > 6) return false;
        for (QChar c : text)
            if (!c.isDigit()) return false;
    }
    return true;
}

bool within(const OcrSeparator &s, const QRectF &r) {
    const double y = r.center().y();
    return y >= s.top && y <= s.bottom;
}

std::optional<Cut> bestCut(const OcrLines &lines, const std::vector<size_t> &subset,
                           const std::vector<OcrSeparator> &separators, bool keepTables = true) {
    std::optional<Cut> best;
    for (const OcrSeparator &s : separators) {
        Cut cut{s, {}, {}, {}};
        bool crossed = false;
        for (size_t i : subset) {
            const QRectF &r = lines[i].rect;
            if (keepTables && lines[i].table) {
                const QRectF &t = lines[i].table->bounds;
                if (t.left() < s.x && t.right() > s.x && t.top() < s.bottom && t.bottom() > s.top) crossed = true;
            }
            if (!within(s, r)) {
                cut.outside.push_back(i);
                continue;
            }
            const double tolerance = 0.25 * r.height();
            if (r.left() < s.x - tolerance && r.right() > s.x + tolerance) crossed = true;
            (r.center().x() < s.x ? cut.left : cut.right).push_back(i);
        }
        if (crossed || cut.left.size() < 2 || cut.right.size() < 2) continue;
        // A code editor's gutter parts its line numbers from their lines
        // with an edge: they read with their rows, not as a pane.
        if (allLineNumbers(lines, cut.left) || allLineNumbers(lines, cut.right)) continue;
        const double length = s.bottom - s.top;
        if (!best || length > best->separator.bottom - best->separator.top + 0.5) best = std::move(cut);
    }
    return best;
}

std::vector<size_t> orderLines(const OcrLines &lines, const std::vector<size_t> &subset,
                               const std::vector<OcrSeparator> &separators, int depth) {
    auto cut = depth < 8 ? bestCut(lines, subset, separators) : std::nullopt;
    if (!cut) return orderUnits(unitsOf(lines, subset));
    // Each side of the separator reads as one piece, and so do the lines
    // above its run and those below it, each in its own order: other
    // separators part them too (the next row of a grid of cards).
    std::vector<size_t> above, below;
    for (size_t i : cut->outside) (lines[i].rect.center().y() < cut->separator.top ? above : below).push_back(i);
    std::vector<Unit> units;
    for (const auto *part : {&above, &below}) {
        if (part->empty()) continue;
        if (part->size() == 1) {
            for (Unit &u : unitsOf(lines, *part)) units.push_back(std::move(u));
            continue;
        }
        Unit piece{QRectF(), orderLines(lines, *part, separators, depth + 1), false};
        for (size_t i : *part) piece.rect = piece.rect.isNull() ? lines[i].rect : piece.rect.united(lines[i].rect);
        units.push_back(std::move(piece));
    }
    for (const auto *side : {&cut->left, &cut->right}) {
        Unit pane{QRectF(), orderLines(lines, *side, separators, depth + 1), false};
        for (size_t i : *side) pane.rect = pane.rect.isNull() ? lines[i].rect : pane.rect.united(lines[i].rect);
        units.push_back(std::move(pane));
    }
    return orderUnits(std::move(units));
}

void collectPanes(const OcrLines &lines, const std::vector<size_t> &subset, const std::vector<OcrSeparator> &separators,
                  int depth, std::vector<OcrLines> &panes) {
    auto cut = depth < 8 ? bestCut(lines, subset, separators, false) : std::nullopt;
    if (!cut) {
        OcrLines pane;
        for (size_t i : subset) pane.push_back(lines[i]);
        if (!pane.empty()) panes.push_back(std::move(pane));
        return;
    }
    collectPanes(lines, cut->outside, separators, depth + 1, panes);
    collectPanes(lines, cut->left, separators, depth + 1, panes);
    collectPanes(lines, cut->right, separators, depth + 1, panes);
}

} // namespace

std::vector<OcrLines> ocrPanes(const OcrLines &lines, const std::vector<OcrSeparator> &separators) {
    std::vector<size_t> all(lines.size());
    std::iota(all.begin(), all.end(), 0);
    std::vector<OcrLines> panes;
    collectPanes(lines, all, separators, 0, panes);
    return panes;
}

OcrLines ocrReadingOrder(const OcrLines &lines) {
    std::vector<OcrSeparator> separators;
    for (const auto &l : lines)
        for (const auto &s : l.separators)
            if (std::find(separators.begin(), separators.end(), s) == separators.end()) separators.push_back(s);
    std::vector<size_t> all(lines.size());
    std::iota(all.begin(), all.end(), 0);
    OcrLines out;
    out.reserve(lines.size());
    for (size_t i : orderLines(lines, all, separators, 0)) {
        out.push_back(lines[i]);
        out.back().separators.clear();
    }
    if (!out.empty()) out.front().separators = std::move(separators);
    return out;
}

} // namespace tessaron
