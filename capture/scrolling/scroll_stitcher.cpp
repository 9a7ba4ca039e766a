#include "capture/scrolling/scroll_stitcher.h"

#include "capture/scrolling/scroll_drawn_late.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/scrolling/scroll_sideways.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

constexpr double kSettleSeconds = 3.0;
constexpr int kSampleWidth = 192;
// A bar at the bottom of the frame that changes (a pager's prompt, a status
// line) is at most this share of the frame: 1 / kBarShare.
constexpr int kBarShare = 5;
// Rows a fixed bar at the top or bottom of a frame may take: a third of a
// tall frame; in a short region over a window's top (menus, a toolbar, tabs,
// a list's column titles) more, as long as an overlap is left to join by.
int barRowsAtMost(int h, int window) {
    return std::max(h / 3, std::min(h - 2 * window, 160));
}

// Rows `from` to `to` of B, alike in both frames at the top, stand where
// they stood at shift s: their rows of detail are not A's rows s further
// down, as content that came back a period on would be. Rows of one colour
// (the blank between lines) fit any shift and tell nothing.
bool standsAt(const QImage &image, const std::vector<quint64> &a, const std::vector<quint64> &b, int from, int to,
              int s) {
    int turns = 0, follow = 0;
    for (int y = std::max(1, from); y < to; ++y) {
        if (b[std::size_t(y)] == b[std::size_t(y - 1)]) continue;
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        if (std::all_of(row, row + image.width(), [&](QRgb p) { return p == row[0]; })) continue;
        ++turns;
        follow += std::size_t(y + s) < a.size() && a[std::size_t(y + s)] == b[std::size_t(y)];
    }
    return turns >= 2 && follow * 4 <= turns;
}

// `rows` alike at the top (or, `bottom`, the foot) of both frames, cut back
// to a third of the frame where all past that third are blank between
// columns `left` and `right`: a page's margin, not a bar.
int barWithDetail(const QImage &image, int rows, bool bottom, int left, int right) {
    const int h = image.height();
    if (rows <= h / 3) return rows;
    // A rule at the bar's edge a few rows past the third, one colour across
    // but not the margin's above it: the bar ends there (a toolbar's column
    // titles a few rows taller than a third of a short region).
    const QRgb margin = reinterpret_cast<const QRgb *>(image.constScanLine(bottom ? h - h / 3 : h / 3 - 1))[left];
    QRgb edge = margin;
    for (int k = h / 3; k < rows; ++k) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(bottom ? h - 1 - k : k));
        for (int x = left + 1; x < right; ++x)
            if (row[x] != row[left]) return rows;
        edge = row[left];
    }
    return rows - h / 3 <= 16 && edge != margin ? rows : h / 3;
}

// The frame as 32-bit pixels, the form the exact comparison reads.
QImage pixelsOf(const QImage &image) {
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32) return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

const QRgb *rowOf(const QImage &image, int y) {
    return reinterpret_cast<const QRgb *>(image.constScanLine(y));
}

// Whether a column is the same in both frames of one size, worked out only
// for the columns asked about: the joins ask only where an edge is.
class StillColumns {
  public:
    StillColumns(const QImage &a, const QImage &b) : a_(a), b_(b), known_(std::size_t(a.width()), -1) {}
    bool operator()(int x) {
        signed char &known = known_[std::size_t(x)];
        if (known < 0) {
            known = 1;
            for (int y = 0; y < a_.height() && known; ++y) known = rowOf(a_, y)[x] == rowOf(b_, y)[x];
        }
        return known == 1;
    }

  private:
    const QImage &a_, &b_;
    std::vector<signed char> known_;
};

// Converted in place: the copy is the strip's only bitmap.
QImage renderedCopy(const QImage &image, const QRect &rect) {
    QImage copy = image.copy(rect);
    if (copy.isNull()) return {};
    return std::move(copy).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A fixed bar is the same in both frames. Rows the samples' search takes
// for one may be alike only in the sampled columns (lines of a terminal,
// alike but for a number): every pixel decides, within rendering noise.
bool bottomRowsAlike(const QImage &a, const QImage &b, int rows) {
    if (a.size() != b.size()) return false;
    for (int y = a.height() - rows; y < a.height(); ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qRed(ra[x]) - qRed(rb[x])) > 8 || std::abs(qGreen(ra[x]) - qGreen(rb[x])) > 8 ||
                std::abs(qBlue(ra[x]) - qBlue(rb[x])) > 8)
                return false;
    }
    return true;
}

// Whether the frames' own pixels gainsay a shift the samples found: rows
// alike but for a number (a list's, a log's) that repeat every few lines fit
// a shift by whole periods in the samples, where the frames share no row.
// Such rows are the same pixel for pixel but in a few columns where glyphs
// differ outright, down most of the overlap. Text drawn anew differs along
// every glyph's edge instead, a blinking cursor in one place only, and the
// motion regions (as the samples' search left them out) do not count. `top`
// rows of a fixed bar and `bottom` rows at the end are left out.
// `blocksOnly`: across the width counts for nothing, only blocks down the
// frame (at no shift, rows a list loaded below still content are one block).
// `alikeFrom`: the fixed bar at the top as an exact join found it, where one
// did (rows alike at the top may be icons a whole row on); else `top`.
bool shiftGainsaid(const QImage &a, const QImage &b, int shift, int top, int bottom,
                   const ScrollMotionRegions *regionsA, const ScrollMotionRegions *regionsB,
                   const std::vector<char> &fixed, bool blocksOnly = false, int alikeFrom = -1) {
    const int w = a.width(), h = a.height();
    const int rows = h - bottom - shift - top;
    const int from = alikeFrom >= 0 ? std::min(alikeFrom, top) : top, span = top + rows - from;
    if (a.size() != b.size() || span < 16) return false;
    const auto excluded = [&](const ScrollMotionRegions *regions, int x, int y) {
        return regions && regions->width > 0 && regions->excludes(int(qint64(x) * regions->width / w), y);
    };
    // A number or a name is narrow beside the content that moves; a fixed
    // sidebar takes no part.
    const int moving = int(std::count(fixed.begin(), fixed.end(), 0));
    constexpr int kBands = 8;
    std::array<int, kBands> differing{};
    // Rows of detail alike pixel for pixel between rows whose glyphs differ
    // outright, in places across the width or in blocks down it: a grid of
    // icons alike but for their names, a whole number of rows off. Text
    // drawn anew leaves no row of detail alike; a picture that changed is
    // one block in one place.
    enum class Row : char { other, alike, strong };
    const int movingFrom = int(std::find(fixed.begin(), fixed.end(), 0) - fixed.begin());
    const int movingTo = w - int(std::find(fixed.rbegin(), fixed.rend(), 0) - fixed.rbegin());
    std::vector<Row> kinds(std::size_t(std::max(0, span)), Row::other);
    std::vector<int> places(kinds.size(), 0);
    for (int y = from; y < top + rows; ++y) {
        const QRgb *ra = rowOf(a, y + shift), *rb = rowOf(b, y);
        // What changes in place (the motion regions) takes no part in the
        // first count; the second sees all: names under icons are no motion.
        int strong = 0, first = w, last = -1, edges = 0, strongAll = 0, differingAll = 0;
        int firstStrong = w, lastStrong = -(1 << 20), spread = 0;
        for (int x = 0; x < w; ++x) {
            // Detail where the content moves: a fixed sidebar's items beside
            // it make no row alike.
            if (x >= movingFrom && x + 1 < movingTo) edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 24;
            const int d = std::abs(qGray(ra[x]) - qGray(rb[x]));
            if (d <= 24 || fixed[std::size_t(x)]) continue;
            ++differingAll;
            if (d > 96) {
                ++strongAll;
                spread += x - lastStrong > 24;
                firstStrong = std::min(firstStrong, x);
                lastStrong = x;
            }
            if (excluded(regionsA, x, y + shift) || excluded(regionsB, x, y)) continue;
            first = std::min(first, x);
            last = x;
            strong += d > 96;
        }
        if (y >= top && strong >= 3 && last - first < std::max(16, moving / 4))
            ++differing[std::size_t(std::min(kBands - 1, (y - top) * kBands / std::max(1, rows)))];
        // Places across the width: spread over half of what moves at least.
        places[std::size_t(y - from)] = lastStrong - firstStrong >= moving / 2 ? spread : 1;
        kinds[std::size_t(y - from)] = strongAll >= 3                    ? Row::strong
                                       : differingAll == 0 && edges >= 8 ? Row::alike
                                                                         : Row::other;
    }
    {
        int strongRows = 0, alike = 0, blocks = 0, widest = 0;
        bool split = true;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i] == Row::alike) {
                ++alike;
                split = true;
            } else if (kinds[i] == Row::strong) {
                ++strongRows;
                blocks += split;
                split = false;
                widest = std::max(widest, places[i]);
            }
        }
        if (strongRows >= 4 && alike >= 8 && (blocks >= 2 || (widest >= 3 && !blocksOnly))) return true;
    }
    // Where nothing moved, glyphs that differ in a narrow column are a
    // number that changed in place, not a row alike but for it.
    return shift > 0 && rows >= 16 &&
           std::count_if(differing.begin(), differing.end(), [](int n) { return n >= 2; }) >= 5;
}

// Whether the rows of detail the samples fit at `shift` hold other lines
// than A's there: where a line was drawn anew (a browser's text), its edges
// stand where they stood, give or take a pixel; another line's edges stand
// elsewhere. Pages alike in their margins and gaps fit the samples a page
// off, with other text on every line. Columns that stand still (`fixed`)
// and what changes in place (the motion regions) take no part.
bool otherLinesThere(const QImage &a, const QImage &b, int shift, int top, int bottom,
                     const ScrollMotionRegions *regionsA, const ScrollMotionRegions *regionsB,
                     const std::vector<char> &fixed) {
    const int w = a.width(), h = a.height();
    if (a.size() != b.size() || int(fixed.size()) != w || shift < 1) return false;
    const auto excluded = [&](const ScrollMotionRegions *regions, int x, int y) {
        return regions && regions->width > 0 && regions->excludes(int(qint64(x) * regions->width / w), y);
    };
    int detailRows = 0, otherRows = 0;
    std::vector<char> edgeA(std::size_t(w), 0), edgeB(std::size_t(w), 0);
    for (int y = top; y < h - bottom - shift; ++y) {
        const QRgb *ra = rowOf(a, y + shift), *rb = rowOf(b, y);
        int edges = 0;
        for (int x = 0; x + 1 < w; ++x) {
            const bool counted = !fixed[std::size_t(x)] && !fixed[std::size_t(x + 1)] &&
                                 !excluded(regionsA, x, y + shift) && !excluded(regionsB, x, y);
            edgeA[std::size_t(x)] = counted && std::abs(qGray(ra[x]) - qGray(ra[x + 1])) >= 48;
            edgeB[std::size_t(x)] = counted && std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 48;
            edges += edgeB[std::size_t(x)];
        }
        if (edges < 8) continue;
        ++detailRows;
        int met = 0;
        for (int x = 0; x + 1 < w; ++x)
            if (edgeB[std::size_t(x)])
                met += edgeA[std::size_t(x)] || (x > 0 && edgeA[std::size_t(x - 1)]) ||
                       (x + 2 < w && edgeA[std::size_t(x + 1)]);
        otherRows += met * 2 < edges;
    }
    return otherRows >= 4 && otherRows * 4 >= detailRows;
}

// Whether the rows that changed where they stand (beside the columns that
// stand still, `fixed`, and what changes in place, the motion regions) are
// A's rows `shift` lower, most of them: the shift explains what moved. Rows
// alike but for a number or a name fit a whole number of lines off but in
// one narrow place, and rows that did not change fit any shift their lines
// repeat by: neither tells the move. Text drawn anew differs along the line.
bool changedRowsFit(const QImage &a, const QImage &b, int shift, int top, int bottom,
                    const ScrollMotionRegions *regionsA, const ScrollMotionRegions *regionsB,
                    const std::vector<char> &fixed) {
    const int w = a.width(), h = a.height();
    if (a.size() != b.size() || int(fixed.size()) != w || shift < 1) return true;
    const auto excluded = [&](const ScrollMotionRegions *regions, int x, int y) {
        return regions && regions->width > 0 && regions->excludes(int(qint64(x) * regions->width / w), y);
    };
    int changed = 0, fit = 0;
    for (int y = top; y < h - bottom - shift; ++y) {
        const QRgb *ra = rowOf(a, y), *rs = rowOf(a, y + shift), *rb = rowOf(b, y);
        bool moved = false;
        int first = w, last = -1;
        for (int x = 0; x < w; ++x) {
            if (fixed[std::size_t(x)] || excluded(regionsA, x, y + shift) || excluded(regionsB, x, y)) continue;
            moved = moved || std::abs(qGray(ra[x]) - qGray(rb[x])) > 24;
            if (std::abs(qGray(rs[x]) - qGray(rb[x])) > 24) {
                first = std::min(first, x);
                last = x;
            }
        }
        changed += moved;
        fit += moved && (last < 0 || last - first >= std::max(48, w / 4));
    }
    return fit >= 4 && fit * 2 >= changed;
}

// Columns whose pixels are the same in both frames, row for row: a fixed
// sidebar, a margin. Pixels in `leftOut` (our panel's place, filled in as a
// guess) do not count.
std::vector<char> fixedColumns(const QImage &a, const QImage &b, const QRect &leftOut = QRect()) {
    const int w = a.width(), h = a.height();
    std::vector<char> fixed(std::size_t(w), 1);
    if (a.size() != b.size()) return std::vector<char>(std::size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        const bool rowLeftOut = y >= leftOut.top() && y <= leftOut.bottom();
        for (int x = 0; x < w; ++x)
            if (ra[x] != rb[x] && !(rowLeftOut && x >= leftOut.left() && x <= leftOut.right()))
                fixed[std::size_t(x)] = 0;
    }
    return fixed;
}

// Rows at which a column (or a band of columns) turns to other pixels: a
// scroll bar's trough and thumb turn a few times, text at every line.
int turns(const std::vector<quint64> &rows) {
    int n = 0;
    for (std::size_t y = 1; y < rows.size(); ++y) n += rows[y] != rows[y - 1];
    return n;
}

int flatTurns(int height) {
    return std::max(8, height / 20);
}

// Every row of B that differs from A's in its place is of one colour across
// or shades smoothly (a glow, a shadow), in one run down to the frame's foot
// well below the fixed bar's `header` rows, with rows of glyphs standing
// above it: nothing moved, the view's foot was drawn anew.
bool onlyAPlainFootChanged(const QImage &a, const QImage &b, int header) {
    const int w = a.width(), h = a.height();
    if (a.size() != b.size() || a.isNull()) return false;
    const auto plain = [&](const QRgb *row) {
        int edges = 0;
        for (int x = 0; x + 1 < w && edges < 8; ++x) edges += std::abs(qGray(row[x]) - qGray(row[x + 1])) >= 24;
        return edges < 8;
    };
    int first = -1, detail = 0;
    for (int y = 0; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        if (std::memcmp(ra, rb, std::size_t(w) * sizeof(QRgb)) == 0) {
            if (first < 0 && y >= header) detail += !plain(rb);
            continue;
        }
        if (!plain(ra) || !plain(rb)) return false;
        if (first < 0) first = y;
    }
    return first >= std::max(header + 48, h / 4) && detail >= 8;
}

// A scroll bar's column at the frame's edge where its arrows are drawn
// with their own shading: where it is not the same in both frames, only the
// thumb moved and an arrow went grey or dark, a few runs of rows. A column
// of content that moved differs at every line.
bool scrollBarColumn(const QImage &a, const QImage &b, int x, int from, int to) {
    int runs = 0;
    bool inRun = false;
    for (int y = from; y < to; ++y) {
        const bool differs = rowOf(a, y)[x] != rowOf(b, y)[x];
        runs += differs && !inRun;
        inRun = differs;
    }
    return runs <= 4;
}

// How often column `x` turns in each frame between rows `from` and `to`,
// past the rows at either end that stand where they stood: a scroll bar's
// arrow buttons at the ends of a region turn its columns as often as a
// line of text, and tell nothing of the thumb that moved between them.
// `button`: whether rows that stand at an end turn (a button's face and
// arrow), not only blank rows alike in both frames.
std::pair<int, int> turnsPastEnds(const QImage &a, const QImage &b, int x, int from, int to, bool *button = nullptr) {
    // A button is as tall as a bar is wide: what stands and turns further
    // in (lines alike but for a number) is content.
    constexpr int kButtonRows = 24;
    constexpr std::pair<int, int> kContent{1 << 20, 1 << 20};
    const int top = std::max(1, from), bottom = to;
    from = top;
    while (from < to && rowOf(a, from)[x] == rowOf(b, from)[x]) ++from;
    while (to > from && rowOf(a, to - 1)[x] == rowOf(b, to - 1)[x]) --to;
    int endTurns = 0;
    for (int y = top; y < from; ++y) {
        const bool turn = rowOf(b, y)[x] != rowOf(b, y - 1)[x];
        if (turn && y >= top + kButtonRows) return kContent;
        endTurns += turn && y > top;
    }
    for (int y = to + 1; y < bottom; ++y) {
        const bool turn = rowOf(b, y)[x] != rowOf(b, y - 1)[x];
        if (turn && y < bottom - kButtonRows) return kContent;
        endTurns += turn;
    }
    if (button) *button = endTurns >= 2;
    int turnsA = 0, turnsB = 0;
    for (int y = from + 1; y < to; ++y) {
        turnsA += rowOf(a, y)[x] != rowOf(a, y - 1)[x];
        turnsB += rowOf(b, y)[x] != rowOf(b, y - 1)[x];
    }
    return {turnsA, turnsB};
}

// Whether B's rows of `alignment`'s footer that A shows further down fit
// the shift in every column but one run a scroll bar wide at most.
bool onlyAThumbBelow(const QImage &a, const QImage &b, const ScrollAlignment &alignment) {
    constexpr int kBarWidth = 24;
    const int w = a.width(), h = a.height(), s = alignment.offset, end = h - s - alignment.footer;
    if (a.size() != b.size() || end < 0 || s <= 0) return false;
    std::vector<char> misfit(std::size_t(w), 0);
    bool any = false;
    for (int y = end; y < h - s; ++y) {
        const QRgb *ra = rowOf(a, y + s), *rb = rowOf(b, y);
        for (int x = 0; x < w; ++x)
            if (ra[x] != rb[x]) misfit[std::size_t(x)] = any = 1;
    }
    if (!any) return false;
    const auto first = std::find(misfit.begin(), misfit.end(), 1) - misfit.begin();
    const auto last = w - 1 - (std::find(misfit.rbegin(), misfit.rend(), 1) - misfit.rbegin());
    return last - first < kBarWidth;
}

// The colour a column shows most: its background.
QRgb commonColour(const QImage &image, int x, int from, int to) {
    std::vector<QRgb> values;
    values.reserve(std::size_t(std::max(0, to - from)));
    for (int y = from; y < to; ++y) values.push_back(rowOf(image, y)[x]);
    if (values.empty()) return qRgb(255, 255, 255);
    std::sort(values.begin(), values.end());
    QRgb best = values.front();
    std::size_t bestRun = 0;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j < values.size() && values[j] == values[i]) ++j;
        if (j - i > bestRun) {
            bestRun = j - i;
            best = values[i];
        }
        i = j;
    }
    return best;
}

// B differs from A in a caret's place or two only: a terminal's cursor that
// the wheel moved at the end of what scrolls (w3m, a pager), where the
// content stood still.
bool onlyACaretMoved(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.isNull()) return false;
    const int w = a.width(), h = a.height();
    struct Block {
        int top = 0, bottom = 0, left = 0, right = 0;
    };
    std::vector<Block> blocks;
    for (int y = 0; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        int left = w, right = -1;
        for (int x = 0; x < w; ++x)
            if (ra[x] != rb[x]) {
                left = std::min(left, x);
                right = x;
            }
        if (right < 0) continue;
        if (!blocks.empty() && y - blocks.back().bottom <= 2) {
            Block &block = blocks.back();
            block.bottom = y;
            block.left = std::min(block.left, left);
            block.right = std::max(block.right, right);
        } else {
            if (blocks.size() == 2) return false;
            blocks.push_back({y, y, left, right});
        }
    }
    if (blocks.empty()) return false;
    for (const Block &block : blocks)
        if (block.right - block.left + 1 > std::max(24, w / 16) || block.bottom - block.top + 1 > 40) return false;
    return true;
}

// The pixels of B's rows `from` to `to` in columns `left` to `right` that
// differ from A's `shift` rows lower: their bounding box, null where none do.
QRect differingSpot(const QImage &a, const QImage &b, int shift, int left, int right, int from, int to) {
    int x0 = right, x1 = -1, y0 = to, y1 = -1;
    for (int y = from; y < to; ++y) {
        const QRgb *ra = rowOf(a, y + shift), *rb = rowOf(b, y);
        for (int x = left; x < right; ++x)
            if (ra[x] != rb[x]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = y;
            }
    }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Whether the pixels that differ in `spot` are a caret that showed in one
// frame and not the other: a thin bar as tall as a line or a short
// underline, or a block cursor drawn inverted over its cell. A number or a
// name that differs is wider than a bar and thinner than a block.
bool blinked(const QImage &a, const QImage &b, int shift, const QRect &spot) {
    if (spot.width() <= 3 && spot.height() <= 48) return true;
    if (spot.height() <= 3 && spot.width() <= 24) return true;
    // A wavy mark under a word, or a rule, that a spelling check drew or
    // took away: a few rows, never a glyph's height, one such in the overlap.
    if (spot.height() <= 4 && spot.width() <= 160) return true;
    if (spot.width() > 16 || spot.height() > 32) return false;
    int differing = 0;
    for (int y = spot.top(); y <= spot.bottom(); ++y) {
        const QRgb *ra = rowOf(a, y + shift), *rb = rowOf(b, y);
        for (int x = spot.left(); x <= spot.right(); ++x) differing += ra[x] != rb[x];
    }
    return differing * 10 >= spot.width() * spot.height() * 9;
}

// Whether the rows of B from `from` to `to`, in columns `left` to `right`,
// that differ from A's `shift` rows lower are wavy marks under words: each
// run of such rows at most four tall and as wide as a few words, and one
// frame plain (a single colour) over the run's box.
bool spellingMarks(const QImage &a, const QImage &b, int shift, int left, int right, int from, int to) {
    const auto plain = [&](const QImage &image, int dy, const QRect &box) {
        const QRgb colour = rowOf(image, box.top() + dy)[box.left()];
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (rowOf(image, y + dy)[x] != colour) return false;
        return true;
    };
    int marks = 0;
    for (int y = from; y < to;) {
        const QRect row = differingSpot(a, b, shift, left, right, y, y + 1);
        if (row.isNull()) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < to && !differingSpot(a, b, shift, left, right, end, end + 1).isNull()) ++end;
        const QRect box = differingSpot(a, b, shift, left, right, y, end);
        if (box.height() > 4 || box.width() > 160 || (!plain(a, shift, box) && !plain(b, 0, box))) return false;
        ++marks;
        y = end;
    }
    return marks > 0;
}

// Every line of B between the rows alike at the top and at the foot is
// drawn otherwise than A's line in its place, three lines at least, each
// between rows of one colour: the content under a fixed bar moved past the
// frame, its lines alike but for a number or a time. Something that plays
// in place (a clock, a picture) leaves the lines beside it as they were.
bool everyLineChanged(const QImage &a, const QImage &b, const std::vector<quint64> &ra,
                      const std::vector<quint64> &rb) {
    const int w = b.width(), h = b.height();
    if (a.size() != b.size() || ra.size() != std::size_t(h) || rb.size() != std::size_t(h) || w < 2) return false;
    int from = 0, to = h;
    while (from < h && ra[std::size_t(from)] == rb[std::size_t(from)]) ++from;
    while (to > from && ra[std::size_t(to - 1)] == rb[std::size_t(to - 1)]) --to;
    if (to - from < h / kBarShare) return false;
    const auto plain = [&](int y) {
        const QRgb *row = rowOf(b, y);
        return std::all_of(row, row + w, [&](QRgb p) { return p == row[0]; });
    };
    int lines = 0, start = -1;
    bool changed = false;
    // A row of one colour just past either end may close a line there.
    for (int y = std::max(0, from - 1); y < std::min(h, to + 1); ++y) {
        if (plain(y)) {
            if (start >= from && start > 0) {
                if (!changed) return false;
                ++lines;
            }
            start = -1;
            continue;
        }
        if (start < 0) {
            start = y;
            changed = false;
        }
        changed = changed || ra[std::size_t(y)] != rb[std::size_t(y)];
    }
    return lines >= 3;
}

// Rows of detail of B from `top` down to the overlap's end that are A's
// rows `shift` further down, within rendering noise (a page drawn anew with
// its own smoothing): two at least. Rows of one colour (the blank between
// lines) fit any shift and do not count; lines alike but for a number
// differ outright where their glyphs do.
bool rowsFitAtShift(const QImage &a, const QImage &b, int shift, int top, int footer) {
    const int w = b.width(), h = b.height();
    if (a.size() != b.size() || shift <= 0 || w < 2) return false;
    const auto near = [](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) <= 8 && std::abs(qGreen(p) - qGreen(q)) <= 8 &&
               std::abs(qBlue(p) - qBlue(q)) <= 8;
    };
    int fit = 0;
    for (int y = std::max(0, top); y + shift < h - footer && fit < 2; ++y) {
        const QRgb *row = rowOf(b, y), *above = rowOf(a, y + shift);
        if (std::all_of(row, row + w, [&](QRgb p) { return p == row[0]; })) continue;
        bool same = true;
        for (int x = 0; x < w && same; ++x) same = near(row[x], above[x]);
        fit += same;
    }
    return fit >= 2;
}

// Whether the overlap at `shift` fits pixel for pixel, but for a few stray
// pixels, in one run of columns, at least half the frame wide, and at no
// other shift, the columns beside it standing where they stood (a sidebar
// of icons, a scroll bar whose thumb moved a few rows): a page's foot, the
// gap and the next page's head under a sidebar wider than the edge bands.
bool fitsBesideStillSide(const QImage &a, const QImage &b, int shift, int top, int footer) {
    const int w = b.width(), h = b.height();
    constexpr int kLeastRows = 16;
    if (a.size() != b.size() || shift <= 0 || w < 2 || h - footer - shift - top < kLeastRows) return false;
    // A corner mark's end a pixel longer in one frame (the program redraws
    // its marks now and then): a pixel in a column, a few in the run.
    constexpr int kStray = 4;
    const auto misfits = [&](int x, int s, int most) {
        int n = 0;
        for (int y = std::max(0, top); y + s < h - footer && n <= most; ++y) n += rowOf(a, y + s)[x] != rowOf(b, y)[x];
        return n;
    };
    const auto follows = [&](int x, int s) { return misfits(x, s, 1) <= 1; };
    int from = 0, to = 0;
    for (int x = 0; x < w;) {
        if (!follows(x, shift)) {
            ++x;
            continue;
        }
        int end = x;
        while (end < w && follows(end, shift)) ++end;
        if (end - x > to - from) from = x, to = end;
        x = end;
    }
    // The rest at one side only, and no blank margin: a sidebar whose
    // icons stand where they stood, but for a few rows (a thumb).
    if ((to - from) * 2 < w || (from > 0 && to < w)) return false;
    const auto strays = [&](int s) {
        int n = 0;
        for (int x = from; x < to && n <= kStray; ++x) n += misfits(x, s, kStray);
        return n;
    };
    if (strays(shift) > kStray) return false;
    constexpr int kIconTurns = 8, kIconColumns = 4;
    int icons = 0;
    for (int x = from > 0 ? 0 : to; x < (from > 0 ? from : w); ++x) {
        int moved = 0, turns = 0;
        for (int y = std::max(0, top); y < h - footer; ++y) {
            moved += rowOf(a, y)[x] != rowOf(b, y)[x];
            turns += y > 0 && rowOf(b, y)[x] != rowOf(b, y - 1)[x];
        }
        if (moved > kLeastRows) return false;
        icons += moved == 0 && turns >= kIconTurns;
    }
    if (icons < kIconColumns) return false;
    // Rows of one colour fit any shift: the run's overlap must tell this one.
    const std::size_t bytes = std::size_t(to - from) * sizeof(QRgb);
    const auto fitsRun = [&](int s) { return strays(s) <= kStray; };
    // An overlap that is one row again and again (a blank page's middle)
    // fits every shift as well: it places none, and gainsays none.
    const auto oneRow = [&](int s) {
        for (int y = std::max(0, top) + 1; y + s < h - footer; ++y)
            if (std::memcmp(rowOf(b, y) + from, rowOf(b, std::max(0, top)) + from, bytes) != 0) return false;
        return true;
    };
    if (oneRow(shift)) return false;
    for (int s = 1; h - footer - s - top >= kLeastRows; ++s)
        if (s != shift && !oneRow(s) && fitsRun(s)) return false;
    return true;
}

// Whether most rows of detail of B from `top` down to the overlap's end
// are A's rows `shift` further down, within rendering noise, but in the
// columns `skip` marks (a scroll bar whose thumb moved): over a short
// overlap, rows alike but for a name fit a wrong shift a few at a time.
bool mostRowsFitAtShift(const QImage &a, const QImage &b, int shift, int top, int footer,
                        const std::vector<char> &skip) {
    const int w = b.width(), h = b.height();
    if (a.size() != b.size() || shift <= 0 || w < 2) return false;
    const auto near = [](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) <= 8 && std::abs(qGreen(p) - qGreen(q)) <= 8 &&
               std::abs(qBlue(p) - qBlue(q)) <= 8;
    };
    int fit = 0, rows = 0;
    for (int y = std::max(0, top); y + shift < h - footer; ++y) {
        const QRgb *row = rowOf(b, y), *above = rowOf(a, y + shift);
        const auto used = [&](int x) { return std::size_t(x) >= skip.size() || !skip[std::size_t(x)]; };
        int first = 0;
        while (first < w && !used(first)) ++first;
        bool blank = true, same = true;
        for (int x = first; x < w; ++x)
            if (used(x)) {
                blank = blank && row[x] == row[first];
                same = same && near(row[x], above[x]);
            }
        if (blank) continue;
        ++rows;
        fit += same;
    }
    return fit * 2 >= rows;
}

// Whether rows `from` to `to` stand where they stood but for one line of
// words inside them (and a scroll bar's thumb beside it): a bar whose text
// changed. Rows that scrolled differ line after line, and where the bar's
// outer edge is. A few rows at its
// inner edge (`top`: the bar is at the top) may be drawn as the bar's edge
// in one frame and as content in the other.
bool oneLineChanged(const QImage &a, const QImage &b, int from, int to, bool top) {
    if (a.size() != b.size() || from < 0 || to > a.height() || to - from < 3) return false;
    const std::size_t bytes = std::size_t(a.width()) * sizeof(QRgb);
    const auto changed = [&](int y) { return std::memcmp(rowOf(a, y), rowOf(b, y), bytes) != 0; };
    // The outer edge row stands where it stood.
    if (changed(top ? from : to - 1)) return false;
    // Up to 8 rows at the inner edge drawn as content in one frame.
    int edge = 0;
    while (edge < 8 && edge < to - from && changed(top ? to - 1 - edge : from + edge)) ++edge;
    const int lo = top ? from : from + edge, hi = top ? to - edge : to;
    // One run of changed rows, or two: a scroll bar's thumb across the bar
    // beside its words (a word processor's horizontal bar over its status
    // line). A few rows alike inside a run at most.
    int runs = 0, runStart = -1, last = -1;
    for (int y = lo; y < hi; ++y) {
        if (!changed(y)) continue;
        if (runs == 0 || y - last > 3) {
            if (++runs > 2) return false;
            runStart = y;
        }
        if (y - runStart >= 32) return false;
        last = y;
    }
    return runs > 0 || edge > 0;
}

// Whether B's rows from `end` on are A's a row or two off shift `s`, but
// for a line's rows at their top, and lines of words among them: a word
// processor drew the rows above `end` a row apart, and those below follow
// the move rather than changing as a bar or rows that loaded do. A page's
// edges and corner marks drawn a row apart are no such lines. `fits(y, t)`:
// B's row y is A's row y + t. Rows of A from `limit` on are a bar.
template <typename Fits> bool rowsBelowFollowNearby(const QImage &b, int limit, int s, int end, const Fits &fits) {
    constexpr int kNear = 2, kLine = 16, kGlyphRows = 4, kWords = 16;
    const int w = b.width(), h = b.height(), band = std::clamp(w / 24, 16, 48);
    const auto turns = [&](int y) {
        const QRgb *row = rowOf(b, y);
        int n = 0;
        for (int x = band + 1; x < w - band; ++x) n += row[x] != row[x - 1];
        return n;
    };
    std::optional<int> plain;
    for (int d = -kNear; d <= kNear; ++d) {
        const int t = s + d, stop = std::min(limit - s, limit - t);
        if (d == 0 || t <= 0) continue;
        // From the foot up, the rows that fit there.
        int from = stop;
        while (from > end && fits(from - 1, t)) --from;
        if (from - end > kLine || stop - from < kLine) continue;
        // The plainest row of the frame (a margin, its borders and a scroll
        // bar beside it); a line's glyph rows turn far more often.
        if (!plain) {
            plain = 1 << 30;
            for (int y = 0; y < h; ++y) plain = std::min(*plain, turns(y));
        }
        int glyphRows = 0;
        for (int y = from; y < stop && glyphRows < kGlyphRows; ++y) glyphRows += turns(y) >= *plain + kWords;
        if (glyphRows >= kGlyphRows) return true;
    }
    return false;
}

// Whether columns `left` to `right` of B are A's where they stand, rows
// `from` to `to`, but for one short run of rows (a label that changed): a
// fixed sidebar beside bars whose own rows changed. The rows alike hold
// detail, or nothing tells a sidebar from a blank margin.
bool standsStill(const QImage &a, const QImage &b, int left, int right, int from, int to) {
    if (a.size() != b.size() || left >= right || to - from < 16) return false;
    const std::size_t bytes = std::size_t(right - left) * sizeof(QRgb);
    int first = -1, last = -1, turns = 0;
    for (int y = from; y < to; ++y) {
        if (std::memcmp(rowOf(a, y) + left, rowOf(b, y) + left, bytes) != 0) {
            // One run of changed rows, a few rows alike inside it at most.
            if (first >= 0 && y - last > 3) return false;
            if (first < 0) first = y;
            last = y;
            continue;
        }
        turns += y > from && std::memcmp(rowOf(b, y) + left, rowOf(b, y - 1) + left, bytes) != 0;
    }
    return (first < 0 || last - first < 32) && turns >= 2;
}

// A frame caught while the program scrolls smoothly shows the content a
// fraction of a row on: each row a blend of two. Blending B's rows as A's
// are blended and A's as B's makes both the same two blends of the content,
// so they compare pixel for pixel again. Fractions in quarter rows: B lies
// `shift + (b - a) / 4` rows below A.
struct Blend {
    int a = 0, b = 0;
    bool operator==(const Blend &) const = default;
};

std::vector<std::uint8_t> greyOf(const QImage &image) {
    std::vector<std::uint8_t> grey(std::size_t(image.width()) * std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = rowOf(image, y);
        for (int x = 0; x < image.width(); ++x) grey[std::size_t(y) * std::size_t(image.width()) + x] = qGray(row[x]);
    }
    return grey;
}

// At most 157 rows from `from` to `to`, spread at a step of a fraction of a
// row, so that lines of any height are met at every place of them.
std::vector<int> sampledRows(int from, int to) {
    std::vector<int> rows;
    const int span = to - from, n = std::min(span, 157);
    for (int i = 0; i < n; ++i) rows.push_back(from + int(qint64(i) * span / n));
    return rows;
}

// The blends that fit shift s best, with their mean difference per pixel
// (in quarters of a grey level), over the rows from `top` down to `bottom`
// rows above the overlap's end and the columns that are not `fixed`.
std::pair<Blend, double> bestBlend(const std::vector<std::uint8_t> &ga, const std::vector<std::uint8_t> &gb, int w,
                                   int h, int s, int top, int bottom, const std::vector<char> &fixed) {
    std::pair<Blend, double> best{{}, 1e30};
    const int to = h - bottom - s - 1;
    if (s < 0 || to - top < 8) return best;
    // Every second column, fewer across a wide frame: a mean over a few
    // hundred columns and rows ranks the blends as the whole frame does.
    const int across = std::max(2, w / 480);
    std::vector<int> columns;
    for (int x = 0; x < w; x += across)
        if (fixed.size() != std::size_t(w) || !fixed[std::size_t(x)]) columns.push_back(x);
    if (columns.size() < 8) return best;
    const std::vector<int> rows = sampledRows(top, to);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            if (a == b && a > 0) continue;
            long long sum = 0, n = 0;
            for (const int y : rows) {
                const std::uint8_t *a0 = ga.data() + std::size_t(y + s) * std::size_t(w), *a1 = a0 + w;
                const std::uint8_t *b0 = gb.data() + std::size_t(y) * std::size_t(w), *b1 = b0 + w;
                for (const int x : columns) sum += std::abs((4 - b) * a0[x] + b * a1[x] - (4 - a) * b0[x] - a * b1[x]);
                n += qint64(columns.size());
            }
            const double mean = double(sum) / double(std::max<long long>(1, n));
            if (mean < best.second) best = {{a, b}, mean};
        }
    return best;
}

// Whether rows that fit at `shift` but for a narrow cluster of glyphs (a
// number, a name) are many: lines alike but for those, a period off. Text
// drawn anew differs along the whole line, not in one place of it.
bool narrowDifferences(const QImage &a, const QImage &b, int shift, int top, int bottom,
                       const std::vector<char> &fixed) {
    const int w = a.width(), h = a.height();
    if (a.size() != b.size() || shift < 0 || int(fixed.size()) != w) return false;
    const int moving = int(std::count(fixed.begin(), fixed.end(), 0));
    int narrow = 0, differing = 0;
    for (int y = top; y < h - bottom - shift; ++y) {
        const QRgb *ra = rowOf(a, y + shift), *rb = rowOf(b, y);
        int first = w, last = -1, count = 0;
        for (int x = 0; x < w; ++x) {
            if (fixed[std::size_t(x)] || std::abs(qGray(ra[x]) - qGray(rb[x])) <= 48) continue;
            first = std::min(first, x);
            last = x;
            ++count;
        }
        if (count == 0) continue;
        ++differing;
        narrow += last - first < std::max(16, moving / 4);
    }
    return narrow >= 4 && narrow * 2 >= differing;
}

// The mean difference at shift s without blending, as bestBlend measures it.
double plainResidual(const std::vector<std::uint8_t> &ga, const std::vector<std::uint8_t> &gb, int w, int h, int s,
                     int top, int bottom, const std::vector<char> &fixed) {
    std::vector<char> none(std::size_t(w), 0);
    const std::vector<char> &columns = fixed.size() == std::size_t(w) ? fixed : none;
    const int to = h - bottom - s - 1;
    if (s < 0 || to - top < 8) return 1e30;
    const int across = std::max(2, w / 480);
    long long sum = 0, n = 0;
    for (const int y : sampledRows(top, to)) {
        const std::uint8_t *a0 = ga.data() + std::size_t(y + s) * std::size_t(w);
        const std::uint8_t *b0 = gb.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; x += across)
            if (!columns[std::size_t(x)]) {
                sum += 4 * std::abs(a0[x] - b0[x]);
                ++n;
            }
    }
    return n == 0 ? 1e30 : double(sum) / double(n);
}

// The frame's rows each blended with the row below by q quarters.
QImage blendedRows(const QImage &image, int q) {
    if (q == 0) return image;
    QImage out = image.copy();
    for (int y = 0; y + 1 < image.height(); ++y) {
        const QRgb *r0 = rowOf(image, y), *r1 = rowOf(image, y + 1);
        auto *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const auto mix = [&](int c0, int c1) { return ((4 - q) * c0 + q * c1 + 2) / 4; };
            o[x] =
                qRgb(mix(qRed(r0[x]), qRed(r1[x])), mix(qGreen(r0[x]), qGreen(r1[x])), mix(qBlue(r0[x]), qBlue(r1[x])));
        }
    }
    return out;
}

} // namespace

int ScrollStitcher::edgeBand(int width) {
    return std::clamp(width / 24, 16, 48);
}

std::vector<quint64> ScrollStitcher::rowHashes(const QImage &frame, int from, int to) {
    std::vector<quint64> hashes(std::size_t(frame.height()));
    if (to < 0) to = frame.width();
    const int w = to - from;
    constexpr quint64 kPrime = 0x100000001B3ULL;
    for (int y = 0; y < frame.height(); ++y) {
        const QRgb *row = rowOf(frame, y) + from;
        // Two pixels a word, four words at a time in lanes of their own.
        quint64 lanes[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL};
        int x = 0;
        for (; x + 8 <= w; x += 8)
            for (int k = 0; k < 4; ++k) {
                quint64 word;
                std::memcpy(&word, row + x + 2 * k, sizeof(word));
                lanes[k] = (lanes[k] ^ word) * kPrime;
            }
        quint64 h = lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
        for (; x < w; ++x) h = (h ^ row[x]) * kPrime;
        hashes[std::size_t(y)] = h;
    }
    return hashes;
}

std::optional<ScrollAlignment> ScrollStitcher::exactShift(const Frame &a, const Frame &b, int *header,
                                                          bool *wholeRows) {
    // A scroll bar at an edge of the region: its thumb moves the other way
    // and no shift explains it. The columns inside it still do. Rows that
    // changed at the bottom (a bar) only once neither fits whole: a thumb
    // that went down looks like one.
    for (const bool bar : {false, true})
        for (const bool inner : {false, true}) {
            int top = 0;
            const auto found = exactShiftIn(a, b, inner, bar, &top);
            if (!found) continue;
            // Without the edges every row fits, but what differs there must
            // be a scroll bar: a pager's prompt at the left is a bar that
            // changed, which the whole rows tell.
            if (inner && !bar && !edgesFlat(a.image, b.image, *found, top)) continue;
            // So too where the rows taken as a changed bar are more than a
            // bar's share: lines' numbers at the edges that do not fit refuse
            // it, a caret there (an editor's past its last line) does not.
            if (inner && bar && found->footer > a.image.height() / kBarShare &&
                !edgesFlat(a.image, b.image, *found, top)) {
                const int w = a.image.width(), to = a.image.height() - found->footer - found->offset;
                const auto caretOnly = [&](int left, int right) {
                    const QRect spot = differingSpot(a.image, b.image, found->offset, left, right, top, to);
                    return spot.isNull() || blinked(a.image, b.image, found->offset, spot);
                };
                if (!caretOnly(0, edgeBand(w)) || !caretOnly(w - edgeBand(w), w)) continue;
            }
            // Nor where the rows taken as a changed bar fit the shift but in a
            // bar's width of columns: a scroll bar's thumb that came into
            // them, the rest content that scrolled.
            if (bar && found->footer > 0 && onlyAThumbBelow(a.image, b.image, *found)) continue;
            if (header) *header = top;
            if (wholeRows) *wholeRows = !inner && found->footer == 0;
            return found;
        }
    return std::nullopt;
}

bool ScrollStitcher::edgesFlat(const QImage &a, const QImage &b, const ScrollAlignment &alignment, int top) {
    const int w = a.width(), h = a.height(), band = edgeBand(w), s = alignment.offset;
    const int to = h - alignment.footer - s;
    for (int x = 0; x < w; ++x) {
        if (x == band) x = w - band;
        bool follows = true;
        // Down the frame, and where the content is: toolbars' icons above
        // a bar turn its columns as often as text does.
        int turnsA = 0, turnsB = 0, contentA = 0, contentB = 0;
        for (int y = 0; y < h; ++y) {
            if (y >= top && y < to) follows = follows && rowOf(a, y + s)[x] == rowOf(b, y)[x];
            if (y > 0) {
                const bool turnA = rowOf(a, y)[x] != rowOf(a, y - 1)[x], turnB = rowOf(b, y)[x] != rowOf(b, y - 1)[x];
                turnsA += turnA;
                turnsB += turnB;
                if (y > top && y < h - alignment.footer) {
                    contentA += turnA;
                    contentB += turnB;
                }
            }
        }
        const auto flat = [&](int ta, int tb) { return ta <= flatTurns(h) && tb <= flatTurns(h); };
        if (!follows && !flat(turnsA, turnsB) && !flat(contentA, contentB)) return false;
    }
    return true;
}

std::optional<ScrollAlignment> ScrollStitcher::wheelFit(const Frame &a, const Frame &b, int s, bool *detail) const {
    const int h = int(a.rows.size());
    const int top = exactJoined_ ? header_ : 0;
    const std::vector<quint64> &ra = a.innerRows.empty() ? a.rows : a.innerRows;
    const std::vector<quint64> &rb = b.innerRows.empty() ? b.rows : b.innerRows;
    if (s < 1 || h - s - top < 8) return std::nullopt;
    // Rows alike at the bottom (a bar, or blank rows) are taken again, as
    // long as rows are left to check the shift by.
    int footer = 0;
    while (footer < std::min(h / 3, h - s - top - 8) &&
           a.rows[std::size_t(h - 1 - footer)] == b.rows[std::size_t(h - 1 - footer)])
        ++footer;
    bool varied = false;
    for (int y = top; y < h - footer - s; ++y) {
        if (ra[std::size_t(y + s)] != rb[std::size_t(y)]) return std::nullopt;
        varied = varied || rb[std::size_t(y)] != rb[std::size_t(top)];
    }
    if (detail) *detail = varied;
    return ScrollAlignment{s, footer};
}

bool ScrollStitcher::fitsBesidePanel(const Frame &a, const Frame &b, int s) const {
    const int h = int(a.rows.size());
    const int top = exactJoined_ ? header_ : 0;
    if (covered_.isEmpty() || s < 1 || h - s - top < 8 || a.image.size() != b.image.size()) return false;
    const bool inner = !a.innerRows.empty() && !b.innerRows.empty();
    const int w = b.image.width(), from = inner ? edgeBand(w) : 0, to = inner ? w - edgeBand(w) : w;
    int footer = 0;
    while (footer < std::min(h / 3, h - s - top - 8) &&
           a.rows[std::size_t(h - 1 - footer)] == b.rows[std::size_t(h - 1 - footer)])
        ++footer;
    const auto under = [&](int y) { return y >= covered_.top() && y <= covered_.bottom(); };
    for (int y = top; y < h - footer - s; ++y) {
        const QRgb *ra = rowOf(a.image, y + s), *rb = rowOf(b.image, y);
        const bool panel = under(y) || under(y + s);
        for (int x = from; x < to; ++x)
            if (ra[x] != rb[x] && !(panel && x >= covered_.left() - 1 && x <= covered_.right() + 1)) return false;
    }
    return true;
}

std::optional<ScrollAlignment> ScrollStitcher::wheelFitPastGap(const Frame &a, const Frame &b, int s, int bands,
                                                               int mostRows) const {
    const int h = int(a.rows.size());
    const int top = exactJoined_ ? header_ : 0;
    const std::vector<quint64> &ra = a.innerRows.empty() ? a.rows : a.innerRows;
    const std::vector<quint64> &rb = b.innerRows.empty() ? b.rows : b.innerRows;
    constexpr int kLeastOverlap = 48, kMostTurns = 8;
    // A box standing still over the rows (a tip) is placed by its own
    // rules: its pixels are no gap's.
    if (s < 0 || h - s - top < kLeastOverlap || a.image.size() != b.image.size() || !tipSeen_.isNull())
        return std::nullopt;
    // Rows alike at the foot are taken again, as a bar.
    int footer = 0;
    while (footer < std::min(h / 3, h - s - top - kLeastOverlap) &&
           a.rows[std::size_t(h - 1 - footer)] == b.rows[std::size_t(h - 1 - footer)])
        ++footer;
    const int w = a.image.width();
    const int from = a.innerRows.empty() ? 0 : edgeBand(w), to = a.innerRows.empty() ? w : w - edgeBand(w);
    // Plain where the two rows differ: a few sharp turns of colour (a page's
    // border, a scroll bar's), shades between them (a shadow), no glyph nor
    // icon. The bars at the edges stand beside the rows compared.
    const auto sharp = [](QRgb p, QRgb q) {
        constexpr int kSharp = 40;
        return std::abs(qRed(p) - qRed(q)) > kSharp || std::abs(qGreen(p) - qGreen(q)) > kSharp ||
               std::abs(qBlue(p) - qBlue(q)) > kSharp;
    };
    const auto plain = [&](int ya, int yb) {
        const QRgb *pa = rowOf(a.image, ya), *pb = rowOf(b.image, yb);
        int left = from, right = to - 1;
        while (left < to && pa[left] == pb[left]) ++left;
        while (right > left && pa[right] == pb[right]) --right;
        int turnsA = 0, turnsB = 0;
        for (int x = left + 1; x <= right; ++x) {
            turnsA += sharp(pa[x], pa[x - 1]);
            turnsB += sharp(pb[x], pb[x - 1]);
        }
        return turnsA <= kMostTurns && turnsB <= kMostTurns;
    };
    int seen = 0, band = 0, last = -2;
    for (int y = top; y < h - footer - s; ++y) {
        if (ra[std::size_t(y + s)] == rb[std::size_t(y)]) continue;
        // So many bands only, every row of them plain in both frames.
        if (y != last + 1 && ++seen > bands) return std::nullopt;
        if (!plain(y + s, y)) return std::nullopt;
        ++band;
        last = y;
    }
    if (seen == 0) return std::nullopt;
    const int overlap = h - footer - s - top;
    // The rows that fit must outnumber it well: the band is a gap's, not the overlap.
    if (band > mostRows || 3 * band > overlap) return std::nullopt;
    return ScrollAlignment{s, footer};
}

bool ScrollStitcher::movedPastPlainBand(const Frame &a, const Frame &b) const {
    const int h = int(a.rows.size());
    if (b.rows.size() != a.rows.size() || a.rows == b.rows) return false;
    // In place but for one band of plain rows (a caret that blinked, a
    // shade that came), or a page's foot and the next one's top edge drawn
    // again a few rows apart: nothing moved. A gap that moved is two bands
    // of a gap's height.
    constexpr int kEdgeRows = 16;
    if (wheelFitPastGap(a, b, 0) || wheelFitPastGap(a, b, 0, 2, kEdgeRows)) return false;
    const std::vector<quint64> &ra = a.innerRows.empty() ? a.rows : a.innerRows;
    const std::vector<quint64> &rb = b.innerRows.empty() ? b.rows : b.innerRows;
    for (int t = 1; h - t >= 48; ++t) {
        // A page's foot and the next one's top edge, each drawn apart.
        const std::optional<ScrollAlignment> fit = wheelFitPastGap(a, b, t, 2);
        if (!fit) continue;
        // Rows of more than one kind fit it (a margin, a page's edge, the
        // gap): rows all alike fit any shift.
        for (int y = 1; y < h - fit->footer - t; ++y)
            if (ra[std::size_t(y + t)] == rb[std::size_t(y)] && ra[std::size_t(y - 1 + t)] == rb[std::size_t(y - 1)] &&
                rb[std::size_t(y)] != rb[std::size_t(y - 1)])
                return true;
    }
    return false;
}

void ScrollStitcher::keepStillPastGap(const Frame &a, const Frame &b, const ScrollAlignment &fit,
                                      std::optional<std::vector<bool>> &still) const {
    // Placed past a gap's band: the band's rows tell nothing of which
    // columns stand beside the content, they stand as at the last join.
    if (still || wheelFit(a, b, fit.offset)) return;
    still = lastStill_.size() == std::size_t(b.image.width()) ? lastStill_
                                                              : std::vector<bool>(std::size_t(b.image.width()), false);
}

bool ScrollStitcher::overlapTellsNothing(const QImage &a, const QImage &b, const ScrollAlignment &at,
                                         int header) const {
    const int h = b.height(), w = b.width(), end = h - at.footer - at.offset;
    if (a.size() != b.size() || at.offset < 1 || end <= header) return false;
    // Columns alike in both frames (a sidebar, our panel's place) stand
    // beside the page; a page's borders and shadow turn a few times a row.
    const std::vector<char> fixed = fixedColumns(a, b, covered_);
    constexpr int kSharp = 40, kMostTurns = 8;
    for (int y = std::max(0, header); y < end; ++y) {
        const QRgb *row = rowOf(b, y);
        int turns = 0;
        for (int x = 1; x < w; ++x) {
            if (fixed[std::size_t(x)] && fixed[std::size_t(x - 1)]) continue;
            const QRgb p = row[x], q = row[x - 1];
            turns += std::abs(qRed(p) - qRed(q)) > kSharp || std::abs(qGreen(p) - qGreen(q)) > kSharp ||
                     std::abs(qBlue(p) - qBlue(q)) > kSharp;
        }
        // A line's glyphs: the rows place the frame.
        if (turns > kMostTurns) return false;
    }
    return true;
}

std::optional<ScrollAlignment> ScrollStitcher::wheelShift(const Frame &a, const Frame &b) const {
    if (!expectedShift_ || a.rows.size() != b.rows.size()) return std::nullopt;
    const int h = int(a.rows.size()), s = *expectedShift_, k = shiftSlack_;
    if (k == 0) {
        const std::optional<ScrollAlignment> fit = wheelFit(a, b, s);
        return fit ? fit : wheelFitPastGap(a, b, s);
    }
    // A move known only within k rows: the one shift in that range the
    // overlap's rows place (a page gap's edges), or, where its rows are all
    // alike (a blank margin), the expected one. Within a row of it that is a
    // click's own rounding, once a join's rows bore out a move as long; a
    // move known less closely tells none of the shifts such rows fit (a
    // box, a panel), and the frame is taken again after a smaller step.
    // Any shift outside the range that fits rows of detail makes the place
    // unsure.
    std::optional<ScrollAlignment> found;
    bool foundDetail = false;
    int blank = 0;
    for (int i = 0; i <= 2 * k; ++i) {
        const int t = s + (i % 2 == 0 ? i / 2 : -(i + 1) / 2);
        bool detail = false;
        const std::optional<ScrollAlignment> fit = wheelFit(a, b, t, &detail);
        if (!fit) continue;
        if (found && detail && foundDetail) return std::nullopt;
        blank += !detail;
        if (!found || (detail && !foundDetail)) {
            found = fit;
            foundDetail = detail;
        }
    }
    if (!foundDetail && blank > 1 && (k > 1 || !toldMoveVouched(s))) return std::nullopt;
    // No shift in the range fits every row: one whose rows fit but for the
    // band of a page gap drawn a few rows apart, nearest the expected first.
    for (int i = 0; !found && i <= 2 * k; ++i) found = wheelFitPastGap(a, b, s + (i % 2 == 0 ? i / 2 : -(i + 1) / 2));
    if (!found) return std::nullopt;
    for (int t = 1; t < h; ++t) {
        if (std::abs(t - s) <= k) continue;
        bool detail = false;
        if (wheelFit(a, b, t, &detail) && detail) return std::nullopt;
    }
    return found;
}

std::optional<ScrollAlignment> ScrollStitcher::plainShift(const Frame &a, const Frame &b) const {
    const int s = *expectedShift_, k = shiftSlack_;
    std::optional<ScrollAlignment> sole, expected;
    int fitting = 0;
    for (int t = s - k; t <= s + k; ++t)
        if (const std::optional<ScrollAlignment> fit = wheelFit(a, b, t)) {
            ++fitting;
            sole = fit;
            if (t == s) expected = fit;
        }
    if (fitting == 1) return sole;
    // Rows that fit more than one shift of the range: beyond a click's
    // rounding the move tells none of them, and within it only a move the
    // rows have borne out.
    if (fitting > 1) return k > 1 || !toldMoveVouched(s) ? std::nullopt : expected;
    return wheelFitPastGap(a, b, s);
}

int ScrollStitcher::fitsInToldRange(const Frame &b) const {
    int fitting = 0;
    for (int t = *expectedShift_ - shiftSlack_; t <= *expectedShift_ + shiftSlack_; ++t)
        fitting += wheelFit(previousFrame_, b, t).has_value();
    return fitting;
}

void ScrollStitcher::noteToldMove(const Frame &b, int shift) {
    // Only a join its rows placed tells whether the move was right: one
    // the told move chose among shifts that all fit tells nothing.
    bool detail = false;
    if (!wheelFit(previousFrame_, b, shift, &detail) || !detail) return;
    if (std::abs(shift - *expectedShift_) <= shiftSlack_ && fitsInToldRange(b) > 1) return;
    // A click that goes a fraction of a pixel further or less far than
    // told is off by more the more clicks a step takes: a move that held
    // to the row vouches for every shorter one, a move off the row for none.
    toldHeldUpTo_ = shift == *expectedShift_ ? std::max(toldHeldUpTo_, shift) : 0;
}

std::optional<int> ScrollStitcher::seamAboveFootLine(const Frame &a, const Frame &b, const ScrollAlignment &at) {
    const std::vector<quint64> &ra = a.innerRows.empty() ? a.rows : a.innerRows;
    const std::vector<quint64> &rb = b.innerRows.empty() ? b.rows : b.innerRows;
    const int h = int(ra.size()), s = at.offset;
    // B's first new row, and the row of A it stands under.
    const int end = h - at.footer, first = end - s;
    if (rb.size() != ra.size() || s < 1 || first < 4) return 0;
    const auto fits = [&](int y, int t) {
        return y + t >= 0 && y + t < h && rb[std::size_t(y)] == ra[std::size_t(y + t)];
    };
    // Only over content drawn by whole rows, which most rows of the overlap
    // fit exactly: the samples place blurred or animated frames as ever.
    int exactly = 0;
    for (int y = 0; y < first; ++y) exactly += fits(y, s);
    if (2 * exactly < first) return 0;
    // Between two lines: a row alike a row either way of the shift, with
    // no more sharp turns than the emptiest row of the overlap (the rows
    // inside a line, its marks' and stems', are alike too).
    const QImage &image = b.image;
    const int w = image.width(), band = a.innerRows.empty() ? 0 : edgeBand(w);
    std::vector<int> turns(std::size_t(first), 0);
    int emptiest = 1 << 20;
    for (int y = 0; y < first; ++y) {
        const QRgb *row = rowOf(image, y);
        for (int x = band + 1; x < w - band; ++x)
            turns[std::size_t(y)] += std::abs(qGray(row[x]) - qGray(row[x - 1])) >= 24;
        emptiest = std::min(emptiest, turns[std::size_t(y)]);
    }
    const auto gap = [&](int y) {
        return turns[std::size_t(y)] <= emptiest && fits(y, s) && fits(y, s - 1) && fits(y, s + 1);
    };
    // Up from the seam to the gap above the foot's line: every row fits.
    int y = first - 1;
    bool off = false;
    for (; y >= 1 && !gap(y); --y) off = off || !fits(y, s);
    if (!off) return 0;
    // No gap above it within a few lines, or one that leaves no rows above
    // it to stand on: nothing places the line.
    constexpr int kMostSeam = 64;
    if (y < 1 || first - 1 - y > kMostSeam) return std::nullopt;
    return first - 1 - y;
}

std::optional<ScrollAlignment> ScrollStitcher::wheelMoveOverPlainRows(const Frame &a, const Frame &b) const {
    if (!expectedShift_ || a.rows == b.rows) return std::nullopt;
    const std::optional<ScrollAlignment> fit = wheelShift(a, b);
    if (!fit) return std::nullopt;
    // Rows of more than one kind fit it (the page and its gap): all alike
    // (a blank page, a caret gone from it) they fit any move.
    const std::vector<quint64> &ra = a.innerRows.empty() ? a.rows : a.innerRows;
    const std::vector<quint64> &rb = b.innerRows.empty() ? b.rows : b.innerRows;
    const int h = int(rb.size()), s = fit->offset, top = exactJoined_ ? header_ : 0;
    std::optional<quint64> kind;
    for (int y = top; y < h - fit->footer - s; ++y) {
        if (ra[std::size_t(y + s)] != rb[std::size_t(y)]) continue;
        if (kind && *kind != rb[std::size_t(y)]) return fit;
        kind = rb[std::size_t(y)];
    }
    return std::nullopt;
}

std::optional<ScrollAlignment> ScrollStitcher::linesPlaceNearlyStill(const Frame &a, const Frame &b) const {
    if (!expectedShift_ || *expectedShift_ + shiftSlack_ < 1 ||
        (*expectedShift_ - shiftSlack_ > 0 && refusedSinceJoin_ == 0))
        return std::nullopt;
    const std::vector<quint64> &ra = a.innerRows.empty() ? a.rows : a.innerRows;
    const std::vector<quint64> &rb = b.innerRows.empty() ? b.rows : b.innerRows;
    const int h = int(rb.size()), least = std::max(1, *expectedShift_ - shiftSlack_),
              most = *expectedShift_ + shiftSlack_;
    // Two lines of words at least, and a line more than any other shift.
    constexpr int kLeast = 16, kAhead = 8, kWords = 16;
    if (ra.size() != rb.size() || h < 4 * kLeast) return std::nullopt;
    const QImage &ib = b.image;
    const int w = ib.width(), band = a.innerRows.empty() ? 0 : edgeBand(w);
    std::vector<int> turns(std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const QRgb *row = rowOf(ib, y);
        for (int x = band + 1; x < w - band; ++x) turns[std::size_t(y)] += row[x] != row[x - 1];
    }
    // The plainest row (a margin between borders) sets what a line's glyph rows exceed.
    const int plain = *std::min_element(turns.begin(), turns.end());
    // The bar the last join found at the foot, where it stands as it stood:
    // blank rows alike at the foot of both (a gap between pages) are no bar.
    int foot = 0;
    while (foot < footer_ && a.rows[std::size_t(h - 1 - foot)] == b.rows[std::size_t(h - 1 - foot)]) ++foot;
    if (foot < footer_) foot = 0;
    const int top = exactJoined_ ? std::max(0, header_) : 0;
    int best = 0, bestAt = 0, runnerUp = 0, glyphsAtBest = 0;
    for (int t = 1; t < h - foot - kLeast; ++t) {
        int fit = 0, glyphs = 0;
        for (int y = top; y < h - foot - t; ++y) {
            if (turns[std::size_t(y)] < plain + kWords) continue;
            ++glyphs;
            fit += rb[std::size_t(y)] == ra[std::size_t(y + t)];
        }
        if (fit > best) {
            runnerUp = best;
            best = fit;
            bestAt = t;
            glyphsAtBest = glyphs;
        } else {
            runnerUp = std::max(runnerUp, fit);
        }
    }
    // Most of the overlap's lines: what misfits is drawn apart, not other content.
    if (bestAt < least || bestAt > most || best < kLeast || best < runnerUp + kAhead || 2 * best < glyphsAtBest)
        return std::nullopt;
    return ScrollAlignment{bestAt, foot};
}

ScrollStitcher::DetailFit ScrollStitcher::detailRowsFit(const Frame &a, const Frame &b, const ScrollAlignment &at,
                                                        int header) {
    using Verdict = DetailFit::Verdict;
    const QImage &ia = a.image, &ib = b.image;
    const int w = ib.width(), h = ib.height();
    if (ia.size() != ib.size() || at.offset <= 0 || h < 32) return {};
    const bool inner = !a.innerRows.empty() && !b.innerRows.empty();
    const std::vector<quint64> &ra = inner ? a.innerRows : a.rows;
    const std::vector<quint64> &rb = inner ? b.innerRows : b.rows;
    const int from = inner ? edgeBand(w) : 0, to = inner ? w - edgeBand(w) : w;
    // A row of detail turns colour often along it, more than a page's
    // borders and a margin do.
    constexpr int kTurns = 8;
    const auto detailed = [&](const QImage &image, int y) {
        const QRgb *row = rowOf(image, y);
        int turns = 0;
        for (int x = from + 1; x < to && turns < kTurns; ++x) turns += row[x] != row[x - 1];
        return turns >= kTurns;
    };
    std::vector<char> detailA(static_cast<std::size_t>(h)), detailB(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        detailA[std::size_t(y)] = detailed(ia, y);
        detailB[std::size_t(y)] = detailed(ib, y);
    }
    // Rows alike at the foot of both frames are a bar, whatever the shift.
    int foot = 0;
    while (foot < h / 3 && a.rows[std::size_t(h - 1 - foot)] == b.rows[std::size_t(h - 1 - foot)]) ++foot;
    // A header is rows alike in both frames: rows a search took for one
    // that differ are the overlap's too.
    int top = 0;
    while (top < std::max(0, header) && a.rows[std::size_t(top)] == b.rows[std::size_t(top)]) ++top;
    // Every row of detail either frame holds in the overlap at shift t is
    // the other's there; how many there are.
    const auto fits = [&](int t, int *rows) {
        int count = 0;
        // Down to A's foot: rows a search took for a bar that changed may
        // be lines under a page's edge.
        for (int y = top; y < h - foot - t; ++y) {
            if (!detailB[std::size_t(y)] && !detailA[std::size_t(y + t)]) continue;
            if (ra[std::size_t(y + t)] != rb[std::size_t(y)]) return false;
            ++count;
        }
        *rows = count;
        return true;
    };
    constexpr int kNear = 8, kLeastOverlap = 48;
    int rows = 0;
    if (fits(at.offset, &rows)) {
        if (rows > 0) return {Verdict::fits, at.offset};
        // Plain: long runs of like rows, as margins, a gap and page edges
        // are; rows of short words or bare numbers turn more often, at the
        // frame's edge too.
        constexpr int kPlainTurns = 8;
        int turns = 0;
        for (int y = top + 1; y < h - foot - at.offset && turns <= kPlainTurns; ++y)
            turns += b.rows[std::size_t(y)] != b.rows[std::size_t(y - 1)];
        return {turns <= kPlainTurns ? Verdict::plain : Verdict::untold, at.offset};
    }
    // One row of detail that fits another shift pixel for pixel where the
    // one chosen misfits it tells enough: a page's edges never fit so.
    std::optional<int> sole;
    for (int t = std::max(1, at.offset - kNear); t <= at.offset + kNear && h - foot - t - top >= kLeastOverlap; ++t) {
        if (t == at.offset || !fits(t, &rows) || rows == 0) continue;
        if (sole) return {Verdict::unsure, 0};
        sole = t;
    }
    return sole ? DetailFit{Verdict::elsewhere, *sole} : DetailFit{};
}

ScrollStitcher::DetailFit ScrollStitcher::glyphRowsFit(const Frame &a, const Frame &b, const ScrollAlignment &at,
                                                       int header) const {
    using Verdict = DetailFit::Verdict;
    const bool inner = !a.innerRows.empty() && !b.innerRows.empty();
    const std::vector<quint64> &ra = inner ? a.innerRows : a.rows;
    const std::vector<quint64> &rb = inner ? b.innerRows : b.rows;
    const int h = int(rb.size());
    // Edges drawn a row apart in either frame pull a shift two rows at
    // most; further off, a toolbar's and a status bar's words that stood
    // would pass for lines that tell the view stood.
    constexpr int kNear = 2, kLeastOverlap = 48, kLeastGlyphRows = 4, kWords = 16;
    if (ra.size() != rb.size() || a.image.size() != b.image.size() || h < 2 * kLeastOverlap || at.offset < 0) return {};
    const int w = b.image.width(), from = inner ? edgeBand(w) : 0, to = inner ? w - edgeBand(w) : w;
    // Our panel's place was filled in from the frames before: its rows tell nothing.
    const auto turnsOf = [&](const QImage &image, int y) {
        const QRgb *row = rowOf(image, y);
        const bool under = !covered_.isEmpty() && y >= covered_.top() && y <= covered_.bottom();
        int turns = 0;
        for (int x = from + 1; x < to; ++x)
            turns += row[x] != row[x - 1] && !(under && x >= covered_.left() - 1 && x <= covered_.right() + 1);
        return turns;
    };
    std::vector<int> turnsA(static_cast<std::size_t>(h)), turnsB(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        turnsA[std::size_t(y)] = turnsOf(a.image, y);
        turnsB[std::size_t(y)] = turnsOf(b.image, y);
    }
    // Columns of one colour but for a few turns down both frames (a scroll
    // bar's thumb, a page's sides) follow no line: a thumb moves on its own.
    std::vector<char> flat(static_cast<std::size_t>(w));
    for (int x = from; x < to; ++x) {
        int downA = 0, downB = 0;
        for (int y = 1; y < h; ++y) {
            downA += rowOf(a.image, y)[x] != rowOf(a.image, y - 1)[x];
            downB += rowOf(b.image, y)[x] != rowOf(b.image, y - 1)[x];
        }
        flat[std::size_t(x)] = downA <= flatTurns(h) && downB <= flatTurns(h);
    }
    // B's row y is A's row y + t, but for those columns, and our panel's
    // place where either row lies under it.
    const auto under = [&](int row) {
        return !covered_.isEmpty() && row >= covered_.top() && row <= covered_.bottom();
    };
    const auto same = [&](int y, int t) {
        if (ra[std::size_t(y + t)] == rb[std::size_t(y)]) return true;
        const bool panel = under(y) || under(y + t);
        const QRgb *pa = rowOf(a.image, y + t), *pb = rowOf(b.image, y);
        for (int x = from; x < to; ++x)
            if (pa[x] != pb[x] && !flat[std::size_t(x)] &&
                !(panel && x >= covered_.left() - 1 && x <= covered_.right() + 1))
                return false;
        return true;
    };
    // The plainest row (a margin between a page's sides) sets what a line's
    // glyph rows exceed; the sides and corner marks stay under it.
    const int plain =
        std::min(*std::min_element(turnsA.begin(), turnsA.end()), *std::min_element(turnsB.begin(), turnsB.end()));
    const auto glyphs = [&](const std::vector<int> &turns, int y) { return turns[std::size_t(y)] >= plain + kWords; };
    // Only a bar a join measured before: lines that stood pass for one otherwise.
    int top = 0;
    while (top < std::max(0, header) && a.rows[std::size_t(top)] == b.rows[std::size_t(top)]) ++top;
    // Every glyph row either frame holds in the overlap at shift t, down
    // to both frames' feet (lines that stood pass for a bar otherwise), is
    // the other's; but for two rows at most, each between rows that fit (a
    // thumb's end drawn apart beside a line): a line a row apart misfits
    // in a run of rows.
    // Runs of rows that stood at the top and foot: bars, or lines that
    // stood. Judged at a move they tell nothing; only a still view keeps them.
    int stillTop = 0, stillFoot = 0;
    while (stillTop < h / 3 && a.rows[std::size_t(stillTop)] == b.rows[std::size_t(stillTop)]) ++stillTop;
    while (stillFoot < h / 3 && a.rows[std::size_t(h - 1 - stillFoot)] == b.rows[std::size_t(h - 1 - stillFoot)])
        ++stillFoot;
    bool bars = true;
    const auto inBar = [&](int y, int t) {
        return bars && t != 0 && (y < stillTop || y + t < stillTop || y >= h - stillFoot || y + t >= h - stillFoot);
    };
    // Lines between the runs to judge the move by, or the runs are lines that stood.
    int between = 0;
    {
        for (int y = top; y < h - at.offset; ++y)
            between += !inBar(y, at.offset) && (glyphs(turnsB, y) || glyphs(turnsA, y + at.offset));
        bars = between >= kLeastGlyphRows;
        // None between them: bars fit no shift but none whatever moved, as
        // lines that stood do. Edges drawn a row apart pull a still view's
        // shift by a row; further, the runs are bars over a view bare of
        // lines, which tells its move no closer than its edges drift.
        if (between == 0 && at.offset > 1) {
            int inRuns = 0;
            for (int y = top; y < h; ++y) inRuns += glyphs(turnsB, y);
            // Bare: what lies between them is a page's margins, edges,
            // shadow and gap, not short words or numbers that tell the move.
            if (inRuns >= kLeastGlyphRows &&
                overlapTellsNothing(a.image, b.image, ScrollAlignment{at.offset, std::max(at.footer, stillFoot)},
                                    std::max(top, stillTop)))
                return {Verdict::bare, at.offset};
        }
    }
    const auto fits = [&](int t, int *rows) {
        int count = 0, stray = 0;
        bool lastMissed = false;
        for (int y = top; y < h - t; ++y) {
            if (inBar(y, t) || (!glyphs(turnsB, y) && !glyphs(turnsA, y + t))) continue;
            ++count;
            const bool missed = !same(y, t);
            if (missed && (lastMissed || ++stray > 2)) return false;
            lastMissed = missed;
        }
        *rows = count;
        return true;
    };
    if (int rows = 0; fits(at.offset, &rows)) return {rows == 0 ? Verdict::plain : Verdict::fits, at.offset};
    // Most of them fit it: lines each rounded a row apart on their own,
    // which the searches place.
    int glyphRows = 0, misses = 0;
    for (int y = top; y < h - at.offset; ++y)
        if (!inBar(y, at.offset) && (glyphs(turnsB, y) || glyphs(turnsA, y + at.offset))) {
            ++glyphRows;
            misses += !same(y, at.offset);
        }
    // Not where every glyph row lies in runs that stood and the view stood
    // but for edges a row apart: a bar's rows alike down an icon fit a row off.
    if (2 * misses < glyphRows && !(between == 0 && at.offset <= 1)) return {};
    std::optional<int> sole;
    for (int t = std::max(0, at.offset - kNear); t <= at.offset + kNear && h - t - top >= kLeastOverlap; ++t) {
        if (int rows = 0; t == at.offset || !fits(t, &rows) || rows < kLeastGlyphRows) continue;
        if (sole) return {Verdict::unsure, 0};
        sole = t;
    }
    return sole ? DetailFit{Verdict::elsewhere, *sole} : DetailFit{};
}

int ScrollStitcher::unchangedTopRows(const Frame &a, const Frame &b) {
    if (a.rows.size() != b.rows.size()) return 0;
    const auto count = [](const std::vector<quint64> &ra, const std::vector<quint64> &rb) {
        std::size_t y = 0;
        while (y < ra.size() && y < rb.size() && ra[y] == rb[y]) ++y;
        return int(y);
    };
    // A scroll bar's thumb changes as the content grows: the columns inside it tell.
    return std::max(count(a.rows, b.rows), a.innerRows.size() == b.innerRows.size() && !a.innerRows.empty()
                                               ? count(a.innerRows, b.innerRows)
                                               : 0);
}

bool ScrollStitcher::movedBetween(const Frame &a, const Frame &b, int first) {
    const int h = a.image.height();
    if (b.image.size() != a.image.size() || a.rows.size() != std::size_t(h) || b.rows.size() != std::size_t(h))
        return false;
    int end = h;
    while (end > first && a.rows[std::size_t(end - 1)] == b.rows[std::size_t(end - 1)]) --end;
    if (end - first < 9) return false;
    // The fit reaches the rows alike at the bottom, or a bar there that
    // changed as well (a count). The middle of the width tells, a scroll
    // bar's thumb beside it left out.
    const int w = a.image.width();
    const std::vector<quint64> ma = rowHashes(a.image, w / 8, w - w / 8), mb = rowHashes(b.image, w / 8, w - w / 8);
    for (int s = 1; end - s - first >= 8; ++s) {
        int y = first, turns = 0;
        while (y + s < end && ma[std::size_t(y + s)] == mb[std::size_t(y)]) {
            turns += y > first && mb[std::size_t(y)] != mb[std::size_t(y - 1)];
            ++y;
        }
        if (turns >= 2 && y - first >= 8 && y + s >= end - std::max(h / kBarShare, 48)) return true;
    }
    return false;
}

bool ScrollStitcher::changedBelow(const Frame &a, const Frame &b) const {
    const int h = a.image.height();
    const int first = unchangedTopRows(a, b);
    if (first >= h || first - header_ < std::max(48, h / 4)) return false;
    // Blank rows (a page's margin, the gap between pages) stand as still
    // whatever moved: only rows of detail that stood still tell it did not scroll.
    // A scroll bar's thumb beside them is no such detail.
    const std::vector<quint64> &rows = a.innerRows.size() == a.rows.size() ? a.innerRows : a.rows;
    int turns = 0;
    for (int y = std::max(1, header_ + 1); y < first && turns < 2; ++y)
        turns += rows[std::size_t(y)] != rows[std::size_t(y - 1)];
    if (turns < 2) return false;
    // Down to their foot: a toolbar over a blank margin, alike in both,
    // is no still content, whatever moved under the margin.
    turns = 0;
    for (int y = std::max(header_ + 1, first - (first - header_) / 3); y < first && turns < 2; ++y)
        turns += rows[std::size_t(y)] != rows[std::size_t(y - 1)];
    if (turns < 2) return false;
    // Rows that changed which are A's own a few rows lower moved up: a page
    // under a toolbar and a blank margin, alike in both, scrolled. Rows a
    // list loaded are not in A.
    return !movedBetween(a, b, first);
}

bool ScrollStitcher::stillRowsScrolledIn(const Frame &b, int first) const {
    if (exactJoined_) return true;
    if (recent_.size() < 2) return false;
    const std::size_t h = b.rows.size();
    const int top = recent_.back().second;
    for (std::size_t k = 0; k + 1 < recent_.size(); ++k) {
        const auto &[known, at] = recent_[k];
        const int d = top - at;
        if (d <= 0 || known.rows.size() != h) continue;
        // A scroll bar's thumb moved beside them: the columns inside it tell.
        const bool inner = known.innerRows.size() == h && b.innerRows.size() == h;
        const std::vector<quint64> &ra = inner ? known.innerRows : known.rows, &rb = inner ? b.innerRows : b.rows;
        int turns = 0;
        for (int y = 1; y < first && std::size_t(y + d) < h && turns < 2; ++y)
            turns += ra[std::size_t(y + d)] == rb[std::size_t(y)] && ra[std::size_t(y)] != rb[std::size_t(y)] &&
                     rb[std::size_t(y)] != rb[std::size_t(y - 1)];
        if (turns >= 2) return true;
    }
    return false;
}

std::optional<ScrollAlignment> ScrollStitcher::exactShiftIn(const Frame &fa, const Frame &fb, bool inner, bool bar,
                                                            int *header) {
    const QImage &ia = fa.image, &ib = fb.image;
    if (ia.size() != ib.size() || ia.isNull()) return std::nullopt;
    const int h = ia.height();
    const int band = inner ? edgeBand(ia.width()) : 0;
    if (ia.width() - 2 * band < 16) return std::nullopt;
    struct Rows {
        const std::vector<quint64> &rows;
    };
    const Rows a{inner ? fa.innerRows : fa.rows}, b{inner ? fb.innerRows : fb.rows};
    if (a.rows.size() != std::size_t(h) || b.rows.size() != std::size_t(h)) return std::nullopt;
    const int w = ia.width() - 2 * band;
    // Fixed bars: the rows alike in both frames at the top and at the bottom
    // (a bar, or a blank border the sampled search does not count as one).
    int top = 0, bottom = 0;
    const int window = h >= 576 ? h / 12 : 48;
    const int barRows = barRowsAtMost(h, window);
    while (top < barRows && a.rows[std::size_t(top)] == b.rows[std::size_t(top)]) ++top;
    while (bottom < std::max(1, barRows) && a.rows[std::size_t(h - 1 - bottom)] == b.rows[std::size_t(h - 1 - bottom)])
        ++bottom;
    // Rows alike past those a bar may take, down to an overlap's worth above
    // the bottom rows: a header taller than that (a process monitor's meters
    // over a short region), or content that came back where it was.
    int tall = top;
    if (top == barRows)
        while (tall < h - bottom - window && a.rows[std::size_t(tall)] == b.rows[std::size_t(tall)]) ++tall;
    top = barWithDetail(ib, top, false, band, band + w);
    bottom = barWithDetail(ib, bottom, true, band, band + w);
    // The rows from the top that fit shift s; the rest of A below them, down
    // to the bottom rows, is what does not.
    const auto fitting = [&](int s) {
        int y = top;
        while (y + s < h - bottom && a.rows[std::size_t(y + s)] == b.rows[std::size_t(y)]) ++y;
        return y;
    };
    std::optional<int> found;
    int end = 0;
    // The few rows under a fixed bar may be drawn as its edge (a border,
    // a shade under it) in one frame and as content in the other.
    const int fixedTop = top;
    for (; !found && top <= fixedTop + 3 && top < barRows; ++top) {
        for (int s = 1; h - bottom - s - top >= window; ++s) {
            const int fit = fitting(s);
            if (fit + s < h - bottom) continue;
            // Content that repeats row for row fits more than one shift: none is taken.
            if (found) return std::nullopt;
            found = s;
            end = fit;
        }
        if (found) break;
    }
    if (!found) top = fixedTop;
    // The taller header, at the one shift that every row under it fits while
    // its own rows stand.
    if (!found && tall > fixedTop && barWithDetail(ib, tall, false, band, band + w) == tall) {
        for (int s = 1; h - bottom - s - tall >= window; ++s) {
            if (!standsAt(ib, a.rows, b.rows, fixedTop, tall, s)) continue;
            int fit = tall;
            while (fit + s < h - bottom && a.rows[std::size_t(fit + s)] == b.rows[std::size_t(fit)]) ++fit;
            if (fit + s < h - bottom) continue;
            if (found) return std::nullopt;
            found = s;
            end = fit;
        }
        if (found) top = tall;
    }
    // Rows at the bottom that changed as the content scrolled (a pager's
    // prompt, a list's "Loading" row giving way to the rows it loaded):
    // every row above them fits one shift, their own rows none. The shift
    // must be the only one that fits so many rows, or the frame is not used.
    if (!found && !bar) return std::nullopt;
    if (!found) {
        // The rows that fit must turn now and then where the content moves:
        // one row again and again (a page's blank margin, the grey between
        // pages) fits any shift inside such rows, beside a sidebar whose
        // icons come back every few rows, and the rows below it are no bar.
        std::vector<char> still;
        const auto pinned = [&](int from, int to) {
            if (still.empty()) still = fixedColumns(ia, ib);
            int turns = 0;
            for (int y = from + 1; y < to && turns < 2; ++y) {
                if (b.rows[std::size_t(y)] == b.rows[std::size_t(y - 1)]) continue;
                const QRgb *row = rowOf(ib, y), *above = rowOf(ib, y - 1);
                for (int x = band; x < band + w; ++x)
                    if (!still[std::size_t(x)] && row[x] != above[x]) {
                        ++turns;
                        break;
                    }
            }
            return turns >= 2;
        };
        for (int s = 1; h - bottom - s - top >= window; ++s) {
            const int fit = fitting(s);
            const int bar = h - bottom - (fit + s);
            if (bar <= 0 || fit - top < window || !pinned(top, fit)) continue;
            // Rows under those that fit, A's a row or two off, are no bar.
            if (rowsBelowFollowNearby(ib, h - bottom, s, fit, [&](int y, int t) {
                    return a.rows[std::size_t(y + t)] == b.rows[std::size_t(y)];
                }))
                continue;
            if (found) return std::nullopt;
            found = s;
            end = fit;
        }
        if (!found) return std::nullopt;
    }
    // Pixel for pixel, and with detail enough to go by where the content
    // moved: a sidebar's icons, the same in both frames, fit any shift by
    // their period over a blank page.
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    for (int y = top; y < end; ++y)
        if (std::memcmp(rowOf(ia, y + *found) + band, rowOf(ib, y) + band, bytes) != 0) return std::nullopt;
    StillColumns isFixed(ia, ib);
    int edges = 0;
    for (int y = top; y < end && edges < 200; ++y) {
        const QRgb *rb = rowOf(ib, y) + band;
        for (int x = 0; x + 1 < w && edges < 200; ++x)
            edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 9 && !isFixed(x + band);
    }
    if (edges < 200) return std::nullopt;
    if (header) *header = top;
    // The changed bar counts with the fixed bottom rows: it comes off the
    // image's end and the new frame's bar goes on.
    return ScrollAlignment{*found, h - *found - end};
}

std::optional<ScrollAlignment> ScrollStitcher::shiftPastRecolouredBand(const Frame &fa, const Frame &fb, int *header) {
    const QImage &ia = fa.image, &ib = fb.image;
    if (ia.size() != ib.size() || ia.isNull()) return std::nullopt;
    const int w = ia.width(), h = ia.height();
    const std::vector<quint64> &a = fa.rows, &b = fb.rows;
    if (a.size() != std::size_t(h) || b.size() != std::size_t(h)) return std::nullopt;
    const int window = h >= 576 ? h / 12 : 48;
    const int barRows = barRowsAtMost(h, window);
    int top = 0, bottom = 0;
    while (top < barRows && a[std::size_t(top)] == b[std::size_t(top)]) ++top;
    while (bottom < std::max(1, barRows) && a[std::size_t(h - 1 - bottom)] == b[std::size_t(h - 1 - bottom)]) ++bottom;
    // A header taller than a bar may be, where it stands at the shift tried.
    int tall = top;
    if (top == barRows)
        while (tall < h - bottom - window && a[std::size_t(tall)] == b[std::size_t(tall)]) ++tall;
    top = barWithDetail(ib, top, false, 0, w);
    bottom = barWithDetail(ib, bottom, true, 0, w);
    if (barWithDetail(ib, tall, false, 0, w) != tall) tall = top;
    const int barTop = top;
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    // B's rows y of the band are A's rows y + s drawn in other colours: the
    // background changed, and each colour of A's shows as one colour of B's
    // but in a few glyphs (a terminal draws its dim digits in another face),
    // with detail left. Columns that stand still in both frames (a
    // terminal's scroll bar) take no part.
    std::vector<char> still;
    const auto recoloured = [&](int from, int to, int s) {
        if (still.empty()) still = fixedColumns(ia, ib);
        std::map<QRgb, std::map<QRgb, int>> seen;
        int pixels = 0, changed = 0, edges = 0;
        for (int y = from; y < to; ++y) {
            const QRgb *ra = rowOf(ia, y + s), *rb = rowOf(ib, y);
            for (int x = 0; x < w; ++x) {
                if (still[std::size_t(x)]) continue;
                ++seen[ra[x]][rb[x]];
                ++pixels;
                changed += ra[x] != rb[x];
                edges += x > 0 && std::abs(qGray(rb[x]) - qGray(rb[x - 1])) >= 9;
            }
        }
        if (pixels == 0 || changed * 2 < pixels || edges < w / 4) return false;
        // Pixels off the colour most of their colour's pixels became; a
        // glyph's blended edge may round a step either way.
        int off = 0;
        for (const auto &[colour, into] : seen) {
            const auto most = std::max_element(into.begin(), into.end(),
                                               [](const auto &l, const auto &r) { return l.second < r.second; });
            for (const auto &[c, n] : into)
                if (std::abs(qRed(c) - qRed(most->first)) > 8 || std::abs(qGreen(c) - qGreen(most->first)) > 8 ||
                    std::abs(qBlue(c) - qBlue(most->first)) > 8)
                    off += n;
        }
        return off * 20 <= pixels;
    };
    std::optional<ScrollAlignment> found;
    int foundTop = 0;
    for (int s = 1; h - bottom - s - barTop >= window; ++s) {
        const int top =
            tall > barTop && h - bottom - s - tall >= window && standsAt(ib, a, b, barTop, tall, s) ? tall : barTop;
        const int end = h - bottom - s; // B's rows from `top` to here are the overlap
        int from = -1, to = -1;
        bool fits = true;
        for (int y = top; y < end && fits; ++y) {
            if (a[std::size_t(y + s)] == b[std::size_t(y)] && std::memcmp(rowOf(ia, y + s), rowOf(ib, y), bytes) == 0)
                continue;
            if (from < 0) {
                from = y;
            } else if (to >= 0) {
                fits = false; // a second band
            }
            if (fits && (y + 1 == end || (a[std::size_t(y + 1 + s)] == b[std::size_t(y + 1)] &&
                                          std::memcmp(rowOf(ia, y + 1 + s), rowOf(ib, y + 1), bytes) == 0)))
                to = y + 1;
        }
        // A band of a line or so, the rest of the overlap enough to join by.
        if (!fits || from < 0 || to - from > std::min(48, (end - top) / 3) || end - top - (to - from) < window)
            continue;
        if (!recoloured(from, to, s)) continue;
        // Detail to go by in the rows that fit pixel for pixel.
        int edges = 0;
        for (int y = top; y < end && edges < 200; ++y) {
            if (y >= from && y < to) continue;
            const QRgb *rb = rowOf(ib, y);
            for (int x = 0; x + 1 < w && edges < 200; ++x) edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 9;
        }
        if (edges < 200) continue;
        if (found) return std::nullopt;
        found = ScrollAlignment{s, bottom};
        foundTop = top;
    }
    if (found && header) *header = foundTop;
    return found;
}

namespace {

// The rows from `top` to `end` of B whose hashes differ from A's rows `s`
// lower, where they make one band [from, to): from is -1 where every row
// fits. Nothing where they make two bands.
struct RowBand {
    int from = -1, to = -1;
};
std::optional<RowBand> oneBandUnlike(const std::vector<quint64> &a, const std::vector<quint64> &b, int s, int top,
                                     int end) {
    RowBand band;
    for (int y = top; y < end; ++y) {
        if (a[std::size_t(y + s)] == b[std::size_t(y)]) {
            if (band.from >= 0 && band.to < 0) band.to = y;
        } else if (band.from < 0) {
            band.from = y;
        } else if (band.to >= 0) {
            return std::nullopt;
        }
    }
    if (band.from >= 0 && band.to < 0) band.to = end;
    return band;
}

// Rows alike but for a number (a process list's, each a PID on from the
// last) differ between the frames in a few glyph columns only: nearly every
// column then looks fixed, and a selection bar standing on the list's first
// line leaves no pixels beside those columns to tell its colours by. Whole
// rows tell the shift instead: B's rows below the fixed top are A's rows s
// lower byte for byte but in one band a line or so tall, the same pixels in
// other colours across the whole width, and no other shift fits so. Where
// rows repeat (icons alike but for their names) other rows differ too, or
// two shifts fit, and nothing is joined. `header`: the rows fixed at the top.
std::optional<ScrollAlignment> shiftBesideAStandingBar(const QImage &ia, const QImage &ib,
                                                       const std::vector<quint64> &a, const std::vector<quint64> &b,
                                                       int knownHeader, int *header) {
    if (ia.size() != ib.size() || ia.isNull()) return std::nullopt;
    const int w = ia.width(), h = ia.height();
    if (a.size() != std::size_t(h) || b.size() != std::size_t(h)) return std::nullopt;
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    const auto same = [&](int ya, int yb) {
        return a[std::size_t(ya)] == b[std::size_t(yb)] && std::memcmp(rowOf(ia, ya), rowOf(ib, yb), bytes) == 0;
    };
    const int window = h >= 576 ? h / 12 : 48;
    int top = 0;
    while (top < h && same(top, top)) ++top;
    // B's edges above each row, so that a shift's detail costs nothing to
    // count: blank pages fit many shifts by their hashes.
    std::vector<int> edgesAbove(std::size_t(h) + 1, 0);
    for (int y = 0; y < h; ++y) {
        const QRgb *rb = rowOf(ib, y);
        int edges = 0;
        for (int x = 0; x + 1 < w; ++x) edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 9;
        edgesAbove[std::size_t(y) + 1] = edgesAbove[std::size_t(y)] + edges;
    }
    // Each colour of A's band one colour of B's, but for a glyph's blended
    // edge here and there; most pixels changed (the bar's background).
    const auto recoloured = [&](int from, int to, int s) {
        std::map<QRgb, std::map<QRgb, int>> seen;
        int changed = 0, edges = 0;
        for (int y = from; y < to; ++y) {
            const QRgb *ra = rowOf(ia, y + s), *rb = rowOf(ib, y);
            for (int x = 0; x < w; ++x) {
                ++seen[ra[x]][rb[x]];
                changed += ra[x] != rb[x];
                edges += x > 0 && std::abs(qGray(rb[x]) - qGray(rb[x - 1])) >= 9;
            }
        }
        const int pixels = (to - from) * w;
        if (changed * 2 < pixels || edges < w / 4) return false;
        int off = 0;
        for (const auto &[colour, into] : seen) {
            int most = 0;
            for (const auto &[c, n] : into) most = std::max(most, n);
            for (const auto &[c, n] : into) off += n;
            off -= most;
        }
        return off * 20 <= pixels;
    };
    // The one shift that fits below `top` rows alike in place.
    const auto search = [&](int top, bool bandless) -> std::optional<ScrollAlignment> {
        int bottom = 0;
        while (bottom < h / 3 && h - 1 - bottom > top && same(h - 1 - bottom, h - 1 - bottom)) ++bottom;
        std::optional<ScrollAlignment> found;
        for (int s = 1; h - bottom - s - top >= window; ++s) {
            const int end = h - bottom - s;
            const std::optional<RowBand> band = oneBandUnlike(a, b, s, top, end);
            if (!band || (band->from < 0 && !bandless)) continue;
            const int from = band->from < 0 ? top : band->from, to = band->from < 0 ? top : band->to;
            if (to - from > std::min(48, (end - top) / 3) || end - top - (to - from) < window) continue;
            // Detail to go by in the rows that fit, and they fit byte for byte.
            const int edges = edgesAbove[std::size_t(end)] - edgesAbove[std::size_t(top)] -
                              (edgesAbove[std::size_t(to)] - edgesAbove[std::size_t(from)]);
            if (edges < 200 || (to > from && !recoloured(from, to, s))) continue;
            bool exact = true;
            for (int y = top; y < end && exact; ++y) exact = (y >= from && y < to) || same(y + s, y);
            if (!exact) continue;
            if (found) return std::nullopt;
            found = ScrollAlignment{s, bottom};
        }
        return found;
    };
    std::optional<ScrollAlignment> found = search(top, false);
    // Meters drawn anew within the fixed top an exact join measured: the
    // rows alike in place under them, down to the list, are the top, and
    // the rows below it may fit with no bar among them.
    if (!found && knownHeader > top && knownHeader < h / 2) {
        int y = knownHeader;
        while (y > top && same(y - 1, y - 1)) --y;
        while (y < h && same(y, y)) ++y;
        if (y > top && (found = search(y, true))) top = y;
    }
    if (found && header) *header = top;
    return found;
}

// A list laid out anew under the view (a process monitor's refresh: the rows
// of ended processes gone, above the view and among its rows, and numbers
// changed) fits no shift whole, yet the rows A ends with, above the bar at
// its foot, may still be B's rows, higher up: the view goes on from there.
// B's rows below them are the ones after A's last, whatever changed above.
// Only where those rows fit byte for byte at one shift, neither they nor
// that shift fit A itself elsewhere (content that repeats), and rows above
// them in the overlap do not fit at that shift (a plain scroll fits whole,
// and is for the searches to place or to refuse). `knownHeader`: the fixed
// top exact joins measured (meters drawn anew are no list rows), or 0.
// `top`: the fixed top taken.
std::optional<ScrollAlignment> footFoundHigher(const QImage &ia, const QImage &ib, const std::vector<quint64> &a,
                                               const std::vector<quint64> &b, int knownHeader, int *top) {
    if (ia.size() != ib.size() || ia.isNull()) return std::nullopt;
    const int w = ia.width(), h = ia.height();
    if (a.size() != std::size_t(h) || b.size() != std::size_t(h)) return std::nullopt;
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    const auto fits = [&](const QImage &ic, const std::vector<quint64> &c, int yc, int ya) {
        return c[std::size_t(yc)] == a[std::size_t(ya)] && std::memcmp(rowOf(ic, yc), rowOf(ia, ya), bytes) == 0;
    };
    int foot = 0;
    while (foot < h / 3 && fits(ib, b, h - 1 - foot, h - 1 - foot)) ++foot;
    int fixed = 0;
    while (fixed < h / 2 && fits(ib, b, fixed, fixed)) ++fixed;
    fixed = std::clamp(knownHeader, fixed, h);
    const int end = h - foot, run = h >= 576 ? h / 12 : 48;
    if (end - fixed < 3 * run) return std::nullopt;
    // The rows A ends with: detail, and not one row over and over.
    int edges = 0;
    bool varied = false;
    for (int y = end - run; y < end; ++y) {
        const QRgb *row = rowOf(ia, y);
        for (int x = 0; x + 1 < w; ++x) edges += std::abs(qGray(row[x]) - qGray(row[x + 1])) >= 9;
        varied = varied || a[std::size_t(y)] != a[std::size_t(end - run)];
    }
    if (edges < 200 || !varied) return std::nullopt;
    const auto runFits = [&](const QImage &ic, const std::vector<quint64> &c, int s) {
        for (int y = end - run; y < end; ++y)
            if (!fits(ic, c, y - s, y)) return false;
        return true;
    };
    for (int s = 1; s <= end - run; ++s)
        if (runFits(ia, a, s)) return std::nullopt;
    std::optional<int> found;
    for (int s = 1; end - run - s >= fixed; ++s) {
        if (!runFits(ib, b, s)) continue;
        if (found) return std::nullopt;
        found = s;
    }
    if (!found) return std::nullopt;
    // Laid out anew above them: rows of detail in the overlap that do not fit.
    int unlike = 0;
    for (int y = fixed + *found; y < end - run; ++y)
        unlike += !fits(ib, b, y - *found, y) && a[std::size_t(y)] != a[std::size_t(end - 1)];
    if (unlike < run / 4) return std::nullopt;
    if (top) *top = fixed;
    return ScrollAlignment{*found, foot};
}

// Only rows of the fixed top (`header` rows, as exact joins measured them)
// differ: a monitor's meters drawn anew, nothing under them moved.
bool onlyTheFixedTopChanged(const QImage &ia, const QImage &ib, const std::vector<quint64> &a,
                            const std::vector<quint64> &b, int header) {
    const int w = ia.width(), h = ia.height();
    if (ia.size() != ib.size() || header <= 0 || header >= h / 2 || a.size() != std::size_t(h) ||
        b.size() != std::size_t(h))
        return false;
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    bool changed = false;
    for (int y = 0; y < h; ++y) {
        const bool same = a[std::size_t(y)] == b[std::size_t(y)] && std::memcmp(rowOf(ia, y), rowOf(ib, y), bytes) == 0;
        if (same) continue;
        if (y >= header) return false;
        changed = true;
    }
    return changed;
}

// A block cursor that stays on the view's top line (a terminal editor
// scrolled by the wheel) stands on another line in each frame: where the
// view shares only a line or two of detail with the last one, over filler
// that repeats line for line (an editor's end), that cell keeps every exact
// join from fitting, and the filler fits a line off under a top taken for a
// bar. B's rows are A's rows s lower byte for byte but in one cell on the
// top line: as tall as its line's glyphs at least, narrow, nearly every
// pixel changed and each of A's colours one of B's there (drawn inverted). A number that differs
// is no such cell: part of its pixels stay, and the line's tallest glyphs
// reach past it. One shift only may fit so. `header`: the rows alike at the top.
std::optional<ScrollAlignment> shiftPastACursorCell(const QImage &ia, const QImage &ib, const std::vector<quint64> &a,
                                                    const std::vector<quint64> &b, int *header) {
    if (ia.size() != ib.size() || ia.isNull()) return std::nullopt;
    const int w = ia.width(), h = ia.height();
    if (w < 64 || a.size() != std::size_t(h) || b.size() != std::size_t(h)) return std::nullopt;
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    const auto same = [&](int ya, int yb) {
        return a[std::size_t(ya)] == b[std::size_t(yb)] && std::memcmp(rowOf(ia, ya), rowOf(ib, yb), bytes) == 0;
    };
    const int window = h >= 576 ? h / 12 : 48;
    const int barRows = barRowsAtMost(h, window);
    int top = 0, bottom = 0;
    while (top < barRows && same(top, top)) ++top;
    while (bottom < barRows && h - 1 - bottom > top && same(h - 1 - bottom, h - 1 - bottom)) ++bottom;
    // The cell at shift s: the box of B's pixels unlike A's s rows lower,
    // null where whole rows differ past one cell's.
    const auto cellAt = [&](int s, int from, int to) {
        QRect box;
        for (int y = from; y < to; ++y) {
            const QRgb *ra = rowOf(ia, y + s), *rb = rowOf(ib, y);
            int left = w, right = -1;
            for (int x = 0; x < w; ++x)
                if (ra[x] != rb[x]) {
                    left = std::min(left, x);
                    right = x;
                }
            box = box.united(QRect(left, y, right - left + 1, 1));
            if (box.width() > std::min(40, w / 12) || box.height() > 48) return QRect();
        }
        return box;
    };
    const auto inverted = [&](const QRect &box, int s) {
        std::map<QRgb, std::map<QRgb, int>> seen;
        int changed = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const QRgb *ra = rowOf(ia, y + s), *rb = rowOf(ib, y);
            for (int x = box.left(); x <= box.right(); ++x) {
                ++seen[ra[x]][rb[x]];
                changed += ra[x] != rb[x];
            }
        }
        const int pixels = box.width() * box.height();
        if (changed * 10 < pixels * 9) return false;
        int off = 0;
        for (const auto &[colour, into] : seen) {
            int most = 0;
            for (const auto &[c, n] : into) most = std::max(most, n);
            for (const auto &[c, n] : into) off += n;
            off -= most;
        }
        if (off * 20 > pixels) return false;
        // The glyphs of its line beside it reach no higher nor lower than
        // the cell: rows of ink joined to the cell's, outside its columns.
        const int beside = box.left() > 0 ? 0 : box.right() + 1;
        const auto ink = [&](int y) {
            const QRgb *rb = rowOf(ib, y);
            for (int x = 0; x < w; ++x)
                if ((x < box.left() || x > box.right()) && rb[x] != rb[beside]) return true;
            return false;
        };
        // The cell's rows above and below its glyph, one fill unlike the
        // line's ground, may stand alike in place (rows of the fixed top).
        const auto filled = [&](int y) {
            const QRgb *rb = rowOf(ib, y);
            if (rb[box.left()] == rb[beside]) return false;
            for (int x = box.left() + 1; x <= box.right(); ++x)
                if (rb[x] != rb[box.left()]) return false;
            return true;
        };
        int up = box.top(), down = box.bottom();
        while (up > 0 && filled(up - 1)) --up;
        while (down + 1 < h && filled(down + 1)) ++down;
        return (up == 0 || !ink(up - 1)) && (down + 1 >= h || !ink(down + 1));
    };
    StillColumns isFixed(ia, ib);
    std::optional<ScrollAlignment> found;
    for (int s = 1; h - bottom - s - top >= window; ++s) {
        const int end = h - bottom - s;
        // By the rows' hashes first: the differing rows one band at most.
        const std::optional<RowBand> band = oneBandUnlike(a, b, s, top, end);
        if (!band) continue;
        // Another shift that every row fits: the rows repeat, no cell tells.
        if (band->from < 0) {
            bool exact = true;
            for (int y = top; y < end && exact; ++y) exact = same(y + s, y);
            if (exact) return std::nullopt;
            continue;
        }
        const int from = band->from, to = band->to;
        // On the view's top line, a few rows under the fixed top at most.
        if (from > top + 3 || to - from > 48) continue;
        const QRect box = cellAt(s, from, to);
        if (box.isNull() || box.height() < 8 || !inverted(box, s)) continue;
        bool exact = true;
        for (int y = top; y < end && exact; ++y) exact = (y >= from && y < to) || same(y + s, y);
        if (!exact) continue;
        // Detail to go by beside the cell, in columns not the same in both
        // frames (a sidebar's icons fit any shift by their period).
        int edges = 0;
        for (int y = top; y < end && edges < 200; ++y) {
            const QRgb *rb = rowOf(ib, y);
            for (int x = 0; x + 1 < w && edges < 200; ++x)
                edges += !box.contains(x, y) && std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 9 && !isFixed(x);
        }
        if (edges < 200) continue;
        if (found) return std::nullopt;
        found = ScrollAlignment{s, bottom};
    }
    if (found && header) *header = top;
    return found;
}

} // namespace

namespace {

// Boxes drawn with a frame of one colour round a fill of another (a tip, a
// tooltip): small, and their frame's lines go no further than their corners,
// unlike a table's cells.
std::vector<QRect> framedBoxes(const QImage &image) {
    std::vector<QRect> boxes;
    const int w = image.width(), h = image.height();
    const int widest = w / 4, tallest = std::min(96, h / 8);
    for (int y = 1; y + 8 < h; ++y) {
        const QRgb *row = rowOf(image, y);
        for (int x0 = 1; x0 + 12 < w;) {
            const QRgb edge = row[x0];
            int x1 = x0;
            while (x1 + 1 < w && row[x1 + 1] == edge) ++x1;
            const int next = x1 + 1;
            if (x1 - x0 + 1 < 12 || x1 - x0 + 1 > widest || x1 + 1 >= w || row[x0 - 1] == edge) {
                x0 = next;
                continue;
            }
            // Down both sides to a bottom line as long as the top one.
            int y1 = y + 1;
            while (y1 < h && y1 - y <= tallest && rowOf(image, y1)[x0] == edge && rowOf(image, y1)[x1] == edge) {
                const QRgb *bottom = rowOf(image, y1);
                bool line = true;
                for (int x = x0; x <= x1 && line; ++x) line = bottom[x] == edge;
                if (line) break;
                ++y1;
            }
            if (y1 >= h - 1 || y1 - y < 8 || y1 - y > tallest) {
                x0 = next;
                continue;
            }
            // A table's lines go on past each corner; a glyph beside a box
            // touches one now and then.
            const QRgb *above = rowOf(image, y - 1), *below = rowOf(image, y1 + 1), *foot = rowOf(image, y1);
            if ((above[x0] == edge) + (above[x1] == edge) + (below[x0] == edge) + (below[x1] == edge) +
                    (foot[x0 - 1] == edge) + (foot[x1 + 1] == edge) >=
                3) {
                x0 = next;
                continue;
            }
            // Inside the frame, a ring of the fill's colour all round.
            const QRgb fill = rowOf(image, y + 1)[x0 + 1];
            bool ring = fill != edge;
            for (int x = x0 + 1; x < x1 && ring; ++x)
                ring = rowOf(image, y + 1)[x] == fill && rowOf(image, y1 - 1)[x] == fill;
            for (int k = y + 1; k < y1 && ring; ++k)
                ring = rowOf(image, k)[x0 + 1] == fill && rowOf(image, k)[x1 - 1] == fill;
            if (ring) boxes.emplace_back(QPoint(x0, y), QPoint(x1, y1));
            x0 = next;
        }
    }
    return boxes;
}

} // namespace

QRect ScrollStitcher::stillBox(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.isNull()) return {};
    const std::vector<QRect> inA = framedBoxes(a), inB = framedBoxes(b);
    // At most one such box in each: more are a drawing's own frames.
    if (inA.size() > 1 || inB.size() > 1 || (inA.empty() && inB.empty())) return {};
    QRect box;
    if (inA.empty() || inB.empty()) {
        // The tip showed up with the first step, or went.
        box = inA.empty() ? inB.front() : inA.front();
    } else {
        const QRect ba = inA.front(), bb = inB.front();
        // Its frame where it was, one side where it was (its width follows
        // its words), the same colours, its inside changed.
        if (ba.top() != bb.top() || ba.bottom() != bb.bottom() || (ba.left() != bb.left() && ba.right() != bb.right()))
            return {};
        if (rowOf(a, ba.top())[ba.left()] != rowOf(b, bb.top())[bb.left()] ||
            rowOf(a, ba.top() + 1)[ba.left() + 1] != rowOf(b, bb.top() + 1)[bb.left() + 1])
            return {};
        box = ba.united(bb);
    }
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (rowOf(a, y)[x] != rowOf(b, y)[x]) return box;
    return {};
}

ScrollStitcher::ColumnJoin ScrollStitcher::joinPastBox(const Frame &fa, const Frame &fb, const QRect &box,
                                                       bool endShown, QImage *filledA, QImage *filledB,
                                                       const QRect &covered) {
    const auto frameOf = [](QImage image) {
        Frame frame{std::move(image), {}};
        const int w = frame.image.width();
        frame.rows = rowHashes(frame.image);
        if (w - 2 * edgeBand(w) >= 16) frame.innerRows = rowHashes(frame.image, edgeBand(w), w - edgeBand(w));
        return frame;
    };
    const int h = fa.image.height();
    const int window = h >= 576 ? h / 12 : 48;
    // The move the rest fits, with the box's columns one colour in both.
    std::vector<int> shifts;
    {
        QImage a = fa.image.copy(), b = fb.image.copy();
        const QRect columns(box.left(), 0, box.width(), h);
        QPainter(&a).fillRect(columns, QColor(0, 0, 0));
        QPainter(&b).fillRect(columns, QColor(0, 0, 0));
        const ColumnJoin beside = joinByColumns(frameOf(a), frameOf(b), endShown, false, std::nullopt, false, covered);
        if (beside.verdict == ColumnJoin::Verdict::joined) shifts = {beside.alignment.offset};
    }
    // Where that tells none (the box over the only words that differ, a
    // line's number), the moves its columns' rows above and below it allow,
    // but for the rows alike at their top and foot (a fixed bar).
    if (shifts.empty()) {
        const std::vector<quint64> ca = rowHashes(fa.image, box.left(), box.right() + 1),
                                   cb = rowHashes(fb.image, box.left(), box.right() + 1);
        int top = 0, bottom = 0;
        while (top < box.top() && ca[std::size_t(top)] == cb[std::size_t(top)]) ++top;
        while (h - 1 - bottom > box.bottom() && ca[std::size_t(h - 1 - bottom)] == cb[std::size_t(h - 1 - bottom)])
            ++bottom;
        // Our panel's rows over the box's columns tell nothing either.
        const bool panelOver = !covered.isEmpty() && covered.left() <= box.right() && covered.right() >= box.left();
        const auto inBox = [&](int y) {
            return (y >= box.top() && y <= box.bottom()) || (panelOver && y >= covered.top() && y <= covered.bottom());
        };
        for (int s = 1; h - s - top - bottom >= window; ++s) {
            bool fits = true;
            for (int y = top; y + s < h - bottom && fits; ++y)
                fits = inBox(y) || inBox(y + s) || ca[std::size_t(y + s)] == cb[std::size_t(y)];
            if (fits) shifts.push_back(s);
            if (shifts.size() > 8) return {};
        }
    }
    // At a move, each frame's box holds what the other shows there: every
    // other row must fit it as joinByColumns asks, and only one move may.
    ColumnJoin out;
    for (const int s : shifts) {
        QImage a = fa.image.copy(), b = fb.image.copy();
        for (int y = box.top(); y <= box.bottom(); ++y) {
            if (y - s >= 0)
                std::copy_n(rowOf(fb.image, y - s) + box.left(), box.width(),
                            reinterpret_cast<QRgb *>(a.scanLine(y)) + box.left());
            if (y + s < h)
                std::copy_n(rowOf(fa.image, y + s) + box.left(), box.width(),
                            reinterpret_cast<QRgb *>(b.scanLine(y)) + box.left());
        }
        // A move shorter than the box: rows under both boxes, shown by
        // neither frame (the tip that goes later shows them).
        for (int y = box.top(); y + s <= box.bottom(); ++y) {
            std::fill_n(reinterpret_cast<QRgb *>(a.scanLine(y + s)) + box.left(), box.width(), QRgb(0xff000000));
            std::fill_n(reinterpret_cast<QRgb *>(b.scanLine(y)) + box.left(), box.width(), QRgb(0xff000000));
        }
        const ColumnJoin join = joinByColumns(frameOf(a), frameOf(b), endShown, false, std::nullopt, false, covered);
        if (join.verdict != ColumnJoin::Verdict::joined || join.alignment.offset != s || join.late.isValid() ||
            join.gaveWay)
            continue;
        if (out.verdict == ColumnJoin::Verdict::joined) return {};
        out = join;
        if (filledA) *filledA = a;
        if (filledB) *filledB = b;
    }
    if (out.verdict != ColumnJoin::Verdict::joined) {
        if (filledA) *filledA = {};
        if (filledB) *filledB = {};
        return {};
    }
    // What A's box covered the image took with A: B shows it, where its own
    // box is not.
    const int s = out.alignment.offset;
    QRect under = QRect(box.left(), box.top() - s, box.width(), box.height()).intersected(fb.image.rect());
    // B's own box over the rest of it: those rows wait for the tip to go.
    if (under.intersects(box)) under.setBottom(box.top() - 1);
    // Rows carried under B's fixed bars are not shown there: the bar is.
    under.setTop(std::max(under.top(), out.header));
    under.setBottom(std::min(under.bottom(), h - 1 - out.alignment.footer));
    if (!under.isEmpty()) out.late = under;
    return out;
}

ScrollStitcher::ColumnJoin ScrollStitcher::joinByLabels(const Frame &fa, const Frame &fb, const QRect &box,
                                                        QImage *filledA, QImage *filledB, const QRect &covered) {
    ColumnJoin out;
    const QImage &ia = fa.image, &ib = fb.image;
    if (ia.size() != ib.size() || ia.isNull()) return out;
    const int w = ia.width(), h = ia.height();
    const auto inBox = [&](int x, int y) {
        return (!box.isNull() && box.contains(x, y)) || (!covered.isEmpty() && covered.contains(x, y));
    };
    // The columns that changed, the tip left out: a column of labels
    // differs at label after label, a scroll bar's in a few runs of rows.
    int left = w, right = -1;
    std::vector<int> runs(std::size_t(w), 0);
    {
        std::vector<char> inRun(std::size_t(w), 0);
        for (int y = 0; y < h; ++y) {
            const QRgb *ra = rowOf(ia, y), *rb = rowOf(ib, y);
            for (int x = 0; x < w; ++x) {
                const bool differs = ra[x] != rb[x] && !inBox(x, y);
                runs[std::size_t(x)] += differs && !inRun[std::size_t(x)];
                inRun[std::size_t(x)] = differs;
            }
        }
    }
    for (int x = 0; x < w; ++x)
        if (runs[std::size_t(x)] > 4) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    if (right < 0) return out;
    // With the columns that changed beside them: a digit alike in most labels.
    for (bool grew = true; grew;) {
        grew = false;
        for (int x = std::max(0, left - 8); x < left; ++x)
            if (runs[std::size_t(x)] > 0) {
                left = x;
                grew = true;
                break;
            }
        for (int x = std::min(w - 1, right + 8); x > right; --x)
            if (runs[std::size_t(x)] > 0) {
                right = x;
                grew = true;
                break;
            }
    }
    // The whole labels: their ink reaches past the columns that changed (the
    // digits alike in both frames), in the rows where they changed, up to
    // a few plain columns beside them. A band of the last digits alone
    // would fit a move ten labels off.
    {
        std::vector<char> labelRow(std::size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            const QRgb *ra = rowOf(ia, y), *rb = rowOf(ib, y);
            for (int x = left; x <= right && !labelRow[std::size_t(y)]; ++x)
                labelRow[std::size_t(y)] = ra[x] != rb[x] && !inBox(x, y);
        }
        const auto ink = [&](int x) {
            for (int y = 0; y < h; ++y) {
                if (!labelRow[std::size_t(y)] || inBox(x, y) || inBox(x - 1, y)) continue;
                const QRgb *ra = rowOf(ia, y), *rb = rowOf(ib, y);
                if (ra[x] != ra[x - 1] || rb[x] != rb[x - 1]) return true;
            }
            return false;
        };
        for (int x = left - 1, plain = 0; x >= 1 && plain < 3; --x)
            if (ink(x)) {
                left = x - 1;
                plain = 0;
            } else {
                ++plain;
            }
        for (int x = right + 1, plain = 0; x < w && plain < 3; ++x)
            if (ink(x)) {
                right = x;
                plain = 0;
            } else {
                ++plain;
            }
        left = std::max(0, left);
    }
    // One narrow column of them: labels, not content that moved.
    if (right - left + 1 > std::min(w / 4, 160)) return out;
    const auto boxRow = [&](int y) {
        const auto over = [&](const QRect &r) {
            return !r.isEmpty() && r.left() <= right && r.right() >= left && y >= r.top() && y <= r.bottom();
        };
        return over(box) || over(covered);
    };
    // The pixels that differ between A's label row `ya` and B's `yb`. A
    // pixel at the labels' edge may differ where a move undone took it from
    // its neighbour in one row and not in the next: one is no other label.
    const auto differing = [&](int ya, int yb) {
        const QRgb *ra = rowOf(ia, ya), *rb = rowOf(ib, yb);
        int n = 0;
        for (int x = left; x <= right; ++x) n += ra[x] != rb[x];
        return n;
    };
    // The rows alike at the top and the foot: the corner over the labels
    // and what stands below the sheet, fixed. Where our panel stands over
    // the labels, a row there is told by the rest of it: a fixed row is
    // alike across the width.
    const auto alike = [&](int y) {
        if (!boxRow(y)) return differing(y, y) == 0;
        if (!box.isNull() && y >= box.top() && y <= box.bottom()) return false;
        const QRgb *ra = rowOf(ia, y), *rb = rowOf(ib, y);
        for (int x = 0; x < w; ++x)
            if (ra[x] != rb[x] && !covered.contains(x, y)) return false;
        return true;
    };
    int top = 0, bottom = 0;
    while (top < barRowsAtMost(h, overlapRows(h)) && alike(top)) ++top;
    while (bottom < h / 3 && alike(h - 1 - bottom)) ++bottom;
    // At a move every label row outside the tip must be A's row that far
    // down, and enough of them unlike A's at their own place to be whole
    // labels that moved, not the blank between them.
    const auto fits = [&](int s) {
        int telling = 0;
        for (int y = top; y + s < h - bottom; ++y) {
            if (boxRow(y) || boxRow(y + s)) continue;
            if (differing(y + s, y) > 1) return false;
            telling += differing(y, y) > 1;
        }
        return telling >= 16;
    };
    std::optional<int> shift;
    for (int s = 1; h - s - top - bottom >= overlapRows(h); ++s)
        if (fits(s)) {
            if (shift) return out;
            shift = s;
        }
    if (!shift) return out;
    // The rest repeats at that move (a grid, blank cells) or stands (a
    // sidebar, taken once), but for a scroll bar, flat down the moving rows
    // of both frames but for its thumb, and the few columns beside it that a move pushed
    // under it: no other column changed and fits it not.
    const auto flat = [&](int x) {
        int turnsA = 0, turnsB = 0;
        for (int y = top + 1; y < h - bottom; ++y) {
            turnsA += !inBox(x, y) && rowOf(ia, y)[x] != rowOf(ia, y - 1)[x];
            turnsB += !inBox(x, y) && rowOf(ib, y)[x] != rowOf(ib, y - 1)[x];
        }
        return turnsA <= flatTurns(h) && turnsB <= flatTurns(h);
    };
    std::vector<int> misfits;
    for (int x = 0; x < w; ++x) {
        if ((x >= left && x <= right) || runs[std::size_t(x)] == 0) continue;
        bool follows = true;
        for (int y = top; y + *shift < h - bottom && follows; ++y)
            follows = inBox(x, y) || inBox(x, y + *shift) || rowOf(ia, y + *shift)[x] == rowOf(ib, y)[x];
        if (!follows && !flat(x)) misfits.push_back(x);
    }
    for (const int x : misfits) {
        bool besideBar = false;
        for (int k = x + 1; k <= std::min(w - 1, x + 4) && !besideBar; ++k)
            besideBar = std::find(misfits.begin(), misfits.end(), k) == misfits.end() && flat(k);
        if (!besideBar) return out;
    }
    const int s = *shift;
    out.verdict = ColumnJoin::Verdict::joined;
    out.alignment = ScrollAlignment{s, bottom};
    out.header = top;
    if (box.isNull()) return out;
    // Each frame's tip filled with what the other shows there, and what A's
    // tip covered taken from B, as joinPastBox does.
    QImage a = ia.copy(), b = ib.copy();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        if (y - s >= 0)
            std::copy_n(rowOf(ib, y - s) + box.left(), box.width(),
                        reinterpret_cast<QRgb *>(a.scanLine(y)) + box.left());
        if (y + s < h)
            std::copy_n(rowOf(ia, y + s) + box.left(), box.width(),
                        reinterpret_cast<QRgb *>(b.scanLine(y)) + box.left());
    }
    for (int y = box.top(); y + s <= box.bottom(); ++y) {
        std::fill_n(reinterpret_cast<QRgb *>(a.scanLine(y + s)) + box.left(), box.width(), QRgb(0xff000000));
        std::fill_n(reinterpret_cast<QRgb *>(b.scanLine(y)) + box.left(), box.width(), QRgb(0xff000000));
    }
    if (filledA) *filledA = a;
    if (filledB) *filledB = b;
    QRect under = QRect(box.left(), box.top() - s, box.width(), box.height()).intersected(ib.rect());
    if (under.intersects(box)) under.setBottom(box.top() - 1);
    under.setTop(std::max(under.top(), top));
    under.setBottom(std::min(under.bottom(), h - 1 - bottom));
    if (!under.isEmpty()) out.late = under;
    return out;
}

ScrollStitcher::ShortListJoin ScrollStitcher::joinShortList(const Frame &fa, const Frame &fb, int knownHeader) {
    ShortListJoin out;
    const QImage &ia = fa.image, &ib = fb.image;
    if (ia.size() != ib.size() || ia.isNull()) return out;
    const int w = ia.width(), h = ia.height();
    if (fa.rows.size() != std::size_t(h) || fb.rows.size() != std::size_t(h)) return out;
    int top = 0, bottom = 0;
    while (top < h && fa.rows[std::size_t(top)] == fb.rows[std::size_t(top)]) ++top;
    if (top == h) return out;
    while (bottom < h - top && fa.rows[std::size_t(h - 1 - bottom)] == fb.rows[std::size_t(h - 1 - bottom)]) ++bottom;
    // Only a short list under fixed rows of a third of the frame or more:
    // elsewhere the other joins have the rows they need.
    const int window = overlapRows(h);
    if (top * 3 < h || h - top - bottom > 2 * window + 24) return out;
    // The fixed rows are a bar with ink (meters, menus, column titles), not
    // a blank margin that any shift fits.
    int barTurns = 0;
    for (int y = 1; y < top; ++y) barTurns += fb.rows[std::size_t(y)] != fb.rows[std::size_t(y - 1)];
    if (barTurns < 4) return out;
    const std::vector<char> fixed = fixedColumns(ia, ib);
    const int edge = edgeBand(w);
    // The lines the list shows in B: runs of rows with ink between plain
    // ones, over the columns that changed inside the edges.
    const auto plain = [&](const QImage &image, int y) {
        const QRgb *row = rowOf(image, y);
        std::optional<QRgb> first;
        for (int x = edge; x < w - edge; ++x) {
            if (fixed[std::size_t(x)]) continue;
            if (!first)
                first = row[x];
            else if (row[x] != *first)
                return false;
        }
        return true;
    };
    std::vector<int> starts;
    int inkRows = 0;
    for (int y = top; y < h; ++y) {
        const bool ink = !plain(ib, y);
        inkRows += ink;
        if (ink && y > 0 && plain(ib, y - 1)) starts.push_back(y);
    }
    // The rows alike at the top may end inside the first line (a selection
    // bar on it in both frames, its first rows alike): that line starts above.
    if (top > 0 && !plain(ib, top) && !plain(ib, top - 1)) {
        int y = top - 1;
        while (y > 0 && top - y < 48 && !plain(ib, y - 1)) --y;
        if (y > 0 && plain(ib, y - 1)) starts.insert(starts.begin(), y);
    }
    // Every line changed where it stands, if only in a number: nothing of
    // the list stayed. A tip or a caret over still lines changes one run of
    // rows at most; a spinner in a corner leaves the rows below it alike.
    const auto changedAcross = [&] {
        if (starts.size() < 2) return false;
        // Rows of a line alike but for a number may be the same where its
        // digits have no ink.
        int lines = 0, differing = 0;
        bool counted = false;
        for (int y = top; y < h; ++y) {
            if (plain(ib, y)) {
                counted = false;
                continue;
            }
            if (fa.rows[std::size_t(y)] == fb.rows[std::size_t(y)]) continue;
            ++differing;
            if (!counted) ++lines;
            counted = true;
        }
        return lines >= 2 && differing * 2 >= inkRows;
    };
    if (starts.size() < 2 || inkRows < 8) {
        out.past = false;
        return out;
    }
    // The pitch: the widest step from one line's first row to the next's.
    int pitch = 0;
    for (std::size_t k = 1; k < starts.size(); ++k) pitch = std::max(pitch, starts[k] - starts[k - 1]);
    pitch = std::max(pitch, 12);
    // Rows alike far below the fixed bar a join measured are content that
    // held still (a list's end, rows loading under it), no taller bar.
    if (knownHeader >= 0 && top - knownHeader > pitch) return out;
    // Shift s fits where every changed column inside the edges follows it
    // over the rows B shares with A, and at most a scroll bar's columns at
    // the edges do not: flat down both frames below the fixed rows, a
    // number's digits at the edge are not.
    const auto flat = [&](int x) {
        int turnsA = 0, turnsB = 0;
        for (int y = top + 1; y < h; ++y) {
            turnsA += rowOf(ia, y)[x] != rowOf(ia, y - 1)[x];
            turnsB += rowOf(ib, y)[x] != rowOf(ib, y - 1)[x];
        }
        return turnsA <= flatTurns(h) && turnsB <= flatTurns(h);
    };
    // Columns beside those that changed, the same in both frames, are
    // content too where it came back a whole repeat on (a number's last
    // digit ten lines on): they must follow the shift as well.
    std::vector<char> compared(std::size_t(w), 0);
    for (int x = 0; x < w; ++x)
        if (!fixed[std::size_t(x)]) {
            compared[std::size_t(x)] = 1;
            if (x < edge || x >= w - edge) continue;
            for (int k = std::max(edge, x - 8); k <= std::min(w - edge - 1, x + 8); ++k) compared[std::size_t(k)] = 1;
        }
    // Rows from `top` to `skip` are a recoloured line, told apart otherwise.
    const auto fits = [&](int s, int foot, int skip) {
        int misfits = 0;
        for (int x = 0; x < w; ++x) {
            if (!compared[std::size_t(x)]) continue;
            bool follows = true;
            for (int y = std::max(top, skip); y + s < h - foot && follows; ++y)
                follows = rowOf(ib, y)[x] == rowOf(ia, y + s)[x];
            if (follows) continue;
            if ((x >= edge && x < w - edge) || ++misfits > 24 || !flat(x)) return false;
        }
        return true;
    };
    // Detail enough in the rows shared to go by: in the columns that
    // changed (a number's digits, where the rest of the lines is alike),
    // or across the list.
    const auto detail = [&](int s, int foot) {
        int changed = 0, all = 0;
        for (int y = top; y + s < h - foot; ++y) {
            const QRgb *row = rowOf(ib, y);
            for (int x = edge; x + 1 < w - edge; ++x) {
                const bool turn = std::abs(qGray(row[x]) - qGray(row[x + 1])) >= 9;
                all += turn;
                changed += turn && !fixed[std::size_t(x)];
            }
        }
        return changed >= 40 || (changed >= 8 && all >= 80);
    };
    for (const int foot : {0, bottom}) {
        std::optional<int> found;
        bool many = false;
        // The rows B shares with A at shift s: the list's rows that stood
        // alike at the top (a blank row, a stripe the same colour a line
        // on) count with them.
        const auto rowFits = [&](int y, int s) {
            const QRgb *rb = rowOf(ib, y), *ra = rowOf(ia, y + s);
            for (int x = edge; x < w - edge; ++x)
                if (compared[std::size_t(x)] && rb[x] != ra[x]) return false;
            return true;
        };
        const auto from = [&](int s) {
            int y = top;
            while (y > 0 && rowFits(y - 1, s)) --y;
            return y;
        };
        // A selection bar on the first line the view shows, over a line the
        // last frame drew plain: B's first rows of the list are A's at the
        // shift in other colours, each pixel with ink where A's has it and
        // nowhere else, a line's pitch at most. The rows [top, end) that do
        // not fit, and from where the bar starts above them (its blank rows
        // alike in both frames); none where B's first row fits.
        struct Band {
            int top = 0, end = 0;
        };
        // Ink: well off the background. A glyph's faintest edge may round
        // to the background on one side.
        const auto ink = [](QRgb pixel, QRgb back) {
            return std::max({std::abs(qRed(pixel) - qRed(back)), std::abs(qGreen(pixel) - qGreen(back)),
                             std::abs(qBlue(pixel) - qBlue(back))}) >= 48;
        };
        // B's row y is A's row y + s recoloured from one background to the
        // other: ink where A's has ink, and nowhere else.
        const auto recoloured = [&](int y, int s, QRgb backA, QRgb backB, int *inked) {
            const QRgb *rb = rowOf(ib, y), *ra = rowOf(ia, y + s);
            for (int x = edge; x < w - edge; ++x) {
                if (!compared[std::size_t(x)]) continue;
                const bool inkA = ink(ra[x], backA), inkB = ink(rb[x], backB);
                if ((inkA && rb[x] == backB) || (inkB && ra[x] == backA)) return false;
                *inked += inkB;
            }
            return true;
        };
        const auto bandAt = [&](int s) -> std::optional<Band> {
            int end = top;
            while (end + s < h - foot && end - top <= pitch && !rowFits(end, s)) ++end;
            if (end == top || end - top > pitch) return std::nullopt;
            std::map<QRgb, int> inA, inB;
            for (int y = top; y < end; ++y) {
                const QRgb *rb = rowOf(ib, y), *ra = rowOf(ia, y + s);
                for (int x = edge; x < w - edge; ++x)
                    if (compared[std::size_t(x)]) {
                        ++inA[ra[x]];
                        ++inB[rb[x]];
                    }
            }
            const auto most = [](const std::map<QRgb, int> &counts) {
                return std::max_element(counts.begin(), counts.end(),
                                        [](const auto &l, const auto &r) { return l.second < r.second; })
                    ->first;
            };
            if (inA.empty()) return std::nullopt;
            const QRgb backA = most(inA), backB = most(inB);
            if (backA == backB) return std::nullopt;
            int inked = 0;
            for (int y = top; y < end; ++y)
                if (!recoloured(y, s, backA, backB, &inked)) return std::nullopt;
            if (inked < 8) return std::nullopt;
            // Up through the bar's rows alike in both frames, to the line's start.
            Band band{top, end};
            while (band.top > 0 && band.top - 1 + s < h && end - band.top < pitch &&
                   recoloured(band.top - 1, s, backA, backB, &inked))
                --band.top;
            return band;
        };
        std::optional<Band> foundBand;
        for (int s = 1; h - foot - s - top > 0 && !many; ++s) {
            const std::optional<Band> band = bandAt(s);
            const int start = band ? std::min(band->top, from(s)) : from(s);
            if (h - foot - s - start >= pitch && fits(s, foot, band ? band->end : top)) {
                many = found.has_value();
                found = s;
                foundBand = band;
            }
        }
        if (many) return out;
        if (!found || !detail(*found, foot)) {
            if (foot == bottom) break;
            continue;
        }
        // The fixed rows end where B's rows stop following the shift, or
        // where the bar starts.
        const int header = foundBand ? std::min(foundBand->top, from(*found)) : from(*found);
        out.alignment = ScrollAlignment{*found, foot};
        out.header = header;
        out.followsFrom = foundBand ? foundBand->end : header;
        out.pitch = pitch;
        return out;
    }
    out.past = bottom <= pitch && changedAcross();
    return out;
}

ScrollStitcher::ColumnJoin ScrollStitcher::joinByColumns(const Frame &fa, const Frame &fb, bool endShown, bool slack,
                                                         std::optional<std::pair<int, int>> expected, bool marks,
                                                         const QRect &covered) {
    constexpr int kBand = 24, kBarColumns = 24;
    ColumnJoin out;
    const QImage &ia = fa.image, &ib = fb.image;
    if (ia.size() != ib.size() || ia.isNull()) return out;
    const int w = ia.width(), h = ia.height();
    std::vector<char> fixed = fixedColumns(ia, ib);
    // Columns flat down both frames (a scroll bar's trough and thumb) take
    // no part either: at most they are taken once.
    // Flat between the rows alike across the width at the top and the
    // bottom, they may still be a scroll bar: toolbars' icons above a bar
    // turn its columns as often as text does. Such columns, a bar wide at
    // most, go to bands of their own, so that no bar at the bottom is
    // chosen for making a thumb fit; they still place the frame.
    int first = 0, last = h;
    if (fa.rows.size() == std::size_t(h) && fb.rows.size() == std::size_t(h)) {
        while (first < h && fa.rows[std::size_t(first)] == fb.rows[std::size_t(first)]) ++first;
        while (last > first && fa.rows[std::size_t(last - 1)] == fb.rows[std::size_t(last - 1)]) --last;
    }
    std::vector<char> flatWhere(std::size_t(w), 0);
    // Columns the same in both frames with ink down them: a fixed part, or
    // content that came back a whole repeat on.
    std::vector<char> standing(std::size_t(w), 0);
    {
        std::vector<int> turnsA(std::size_t(w), 0), turnsB(std::size_t(w), 0);
        std::vector<int> contentA(std::size_t(w), 0), contentB(std::size_t(w), 0);
        for (int y = 1; y < h; ++y) {
            const QRgb *ra = rowOf(ia, y), *rb = rowOf(ib, y), *pa = rowOf(ia, y - 1), *pb = rowOf(ib, y - 1);
            const bool inContent = y > first && y < last;
            for (int x = 0; x < w; ++x) {
                const bool turnA = ra[x] != pa[x], turnB = rb[x] != pb[x];
                turnsA[std::size_t(x)] += turnA;
                turnsB[std::size_t(x)] += turnB;
                if (inContent) {
                    contentA[std::size_t(x)] += turnA;
                    contentB[std::size_t(x)] += turnB;
                }
            }
        }
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(x);
            standing[i] = fixed[i] && contentB[i] > flatTurns(h);
            if (turnsA[i] <= flatTurns(h) && turnsB[i] <= flatTurns(h)) fixed[i] = 1;
            flatWhere[i] = !fixed[i] && contentA[i] <= flatTurns(h) && contentB[i] <= flatTurns(h);
        }
        // As wide as a bar at most: wider ones (a page's blank part) stay
        // with the bands beside them.
        for (int x = 0; x < w;) {
            if (!flatWhere[std::size_t(x)]) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < w && flatWhere[std::size_t(end)]) ++end;
            if (end - x > kBarColumns) std::fill(flatWhere.begin() + x, flatWhere.begin() + end, 0);
            x = end;
        }
    }
    // The changed columns in bands a few glyphs wide: a line's number, a
    // name under an icon, a scroll bar each fall into bands of their own.
    const int barRows = barRowsAtMost(h, h >= 576 ? h / 12 : 48);
    struct Band {
        int from = 0, to = 0;
        std::vector<quint64> a, b;
        int top = 0, bottom = 0;
        int alikeTop = 0; // rows alike at the top, plain ones past a third of the frame kept
        bool detail = false, flat = false;
        bool flatWhere = false;   // flat between the rows alike at the top and the bottom
        std::vector<char> blankB; // B's rows of one colour across the band
    };
    std::vector<Band> bands;
    for (int x = 0; x < w;) {
        if (fixed[std::size_t(x)]) {
            ++x;
            continue;
        }
        int end = x;
        while (end < w && !fixed[std::size_t(end)] && end - x < kBand &&
               flatWhere[std::size_t(end)] == flatWhere[std::size_t(x)])
            ++end;
        Band band;
        band.from = x;
        band.to = end;
        band.a = rowHashes(ia, x, end);
        band.b = rowHashes(ib, x, end);
        while (band.top < barRows && band.a[std::size_t(band.top)] == band.b[std::size_t(band.top)]) ++band.top;
        while (band.bottom < std::max(1, barRows) &&
               band.a[std::size_t(h - 1 - band.bottom)] == band.b[std::size_t(h - 1 - band.bottom)])
            ++band.bottom;
        band.alikeTop = band.top;
        band.top = barWithDetail(ib, band.top, false, x, end);
        band.bottom = barWithDetail(ib, band.bottom, true, x, end);
        const int ta = turns(band.a), tb = turns(band.b);
        band.detail = ta >= 3 && tb >= 3;
        band.flat = ta <= flatTurns(h) && tb <= flatTurns(h);
        band.flatWhere = flatWhere[std::size_t(x)];
        if (slack) {
            band.blankB.assign(std::size_t(h), 1);
            for (int y = 0; y < h; ++y) {
                const QRgb *row = rowOf(ib, y);
                for (int k = x + 1; k < end && band.blankB[std::size_t(y)]; ++k)
                    band.blankB[std::size_t(y)] = row[k] == row[x];
            }
        }
        bands.push_back(std::move(band));
        x = end;
    }
    int detailWidth = 0;
    for (const Band &band : bands)
        if (band.detail) detailWidth += band.to - band.from;
    if (detailWidth < 16) return out;
    const int window = h >= 576 ? h / 12 : 48;
    // Fixed bars: the rows alike at the top and the bottom of all that
    // moved but the scroll bars. Rows alike may also be content that came
    // back a whole period on (icons of a grid): a shift is tried with the
    // bars and without them.
    int top = h, bottom = h;
    for (const Band &band : bands)
        if (band.detail && !band.flat) {
            top = std::min(top, band.top);
            bottom = std::min(bottom, band.bottom);
        }
    if (top == h) top = bottom = 0;
    // A band whose rows changed under a fixed bar that stands still over the
    // rest (a scroll bar's arrow lit, a toolbar button under the pointer)
    // would take the bar for content: the bar most of the width shares is
    // tried too.
    const auto shared = [&](int Band::*edge) {
        std::vector<std::pair<int, int>> edges; // rows, width
        for (const Band &band : bands)
            if (band.detail && !band.flat) edges.emplace_back(band.*edge, band.to - band.from);
        std::sort(edges.begin(), edges.end());
        int width = 0, total = 0;
        for (const auto &[rows, w] : edges) total += w;
        for (const auto &[rows, w] : edges)
            if ((width += w) * 2 >= total) return rows;
        return 0;
    };
    struct Bars {
        int top = 0, bottom = 0;
        bool operator==(const Bars &) const = default;
    };
    std::vector<Bars> variants;
    // A header taller than a third of a short frame (menus, a toolbar and a
    // list's column titles over a few rows): its plain columns are taken
    // only as far as a third, yet it stands whole where its titles show it.
    int tallest = 0;
    for (const Band &band : bands)
        if (band.detail && !band.flat) tallest = std::max(tallest, band.top);
    const int alikeTop = shared(&Band::alikeTop);
    const int tallHeader = alikeTop > top && tallest >= alikeTop ? alikeTop : top;
    for (const int t : {0, top, shared(&Band::top), tallHeader})
        for (const int b : {0, bottom, shared(&Band::bottom)})
            if (std::find(variants.begin(), variants.end(), Bars{t, b}) == variants.end()) variants.push_back({t, b});
    // Rows of B a band compares at shift s.
    const auto range = [&](const Bars &bars, int s) { return std::pair<int, int>(bars.top, h - bars.bottom - s); };
    // With `slack`, a row may fit a row further or less far: a word
    // processor places each line by its own rounding, so some lines move a
    // pixel more or less than the rest. The overlap's last row has no row
    // of A a row further: where the row above it fit a row further, it is
    // that line's, and the true shift is not refused for it. Rows above it
    // that fit both ways (a glyph's stems) do not tell which way the line
    // went: the first one above them that fits one way only does. Where
    // that one fits exactly, the rows between were blank, the last row the
    // line's first glyphs: drawn a row lower, the line keeps its top below
    // the frame's foot. The rows between may be a whole blank margin (a
    // page's top under the line): the row above it that tells is sought
    // up the overlap.
    const auto lastRowFurther = [&](const Band &band, int y, int s) {
        for (int k = y - 1; k >= 0; --k) {
            const quint64 row = band.b[std::size_t(k)];
            const bool further = band.a[std::size_t(k + s + 1)] == row, exactly = band.a[std::size_t(k + s)] == row;
            if (further != exactly) return further || k < y - 1;
            if (!further) return false;
        }
        return false;
    };
    // A line with one blank row at a side, drawn a row higher or lower: the
    // blank row goes to its other side, and fits no row a row either way.
    // Row y of B, blank, is the row the line left there where the rows next
    // to it (above: the line went up, below: down) are A's a row off, one
    // at least not A's at the shift, A's row past them is this blank one,
    // and the rows beyond both ends fit exactly: the line, and only it,
    // moved. Lines with more blank rows about them fit a row off as they are.
    const auto leftBehind = [&](const Band &band, int y, int s, int end) {
        const quint64 row = band.b[std::size_t(y)];
        if (band.blankB.empty() || !band.blankB[std::size_t(y)]) return false;
        const auto exactly = [&](int k) {
            return k >= 0 && k < h && k + s >= 0 && k + s < end && band.a[std::size_t(k + s)] == band.b[std::size_t(k)];
        };
        for (const int dir : {-1, 1}) {
            if (y - dir >= 0 && y - dir < h && y - dir + s < end && !exactly(y - dir)) continue;
            bool moved = false;
            for (int k = y + dir; k >= 0 && k < h && std::abs(k - y) <= 48; k += dir) {
                const int at = k + s - dir;
                if (at < 0 || at >= end || k + s >= end || band.a[std::size_t(at)] != band.b[std::size_t(k)]) break;
                moved = moved || band.a[std::size_t(k + s)] != band.b[std::size_t(k)];
                if (!moved || band.a[std::size_t(k + s)] != row) continue;
                // Beyond the line: a row that fits exactly and not a row off.
                const int far = k + dir;
                if (exactly(far) && far + s - dir >= 0 && far + s - dir < end &&
                    band.a[std::size_t(far + s - dir)] != band.b[std::size_t(far)])
                    return true;
            }
        }
        return false;
    };
    // `end`: the row of A where what scrolls ends (a bar below it).
    const auto fitsRow = [&](const Band &band, int y, int s, int end = -1) {
        if (end < 0) end = h;
        const quint64 row = band.b[std::size_t(y)];
        return band.a[std::size_t(y + s)] == row ||
               (slack &&
                (band.a[std::size_t(y + s - 1)] == row || (y + s + 1 < end && band.a[std::size_t(y + s + 1)] == row) ||
                 (y + s + 1 == end && lastRowFurther(band, y, s)) || leftBehind(band, y, s, end)));
    };
    const auto fits = [&](const Band &band, const Bars &bars, int s) {
        const auto [from, to] = range(bars, s);
        for (int y = from; y < to; ++y)
            if (!fitsRow(band, y, s, h - bars.bottom)) return false;
        return true;
    };
    // A bar whose words changed across the width, its items moved aside for
    // them (a status bar's longer page count, a title): no band holds it
    // alike, but the content above it fits the shift down to its edge, in
    // every band that follows the content there. Bands that fit no rows at
    // all (a sidebar) take no part. At most a fifth of the frame either way,
    // or 48 rows: a toolbar's title and icons are as tall in a short region.
    const int barLimit = std::max(h / kBarShare, 48);
    // The edges most of the width shares, and the least rows: blank rows
    // alike at the view's foot or top (a page's margin) that most bands
    // share are content once the view moved.
    // Rows the same in both frames: a bar that stood still.
    const auto alike = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            if (fa.rows[std::size_t(y)] != fb.rows[std::size_t(y)]) return false;
        return to > from;
    };
    const auto changedBarsFrom = [&](int s, int above, int below, std::vector<Bars> &changed) {
        int end = h - s, start = 0, followEnd = 0, followStart = 0;
        // How far past the edge rows alike the content still fits: icons
        // alike where they stood, a whole row of them on, are no bar.
        int upStart = 0, downEnd = h - s;
        // Where the bands of most of the width stop fitting: a scroll bar's
        // thumb beside the content (not flat for its shaded arrows) stops
        // its band sooner. Such a band is judged column by column after.
        std::vector<std::pair<int, int>> ends, starts; // row, width
        for (const Band &band : bands) {
            // A scroll bar's band stops fitting at its thumb: no bar's edge.
            if (!band.detail || band.flat || band.flatWhere) continue;
            int y = above;
            while (y < h - s && fitsRow(band, y, s)) ++y;
            if (y - above >= window) {
                ++followEnd;
                end = std::min(end, y);
                ends.emplace_back(-y, band.to - band.from);
                int u = above;
                while (u > 0 && fitsRow(band, u - 1, s)) --u;
                upStart = std::max(upStart, u);
            }
            int z = h - below - s;
            while (z > 0 && fitsRow(band, z - 1, s)) --z;
            if (h - below - s - z >= window) {
                ++followStart;
                start = std::max(start, z);
                starts.emplace_back(z, band.to - band.from);
                int d = h - below - s;
                while (d < h - s && fitsRow(band, d, s)) ++d;
                downEnd = std::min(downEnd, d);
            }
        }
        const auto most = [](std::vector<std::pair<int, int>> &rows) {
            std::sort(rows.begin(), rows.end());
            int total = 0, width = 0;
            for (const auto &[row, w] : rows) total += w;
            for (const auto &[row, w] : rows)
                if ((width += w) * 2 >= total) return row;
            return 0;
        };
        const int mostEnd = ends.empty() ? end : -most(ends), mostStart = starts.empty() ? start : most(starts);
        // Both bars changed in one frame (a title and a status count): the
        // content between them fits, each bar's edge the run's. Taken only
        // where neither bar alone left the content to follow.
        int both = 0, bothStart = 0, bothEnd = h - s;
        if (followEnd == 0 && followStart == 0) {
            for (const Band &band : bands) {
                if (!band.detail || band.flat) continue;
                int runStart = 0, bestStart = 0, bestEnd = 0;
                for (int y = 0; y <= h - s; ++y) {
                    if (y < h - s && fitsRow(band, y, s)) continue;
                    if (y - runStart > bestEnd - bestStart) {
                        bestStart = runStart;
                        bestEnd = y;
                    }
                    runStart = y + 1;
                }
                if (bestEnd - bestStart < window || bestStart > barLimit || bestEnd < h - s - barLimit) continue;
                ++both;
                bothStart = std::max(bothStart, bestStart);
                bothEnd = std::min(bothEnd, bestEnd);
            }
        }
        // What A shows in the overlap must not come again higher in A
        // (icons alike a row up, the names between them outside the
        // overlap): the move could as well be a period further. Its edge
        // rows, which may fit a row either way, take no part.
        const auto recurs = [&](int from, int to) {
            for (int d = 1; d <= from + s; ++d) {
                bool same = true;
                for (const Band &band : bands) {
                    if (!band.detail || band.flat) continue;
                    for (int y = from + s + 1; y + 1 < to + s && same; ++y)
                        same = band.a[std::size_t(y)] == band.a[std::size_t(y - d)];
                    if (!same) break;
                }
                if (same) return true;
            }
            return false;
        };
        const auto add = [&](bool followed, const Bars &bars) {
            if (followed && bars.top <= barLimit && bars.bottom <= barLimit &&
                (bars.top == above || alike(0, bars.top) || oneLineChanged(ia, ib, 0, bars.top, true)) &&
                (bars.bottom == below || alike(h - bars.bottom, h) ||
                 oneLineChanged(ia, ib, h - bars.bottom, h, false)) &&
                std::find(variants.begin(), variants.end(), bars) == variants.end() &&
                std::find(changed.begin(), changed.end(), bars) == changed.end() &&
                !recurs(bars.top, h - bars.bottom - s))
                changed.push_back(bars);
        };
        add(followEnd > 0, {above, h - s - end});
        add(followStart > 0, {start, below});
        add(followEnd > 0, {above, h - s - mostEnd});
        add(followStart > 0, {mostStart, below});
        if (upStart < above) add(followEnd > 0, {upStart, h - s - end});
        if (downEnd > h - below - s) add(followStart > 0, {start, h - s - downEnd});
        // Both changed: each must be a bar whose one line of words changed.
        if (both > 0 && bothStart > 0 && bothEnd < h - s && oneLineChanged(ia, ib, 0, bothStart, true) &&
            oneLineChanged(ia, ib, s + bothEnd, h, false))
            add(true, {bothStart, h - s - bothEnd});
    };
    const auto changedBars = [&](int s) {
        std::vector<Bars> changed;
        const int above = shared(&Band::top), below = shared(&Band::bottom);
        changedBarsFrom(s, above, below, changed);
        if (above != top || below != bottom) changedBarsFrom(s, top, bottom, changed);
        return changed;
    };
    // A band whose rows fit but for marks a spelling check drew under words
    // of a few lines since the last frame: runs of at most four rows.
    const auto fitsButMarks = [&](const Band &band, const Bars &bars, int s) {
        const auto [from, to] = range(bars, s);
        int run = 0, runs = 0;
        for (int y = from; y < to; ++y) {
            if (fitsRow(band, y, s, h - bars.bottom)) {
                run = 0;
                continue;
            }
            runs += run == 0;
            if (++run > 4) return false;
        }
        return runs > 0 && spellingMarks(ia, ib, s, band.from, band.to, from, to);
    };
    // Of the bars that qualified, those that compare every row `best` does
    // and more, the best fitting first.
    const auto widerBars = [](std::vector<std::pair<int, Bars>> qualified, const Bars &best) {
        std::stable_sort(qualified.begin(), qualified.end(),
                         [](const auto &l, const auto &r) { return l.first > r.first; });
        std::vector<Bars> out;
        for (const auto &[fit, bars] : qualified)
            if (bars.top <= best.top && bars.bottom <= best.bottom && !(bars == best) &&
                std::find(out.begin(), out.end(), bars) == out.end())
                out.push_back(bars);
        return out;
    };
    // The shifts most of what moved follows, each with the bars it fits best.
    std::vector<std::pair<int, Bars>> candidates;
    // Per candidate, the other bars that most of what moved fits too and
    // that compare more rows: where a caret moved onto the one line of
    // detail (an editor's last line over its filler), the bars that fit best
    // leave that line out, and only the wider ones can place the frame.
    std::vector<std::vector<Bars>> wider;
    for (int s = 1; s <= h - window; ++s) {
        int bestFit = 0;
        Bars chosenBars;
        std::vector<Bars> tried = variants;
        for (const Bars &bars : changedBars(s)) tried.push_back(bars);
        std::vector<std::pair<int, Bars>> qualified;
        for (const Bars &bars : tried) {
            const auto [from, to] = range(bars, s);
            const bool underTallHeader = bars.top == tallHeader && tallHeader > h / 3;
            if (to - from < overlapRows(h, underTallHeader)) continue;
            int fit = 0;
            for (const Band &band : bands)
                if (band.detail && (fits(band, bars, s) || (marks && fitsButMarks(band, bars, s))))
                    fit += band.to - band.from;
            if (fit * 2 >= detailWidth) qualified.emplace_back(fit, bars);
            if (fit > bestFit) {
                bestFit = fit;
                chosenBars = bars;
            }
        }
        if (bestFit * 2 >= detailWidth) {
            candidates.push_back({s, chosenBars});
            wider.push_back(widerBars(qualified, chosenBars));
        }
    }
    // Rows at the bottom that changed as the content scrolled, once A's end
    // held still (a list's "Loading" row giving way to the rows it loaded,
    // while the page moved):
    // every band that moved fits one shift from the fixed bar down to those
    // rows, and that shift only. They come off the image's end and the new
    // frame's rows go on.
    if (candidates.empty() && endShown && !slack) {
        std::optional<std::pair<int, int>> partial; // shift, rows of B that fit
        for (int s = 1; h - s - top >= window; ++s) {
            int end = h - s;
            for (const Band &band : bands) {
                if (!band.detail || band.flat) continue;
                int y = top;
                while (y < end && band.a[std::size_t(y + s)] == band.b[std::size_t(y)]) ++y;
                end = y;
                if (end - top < window) break;
            }
            if (end - top < window || end == h - s) continue;
            // Rows that stood still fit any shift their lines repeat by
            // (meters over a list): what fits must have moved.
            int moved = 0;
            for (int y = top; y < end; ++y)
                moved += std::any_of(bands.begin(), bands.end(), [&](const Band &band) {
                    return band.detail && !band.flat && band.a[std::size_t(y)] != band.b[std::size_t(y)];
                });
            if (moved * 2 < end - top) continue;
            // Below them nothing fits again: rows of detail that do are
            // content that repeats (icons alike but for their names).
            int again = 0;
            for (int y = end; y < h - s && again <= 2; ++y) {
                bool fit = true, detail = false;
                const QRgb *rb = rowOf(ib, y);
                for (const Band &band : bands) {
                    if (!band.detail || band.flat) continue;
                    fit = fit && band.a[std::size_t(y + s)] == band.b[std::size_t(y)];
                    for (int x = band.from; x + 1 < band.to && fit && !detail; ++x)
                        detail = std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 24;
                }
                again += fit && detail;
            }
            if (again > 2) continue;
            // Rows below that are A's a row or two off did not load.
            const auto bandsFit = [&](int y, int t) {
                for (const Band &band : bands)
                    if (band.detail && !band.flat && band.a[std::size_t(y + t)] != band.b[std::size_t(y)]) return false;
                return true;
            };
            if (rowsBelowFollowNearby(ib, h, s, end, bandsFit)) continue;
            if (partial) return out;
            partial = std::pair<int, int>(s, end);
        }
        // Icons alike but for their names where they stood: not a list that
        // loaded, but a grid moved past the overlap.
        if (!partial || shiftGainsaid(ia, ib, 0, top, 0, nullptr, nullptr, fixedColumns(ia, ib), true)) return out;
        const auto [s, end] = *partial;
        int edges = 0;
        for (const Band &band : bands) {
            if (!band.detail || band.flat) continue;
            for (int y = top; y < end && edges < 200; ++y) {
                const QRgb *rb = rowOf(ib, y);
                for (int x = band.from; x + 1 < band.to; ++x) edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 9;
            }
        }
        if (edges < 200) return out;
        out.verdict = ColumnJoin::Verdict::joined;
        out.alignment = ScrollAlignment{s, h - s - end};
        out.header = top;
        out.gaveWay = true;
        return out;
    }
    if (candidates.empty()) return out;
    // At each, every other band that moved is a scroll bar (flat down the
    // frame) or one block of rows drawn anew; text that differs there is a
    // row alike but for a number or a name, and that shift is not the one.
    struct Fit {
        int shift = 0, header = 0, footer = 0;
        QRect late;
        QRect caret; // in B's rows
    };
    // Each band's edges in B, summed down its rows: a blank view's foot (a
    // glow at a list's end) fits hundreds of shifts, and each would count
    // the same rows' edges anew. Made on the first shift judged.
    // Where lines may each fit a row either way, what places the frame is
    // where rows turn: the edges down a column too (a glyph's stroke across
    // the width fits any shift the row after it does).
    std::vector<std::vector<int>> edgesAcross, edgesDown; // per band, h + 1 sums from row 0
    const auto edgesIn = [&](std::size_t i, int from, int to) {
        if (edgesAcross.empty()) {
            edgesAcross.resize(bands.size());
            edgesDown.resize(bands.size());
            for (std::size_t k = 0; k < bands.size(); ++k) {
                const Band &band = bands[k];
                if (!band.detail) continue;
                std::vector<int> &across = edgesAcross[k], &down = edgesDown[k];
                across.assign(std::size_t(h) + 1, 0);
                down.assign(std::size_t(h) + 1, 0);
                for (int y = 0; y < h; ++y) {
                    const QRgb *rb = rowOf(ib, y), *below = y + 1 < h ? rowOf(ib, y + 1) : nullptr;
                    int n = 0, m = 0;
                    for (int x = band.from; x + 1 < band.to; ++x) n += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 9;
                    if (slack && below)
                        for (int x = band.from; x < band.to; ++x) m += std::abs(qGray(rb[x]) - qGray(below[x])) >= 9;
                    across[std::size_t(y) + 1] = across[std::size_t(y)] + n;
                    down[std::size_t(y) + 1] = down[std::size_t(y)] + m;
                }
            }
        }
        if (to <= from) return 0;
        const std::vector<int> &across = edgesAcross[i], &down = edgesDown[i];
        // Row to - 1 has no row below it in the range.
        return across[std::size_t(to)] - across[std::size_t(from)] + down[std::size_t(to - 1)] -
               down[std::size_t(from)];
    };
    const auto judge = [&](int s, const Bars &bars) -> std::optional<Fit> {
        Fit fit{s, bars.top, bars.bottom, {}, {}};
        const auto [from, to] = range(bars, s);
        int edges = 0, stillWidth = 0, movedWidth = 0;
        // Bands of text that moved, or whose glyphs changed in one line.
        std::vector<const Band *> textBands;
        for (const Band &band : bands) {
            if (!band.detail) continue;
            if (fits(band, bars, s)) {
                // What fits and moved, not rows alike wherever they stand.
                for (int y = from; y < to; ++y)
                    if (band.a[std::size_t(y)] != band.b[std::size_t(y)]) {
                        movedWidth += band.to - band.from;
                        if (!band.flat && !band.flatWhere) textBands.push_back(&band);
                        break;
                    }
                if (edges < 200) edges += edgesIn(std::size_t(&band - bands.data()), from, to);
                continue;
            }
            if (band.flat) continue;
            // A sidebar that stands still where the content moves: only a bar
            // across it changed, or one label of its own.
            if (standsStill(ia, ib, band.from, band.to, from, h - bars.bottom)) {
                stillWidth += band.to - band.from;
                continue;
            }
            // A band may hold the edge of the text and a scroll bar: column by
            // column, each fits or is flat.
            // Under our panel the frames show what was filled in: a column
            // there is judged by its rows below it.
            const auto seenFrom = [&](int x, int y) {
                return x >= covered.left() && x <= covered.right() ? std::max(y, covered.bottom() + 1) : y;
            };
            bool explained = true;
            for (int x = band.from; x < band.to && explained; ++x) {
                bool fitsHere = true;
                for (int y = seenFrom(x, from); y < to && fitsHere; ++y)
                    fitsHere = rowOf(ia, y + s)[x] == rowOf(ib, y)[x];
                if (fitsHere) continue;
                int turnsA = 0, turnsB = 0;
                for (int y = std::max(1, seenFrom(x, bars.top)); y < h - bars.bottom; ++y) {
                    turnsA += rowOf(ia, y)[x] != rowOf(ia, y - 1)[x];
                    turnsB += rowOf(ib, y)[x] != rowOf(ib, y - 1)[x];
                }
                const auto [pastA, pastB] = turnsPastEnds(ia, ib, x, seenFrom(x, bars.top), h - bars.bottom);
                explained = (turnsA <= flatTurns(h) && turnsB <= flatTurns(h)) ||
                            (pastA <= flatTurns(h) && pastB <= flatTurns(h)) ||
                            ((x < edgeBand(w) || x >= w - edgeBand(w)) &&
                             scrollBarColumn(ia, ib, x, bars.top, h - bars.bottom));
            }
            if (explained) continue;
            // A few pixels a shade apart, a thin mark drawn anew at another
            // fraction of a pixel (the corners of a word processor's text
            // area): rendering noise, where a glyph that differs differs
            // outright.
            {
                int noise = 0;
                bool faint = true;
                for (int y = from; y < to && faint; ++y) {
                    // Lines that moved a row more or less fit as they are.
                    if (slack && fitsRow(band, y, s)) continue;
                    const QRgb *ra = rowOf(ia, y + s), *rb = rowOf(ib, y);
                    for (int x = band.from; x < band.to && faint; ++x) {
                        if (ra[x] == rb[x]) continue;
                        faint = ++noise <= 96 && std::abs(qRed(ra[x]) - qRed(rb[x])) <= 12 &&
                                std::abs(qGreen(ra[x]) - qGreen(rb[x])) <= 12 &&
                                std::abs(qBlue(ra[x]) - qBlue(rb[x])) <= 12;
                    }
                }
                if (faint) continue;
            }
            // A caret that blinked between the frames (a word processor's,
            // an editor's): one thin spot moved with the text, the rest fits.
            // With `slack`, rows that fit a row either way take no part: a
            // spelling mark drawn under a word of a line that moved a row
            // further is the spot.
            QRect spot;
            if (!slack) {
                spot = differingSpot(ia, ib, s, band.from, band.to, from, to);
            } else {
                for (int y = from; y < to; ++y) {
                    const quint64 row = band.b[std::size_t(y)];
                    if (band.a[std::size_t(y + s)] == row || band.a[std::size_t(y + s - 1)] == row ||
                        (y + s + 1 < h && band.a[std::size_t(y + s + 1)] == row))
                        continue;
                    const QRect line = differingSpot(ia, ib, s, band.from, band.to, y, y + 1);
                    spot = spot.isNull() ? line : spot.united(line);
                }
            }
            if (!spot.isNull() && blinked(ia, ib, s, fit.caret.isNull() ? spot : fit.caret.united(spot))) {
                fit.caret = fit.caret.isNull() ? spot : fit.caret.united(spot);
                // A digit that changed in one line passes for a caret too.
                if (!band.flatWhere) textBands.push_back(&band);
                continue;
            }
            // Marks a spelling check drew under words of several lines, or
            // took away, as the lines stood in the view (the caret's spot
            // above holds one only): each a few rows over what one frame
            // shows plain. A number that changed shows glyphs in both.
            if (!spot.isNull() && marks && spellingMarks(ia, ib, s, band.from, band.to, from, to)) {
                if (!band.flatWhere) textBands.push_back(&band);
                continue;
            }
            int first = -1, last = -1, count = 0;
            for (int y = from; y < to; ++y)
                if (band.a[std::size_t(y + s)] != band.b[std::size_t(y)]) {
                    if (first < 0) first = y;
                    last = y;
                    ++count;
                }
            const int span = last - first + 1;
            if (span < 16 || count * 10 < span * 9) return std::nullopt;
            // Drawn anew over a plain block (a picture's placeholder): where A
            // shows glyphs there, the rows are alike but for a number or a name.
            {
                int plain = 0, differing = 0;
                for (int x = band.from; x < band.to; ++x) {
                    bool differs = false;
                    int turnsA = 0;
                    for (int y = first; y <= last; ++y) {
                        differs = differs || rowOf(ia, y + s)[x] != rowOf(ib, y)[x];
                        turnsA += y > first && rowOf(ia, y + s)[x] != rowOf(ia, y + s - 1)[x];
                    }
                    differing += differs;
                    plain += differs && turnsA <= 2;
                }
                if (plain * 4 < differing * 3) return std::nullopt;
            }
            const QRect block(band.from, first, band.to - band.from, span);
            if (!fit.late.isNull() &&
                (std::abs(fit.late.top() - block.top()) > 8 || std::abs(fit.late.bottom() - block.bottom()) > 8))
                return std::nullopt;
            fit.late = fit.late.isNull() ? block : fit.late.united(block);
        }
        // Where the wheel's steps put the frame, a line or two of detail at
        // the end of a page is enough to place it.
        const bool wheelSays = slack && expected && s >= expected->first && s <= expected->second;
        if (edges < (wheelSays ? 40 : 200)) return std::nullopt;
        // A sidebar stands beside content that moved, and is narrower: where
        // most of the frame stands still, it did not scroll.
        if (stillWidth > 0 && (movedWidth < 2 * stillWidth || movedWidth * 2 < detailWidth)) return std::nullopt;
        // Content fits any move. Ink that stands where it stood right beside
        // text that moved (a number's last digit, a name's first word, come
        // back a whole repeat on) is that text: where it does not fit this
        // move on more than one line, the move is not this one. A caret
        // that stayed, a line drawn a row off, misfit in one place.
        {
            constexpr int kBeside = 8;
            const auto contradicts = [&](int x) {
                int runs = 0;
                bool inRun = false;
                for (int y = from; y < to; ++y) {
                    const QRgb pixel = rowOf(ib, y)[x];
                    const bool misfit = rowOf(ia, y + s)[x] != pixel &&
                                        !(slack && (rowOf(ia, y + s - 1)[x] == pixel ||
                                                    (y + s + 1 < h && rowOf(ia, y + s + 1)[x] == pixel)));
                    runs += misfit && !inRun;
                    inRun = misfit;
                }
                return runs >= 2;
            };
            for (const Band *band : textBands)
                for (int x = std::max(0, band->from - kBeside); x < std::min(w, band->to + kBeside); ++x)
                    if (standing[std::size_t(x)] && contradicts(x)) return std::nullopt;
        }
        return fit;
    };
    // Whether A's last `d` rows above `to` are the `d` rows above them
    // again, in every band that moved (down to `from`): content that repeats
    // with that period where A ends could go on so below it.
    const auto periodic = [&](int d, int from, int to) {
        int differing = 0, compared = 0;
        for (int y = std::max(to - d, from + d); y < to && differing < 4; ++y, ++compared)
            for (const Band &band : bands)
                if (band.detail && !band.flat && band.a[std::size_t(y)] != band.a[std::size_t(y - d)]) {
                    ++differing;
                    break;
                }
        return compared == 0 || differing < 4;
    };
    std::optional<Fit> chosen;
    if (slack) {
        // The shift most rows fit exactly, where the others that fit are
        // a row on: lines that moved a pixel more or less. Shifts further
        // apart are content that repeats.
        // Rows of B with no more edges where the content moves than the
        // emptiest row has (a page's border beside them): between lines.
        std::vector<int> edgesOfB(std::size_t(h), 0);
        int fewestEdges = 1 << 20;
        for (int y = 0; y < h; ++y) {
            const QRgb *rb = rowOf(ib, y);
            for (const Band &band : bands) {
                if (!band.detail || band.flat) continue;
                for (int x = band.from; x + 1 < band.to; ++x)
                    edgesOfB[std::size_t(y)] += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 24;
            }
            fewestEdges = std::min(fewestEdges, edgesOfB[std::size_t(y)]);
        }
        const auto blankRow = [&](int y) { return edgesOfB[std::size_t(y)] <= fewestEdges; };
        const auto exactRows = [&](const Fit &fit) {
            int n = 0;
            for (const Band &band : bands)
                if (band.detail && !band.flat)
                    for (int y = fit.header; y < h - fit.footer - fit.shift; ++y)
                        n += band.a[std::size_t(y + fit.shift)] == band.b[std::size_t(y)];
            return n;
        };
        // The line at the overlap's foot is A's last, the one its foot cut,
        // which a word processor may draw a row lower than the rest: every
        // row above it fits exactly, with lines of detail, and its own rows
        // a row further. Such a shift is the move, whatever the row counts.
        const auto footLineLower = [&](const Fit &fit) {
            // Rows the fit took as a bar at the bottom may be that line.
            const auto lowerOrExact = [&](int y) {
                for (const Band &band : bands) {
                    if (!band.detail || band.flat) continue;
                    const quint64 row = band.b[std::size_t(y)];
                    if (band.a[std::size_t(y + fit.shift)] != row &&
                        (y + fit.shift + 1 >= h || band.a[std::size_t(y + fit.shift + 1)] != row))
                        return false;
                }
                return true;
            };
            int end = h - fit.footer - fit.shift;
            while (end < h - fit.shift && lowerOrExact(end)) ++end;
            int cut = end - 1;
            while (cut > fit.header && blankRow(cut)) --cut;
            while (cut > fit.header && !blankRow(cut)) --cut;
            // A page's margin above the line, its border and shadow in each
            // of its rows, holds no row as empty as the gap between pages:
            // the line then starts at the first row that does not fit exactly.
            if (cut - fit.header < 16) {
                cut = fit.header;
                while (cut < end - 1) {
                    bool exactly = true;
                    for (const Band &band : bands)
                        if (band.detail && !band.flat &&
                            band.a[std::size_t(cut + 1 + fit.shift)] != band.b[std::size_t(cut + 1)]) {
                            exactly = false;
                            break;
                        }
                    if (!exactly) break;
                    ++cut;
                }
            }
            if (cut - fit.header < 16 || cut >= end - 2) return false;
            int turns = 0;
            bool further = false;
            for (const Band &band : bands) {
                if (!band.detail || band.flat) continue;
                for (int y = fit.header; y < end; ++y) {
                    const quint64 row = band.b[std::size_t(y)];
                    const bool exactly = band.a[std::size_t(y + fit.shift)] == row;
                    if (y <= cut && !exactly) return false;
                    if (y > cut && !exactly) {
                        // A's last row has no row under it to tell.
                        if (y + fit.shift + 1 >= h) continue;
                        if (band.a[std::size_t(y + fit.shift + 1)] != row) return false;
                        further = true;
                    }
                    turns += y > fit.header && y <= cut && row != band.b[std::size_t(y - 1)];
                }
            }
            return further && turns >= 8;
        };
        // The first row of the one run of rows of the overlap that do not
        // fit the shift exactly, where each of its rows fits a row further
        // (or each a row less far) or is the blank row such a line left:
        // one line, no taller than a few glyphs, drawn a row off.
        const auto lineDrawnOff = [&](const Fit &fit, int overlapEnd) -> std::optional<int> {
            const int s = fit.shift, end = h - fit.footer;
            const auto exactRow = [&](int k) {
                for (const Band &band : bands)
                    if (band.detail && !band.flat && band.a[std::size_t(k + s)] != band.b[std::size_t(k)]) return false;
                return true;
            };
            int first = -1, last = -1;
            for (int k = fit.header; k < overlapEnd; ++k) {
                if (exactRow(k)) continue;
                // Rows inside the line alike a row either way (its glyphs'
                // stems) fit at the shift too.
                if (last >= 0 && k > last + 8) return std::nullopt;
                if (first < 0) first = k;
                last = k;
            }
            if (first < 0 || last - first + 1 > 48) return std::nullopt;
            // The rest places the shift: rows of detail fit it exactly.
            int turns = 0;
            for (int k = fit.header + 1; k < overlapEnd && turns < 8; ++k) {
                if (k >= first && k <= last + 1) continue;
                for (const Band &band : bands)
                    if (band.detail && !band.flat && band.b[std::size_t(k)] != band.b[std::size_t(k - 1)]) {
                        ++turns;
                        break;
                    }
            }
            if (turns < 8) return std::nullopt;
            for (const int d : {-1, 1}) {
                bool all = true;
                for (int k = first; k <= last && all; ++k)
                    for (const Band &band : bands) {
                        if (!band.detail || band.flat) continue;
                        // In a band where the line is bounded by more blank
                        // rows, the row it left fits as it is.
                        const int at = k + s + d;
                        if ((at >= 0 && at < end && band.a[std::size_t(at)] == band.b[std::size_t(k)]) ||
                            band.a[std::size_t(k + s)] == band.b[std::size_t(k)] || leftBehind(band, k, s, end))
                            continue;
                        all = false;
                        break;
                    }
                if (!all) continue;
                // Its top inside the overlap: above it, past rows that fit
                // a row off as well (blank rows, a mark's rows alike), a row
                // that fits the shift only.
                for (int k = first - 1; k >= fit.header; --k)
                    for (const Band &band : bands)
                        if (band.detail && !band.flat && band.a[std::size_t(k + s + d)] != band.b[std::size_t(k)])
                            return first;
                return std::nullopt;
            }
            return std::nullopt;
        };
        int lowest = h, highest = -1, lowered = 0;
        std::optional<Fit> lower;
        std::vector<Fit> fitted; // each shift once, with the bars most rows fit
        std::vector<int> most;
        for (const auto &[s, bars] : candidates) {
            const std::optional<Fit> fit = judge(s, bars);
            if (!fit || !fit->late.isNull()) continue;
            lowest = std::min(lowest, s);
            highest = std::max(highest, s);
            const int n = exactRows(*fit);
            const auto same = std::find_if(fitted.begin(), fitted.end(), [&](const Fit &f) { return f.shift == s; });
            if (same == fitted.end()) {
                fitted.push_back(*fit);
                most.push_back(n);
            } else if (const std::size_t i = std::size_t(same - fitted.begin()); n > most[i]) {
                fitted[i] = *fit;
                most[i] = n;
            }
            if (footLineLower(*fit) && (!lower || lower->shift != fit->shift)) {
                ++lowered;
                lower = fit;
            }
        }
        if (fitted.empty() || highest - lowest > 2) return out;
        const auto rowFits = [&](const Fit &fit, int y) {
            for (const Band &band : bands)
                if (band.detail && !band.flat && band.a[std::size_t(y + fit.shift)] != band.b[std::size_t(y)])
                    return false;
            return true;
        };
        // A smaller shift compares one more row, and blank rows (a page's
        // margin, the gap between pages) fit a row either way: counted
        // alone they favour the wrong shift. The move fits every blank row;
        // between such shifts the rows that fit one of them only decide,
        // and where none does nothing here tells the move.
        std::vector<std::size_t> blankFit;
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            const Fit &fit = fitted[i];
            bool all = true;
            for (int y = fit.header; y < h - fit.footer - fit.shift && all; ++y) all = !blankRow(y) || rowFits(fit, y);
            if (all) blankFit.push_back(i);
        }
        bool undecided = false;
        if (blankFit.size() == 1) {
            chosen = fitted[blankFit.front()];
        } else if (blankFit.empty()) {
            // Lines moved unevenly leave blank rows off every shift: the
            // rows of detail then place it, and where none fits, nothing does.
            chosen = fitted[std::size_t(std::max_element(most.begin(), most.end()) - most.begin())];
            bool detailFits = false;
            for (int y = chosen->header; y < h - chosen->footer - chosen->shift && !detailFits; ++y)
                detailFits = !blankRow(y) && rowFits(*chosen, y);
            undecided = !detailFits;
        } else {
            int from = 0, to = h;
            for (const std::size_t i : blankFit) {
                from = std::max(from, fitted[i].header);
                to = std::min(to, h - fitted[i].footer - fitted[i].shift);
            }
            int best = -1;
            for (const std::size_t i : blankFit) {
                int own = 0;
                for (int y = from; y < to; ++y)
                    own += rowFits(fitted[i], y) && std::none_of(blankFit.begin(), blankFit.end(), [&](std::size_t j) {
                               return j != i && rowFits(fitted[j], y);
                           });
                if (own > best) {
                    best = own;
                    chosen = fitted[i];
                    undecided = false;
                } else if (own == best) {
                    undecided = true;
                }
            }
        }
        if (lowered == 1)
            chosen = lower;
        else if (undecided)
            return out;
        // The join is moved up into the gap between two lines, where rows
        // are alike a row either way and hold no more detail than the
        // emptiest row of the overlap (the page between its lines). Rows
        // alike inside one line (a block, the stems of its glyphs) are no
        // gap: the line may have moved a row further than the shift.
        const int s = chosen->shift;
        const int overlapEnd = std::min(h - chosen->footer - s, h - s - 1);
        std::vector<int> rowEdges(std::size_t(h) * bands.size(), 0);
        std::vector<int> emptiest(bands.size(), 1 << 20);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const Band &band = bands[i];
            if (!band.detail || band.flat) continue;
            for (int y = chosen->header; y < overlapEnd; ++y) {
                const QRgb *rb = rowOf(ib, y);
                int n = 0;
                for (int x = band.from; x + 1 < band.to; ++x) n += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 24;
                rowEdges[std::size_t(y) * bands.size() + i] = n;
                emptiest[i] = std::min(emptiest[i], n);
            }
        }
        const auto gapAt = [&](int y, bool blankOnly) {
            bool gap = true;
            for (std::size_t i = 0; i < bands.size() && gap; ++i) {
                const Band &band = bands[i];
                if (!band.detail || band.flat) continue;
                const quint64 row = band.b[std::size_t(y)];
                gap = band.a[std::size_t(y + s)] == row && band.a[std::size_t(y + s - 1)] == row &&
                      band.a[std::size_t(y + s + 1)] == row &&
                      (!blankOnly || rowEdges[std::size_t(y) * bands.size() + i] <= emptiest[i]);
            }
            return gap;
        };
        // Where A drew the overlap's last line a row off (the line the
        // region's foot cut, drawn lower), the seam goes above that line, so
        // that B's rows show it, and not in the blank rows under its glyphs.
        int from = overlapEnd - 1;
        {
            int topOff = -1, y = overlapEnd - 1;
            // Blank rows at the foot, under that line's glyphs.
            while (y > chosen->header + 1 && gapAt(y, true)) --y;
            for (; y > chosen->header + 1; --y) {
                bool exactly = true;
                for (const Band &band : bands)
                    if (band.detail && !band.flat && band.a[std::size_t(y + s)] != band.b[std::size_t(y)]) {
                        exactly = false;
                        break;
                    }
                if (!exactly)
                    topOff = y;
                else if (gapAt(y, true))
                    break;
            }
            if (topOff >= 0) from = topOff - 1;
        }
        const auto seamAt = [&](bool blankOnly) {
            for (int y = from; y > chosen->header + 1; --y)
                if (gapAt(y, blankOnly)) return y;
            return -1;
        };
        // Where no row so empty is alike a row either way, rows alike a row
        // either way are the gap, as before.
        int y = seamAt(true);
        // One line of the overlap drawn a row higher or lower than the rest,
        // with its blank row (the program placed it anew): the only run of
        // rows that do not fit exactly, each a row off the same way. The
        // seam goes above it, so that the newer frame shows it, as the
        // frames after it do: right above the first row that differs in any
        // column that follows the content (those left out of the bands as
        // flat too), so that the rows above, A's, are B's as well.
        bool wholeOverlap = false;
        if (const auto off = lineDrawnOff(*chosen, overlapEnd); off && (y < 0 || y >= *off)) {
            const std::vector<bool> still =
                stillColumns(ia, ib, ScrollAlignment{s, chosen->footer}, chosen->header, true);
            const auto sameRow = [&](int k) {
                const QRgb *ra = rowOf(ia, k + s), *rb = rowOf(ib, k);
                for (int x = 0; x < w; ++x)
                    if (!still[std::size_t(x)] && ra[x] != rb[x]) return false;
                return true;
            };
            int k = chosen->header;
            while (k < *off && sameRow(k)) ++k;
            y = k - 1;
            wholeOverlap = y < chosen->header;
        }
        if (y < 0 && !wholeOverlap) y = seamAt(false);
        if (wholeOverlap)
            out.seam = h - chosen->footer - s - chosen->header;
        else if (y >= 0)
            out.seam = h - chosen->footer - s - (y + 1);
        chosen->footer += out.seam;
    }
    // Where no shift fits with the bars that fit it best, the wider bars
    // are judged in a second pass, under the same rule of one shift only.
    for (const bool widened : {false, true}) {
        if (widened && chosen) break;
        for (std::size_t i = 0; i < (slack ? 0 : candidates.size()); ++i) {
            const auto &[s, bars] = candidates[i];
            std::optional<Fit> fit;
            if (!widened) fit = judge(s, bars);
            // Wider bars may cut a line, and a number changed in its lowest
            // rows would pass for a spelling mark: there only a caret as tall
            // as a few rows (a bar or a block cursor) is one.
            for (std::size_t k = 0; widened && !fit && k < wider[i].size(); ++k)
                if ((fit = judge(s, wider[i][k])) && !fit->caret.isNull() &&
                    (fit->caret.height() <= 4 || !blinked(ia, ib, s, fit->caret)))
                    fit.reset();
            if (!fit) continue;
            // Two shifts that both explain the frame: content that repeats row
            // for row. But the larger shift would take as new the rows of B
            // the smaller one fits, A's own last rows again: where A's end does
            // not repeat so (icons alike but for their names, the larger
            // overlap holding the names), the smaller one is the move.
            if (chosen &&
                (!chosen->late.isNull() || periodic(fit->shift - chosen->shift, chosen->header, h - chosen->footer))) {
                // The wider bars do not undo the refusal the first pass gave.
                if (!widened) return out;
                chosen.reset();
                break;
            }
            if (!chosen) chosen = fit;
        }
    }
    if (!chosen) {
        out.verdict = ColumnJoin::Verdict::refused;
        return out;
    }
    // More rows of detail stand where they stood than the shift fits: the
    // frame did not move. A glow at the view's foot that grew a row or two
    // fits a small shift, and with `slack` every row that stood fits shift 1
    // (a row off). Each band's rows with glyphs tell; a glow's rows, of one
    // colour across, do not.
    {
        const int s = chosen->shift;
        int stood = 0, moved = 0;
        for (const Band &band : bands) {
            if (!band.detail || band.flat) continue;
            for (int y = chosen->header; y < h - chosen->footer - s; ++y) {
                const QRgb *rb = rowOf(ib, y);
                int edges = 0;
                for (int x = band.from; x + 1 < band.to && edges < 2; ++x)
                    edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 24;
                if (edges < 2) continue;
                const quint64 row = band.b[std::size_t(y)];
                stood += band.a[std::size_t(y)] == row;
                moved += band.a[std::size_t(y + s)] == row;
            }
        }
        if (stood > moved) return out;
    }
    const int best = chosen->shift, footer = chosen->footer, header = chosen->header;
    const QRect late = chosen->late;
    out.verdict = ColumnJoin::Verdict::joined;
    out.slack = slack;
    out.alignment = ScrollAlignment{best, footer};
    out.header = header;
    out.late = late;
    return out;
}

namespace {

constexpr int kThumbColumns = 3, kBarColumns = 24;

// A scroll bar's thumb in column `x`: one run of another colour than the
// trough in each frame, as long in both (a row or two apart, its size
// rounded), gone down by less than the content went up (`shift`), the same
// pixels down its length but for its ends (a flat thumb, or one shaded with
// a light top and a dark foot). Runs that stand where they stood (its arrow
// buttons, dark or grey) are no thumb. B's thumb, where it moved so.
// `cut`: rows above `from` are hidden (our panel over the bar): a thumb may
// run on under them in A, or have stood under them, moved out since.
std::optional<std::pair<int, int>> movedThumb(const QImage &a, const QImage &b, int x, int from, int to, int shift,
                                              bool cut = false) {
    const auto runsOf = [&](const QImage &image) {
        const QRgb trough = commonColour(image, x, from, to);
        const QRgb *column = reinterpret_cast<const QRgb *>(image.constBits()) + x;
        const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
        const auto pixel = [&](int y) { return column[y * stride]; };
        std::vector<std::pair<int, int>> runs;
        for (int y = from; y < to;) {
            if (pixel(y) == trough) {
                ++y;
                continue;
            }
            int end = y;
            while (end < to && pixel(end) != trough) ++end;
            runs.emplace_back(y, end - y);
            y = end;
        }
        return runs;
    };
    std::vector<std::pair<int, int>> ra = runsOf(a), rb = runsOf(b), moved[2];
    // A thumb against an arrow button is one run with it in that frame: the
    // button, a run the other frame shows alike at the same place, comes off.
    const auto split = [&](std::vector<std::pair<int, int>> &runs, const std::vector<std::pair<int, int>> &other) {
        std::vector<std::pair<int, int>> parts;
        for (std::pair<int, int> r : runs) {
            for (const auto &q : other) {
                const bool head = q.first == r.first, foot = q.first + q.second == r.first + r.second;
                if (q.second >= r.second || (!head && !foot)) continue;
                bool alike = true;
                for (int y = q.first; y < q.first + q.second && alike; ++y) alike = rowOf(a, y)[x] == rowOf(b, y)[x];
                if (!alike) continue;
                parts.push_back(q);
                r = head ? std::pair(q.first + q.second, r.second - q.second) : std::pair(r.first, r.second - q.second);
            }
            parts.push_back(r);
        }
        runs = std::move(parts);
    };
    split(ra, rb);
    split(rb, ra);
    for (const auto &r : ra)
        if (std::find(rb.begin(), rb.end(), r) == rb.end()) moved[0].push_back(r);
    for (const auto &r : rb)
        if (std::find(ra.begin(), ra.end(), r) == ra.end()) moved[1].push_back(r);
    if (cut && moved[1].size() == 1 && moved[0].size() <= 1) {
        const std::pair<int, int> tb = moved[1].front();
        if (tb.second < 16 && tb.first != from) return std::nullopt;
        // Out from under it: it stood a row above its edge at the lowest.
        if (moved[0].empty()) return tb.first < from + shift ? std::optional(tb) : std::nullopt;
        // Its top under it in A: alike from the foot up, as far as A shows it.
        if (const std::pair<int, int> ta = moved[0].front(); ta.first == from && ta.second < tb.second - 2) {
            const int footA = ta.first + ta.second, footB = tb.first + tb.second;
            if (footB <= footA || footB - footA >= shift) return std::nullopt;
            for (int k = 2; k < ta.second; ++k)
                if (rowOf(a, footA - 1 - k)[x] != rowOf(b, footB - 1 - k)[x]) return std::nullopt;
            return tb;
        }
    }
    if (moved[0].size() != 1 || moved[1].size() != 1) return std::nullopt;
    const auto [ta, tb] = std::make_pair(moved[0].front(), moved[1].front());
    // Longer than a glyph's stroke: a name's pixels in a column at the
    // edge of a grid come and go as one run too.
    if (ta.second < 16 || tb.second < 16 || std::abs(ta.second - tb.second) > 2) return std::nullopt;
    if (tb.first <= ta.first || tb.first - ta.first >= shift) return std::nullopt;
    // Its ends may be a row or two longer in one frame.
    const int length = std::min(ta.second, tb.second);
    for (int k = 2; k < length - 2; ++k)
        if (rowOf(a, ta.first + k)[x] != rowOf(b, tb.first + k)[x]) return std::nullopt;
    return tb;
}

// Marks the columns of `thumbs` that are a thumb as still. Inside the
// window, columns of content blank but for one block in each frame could
// pass for one (a page's margin over the gaps between pages): a bar's thumb
// is a few columns wide, moved alike (a row or two apart at rounded
// corners), and ends at its sides, where the columns beside it do not turn
// at its top and its foot as a page's gap turns the text beside its margin.
// Columns in `alone` (at the window's edge) may be one by themselves.
void takeThumbs(const QImage &b, const std::vector<std::optional<std::pair<int, int>>> &thumbs,
                const std::vector<char> &alone, std::vector<bool> &still) {
    const int w = b.width(), h = b.height();
    const auto turnsAtBoth = [&](int x, const std::pair<int, int> &thumb) {
        if (x < 0 || x >= w) return false;
        const auto turn = [&](int y) { return y > 0 && y < h && rowOf(b, y)[x] != rowOf(b, y - 1)[x]; };
        return turn(thumb.first) && turn(thumb.first + thumb.second);
    };
    for (int x = 0; x < w;) {
        if (!thumbs[std::size_t(x)]) {
            ++x;
            continue;
        }
        int end = x + 1;
        while (end < w && thumbs[std::size_t(end)] &&
               std::abs(thumbs[std::size_t(end)]->first - thumbs[std::size_t(end - 1)]->first) <= 2)
            ++end;
        const auto &thumb = *thumbs[std::size_t(x + (end - x) / 2)];
        // A column beside it taken as still already is the bar's too (its
        // shaded edge, where the rest of it was a thumb to find).
        const auto beside = [&](int k) { return k >= 0 && k < w && still[std::size_t(k)]; };
        const bool inside = end - x >= kThumbColumns && end - x <= kBarColumns &&
                            (beside(x - 1) || !turnsAtBoth(x - 1, thumb)) && (beside(end) || !turnsAtBoth(end, thumb));
        for (int k = x; k < end; ++k)
            if ((!alone.empty() && alone[std::size_t(k)]) || inside) still[std::size_t(k)] = true;
        x = end;
    }
}

// A page's margin beside its text holds only the page's edges, shadow and
// corner marks, which a redraw may put a row apart from the lines: such a
// column misses the content's shift, yet over every row it shows it fits
// one a row more or less, and it stands nowhere. It moves with the page,
// as the columns beside it that follow the shift do; a sidebar's or a
// scroll bar's columns stand, or move by their own measure.
template <typename Hidden, typename FirstSeen>
std::vector<char> driftedWithPage(const QImage &a, const QImage &b, const ScrollAlignment &alignment, int header,
                                  const std::vector<char> &follows, const std::vector<char> &unchanged,
                                  const Hidden &hidden, const FirstSeen &firstSeen) {
    const int w = a.width(), h = a.height(), s = alignment.offset, bottom = h - alignment.footer;
    std::vector<int> drift(std::size_t(w), 0);
    for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(x);
        if (follows[i] || unchanged[i]) continue;
        for (const int d : {-1, 1}) {
            const int t = s + d;
            if (t <= 0) continue;
            int compared = 0, turns = 0;
            bool fits = true;
            for (int y = firstSeen(x, header); y + t < bottom && fits; ++y) {
                if (hidden(x, y + t)) continue;
                fits = rowOf(a, y + t)[x] == rowOf(b, y)[x];
                ++compared;
                turns += y > header && !hidden(x, y - 1) && rowOf(b, y)[x] != rowOf(b, y - 1)[x];
            }
            if (fits && compared >= 16 && turns > 0) {
                drift[i] = d;
                break;
            }
        }
    }
    // Beside columns that follow the shift, a run drifted alike.
    std::vector<char> out(std::size_t(w), 0);
    for (int x = 0; x < w;) {
        const int d = drift[std::size_t(x)];
        if (d == 0) {
            ++x;
            continue;
        }
        int end = x + 1;
        while (end < w && drift[std::size_t(end)] == d) ++end;
        if ((x > 0 && follows[std::size_t(x - 1)]) || (end < w && follows[std::size_t(end)]))
            std::fill(out.begin() + x, out.begin() + end, 1);
        x = end;
    }
    return out;
}

} // namespace

std::vector<bool> ScrollStitcher::stillColumns(const QImage &a, const QImage &b, const ScrollAlignment &alignment,
                                               int header, bool slack, const QRect &covered) {
    const int w = a.width(), h = a.height(), s = alignment.offset;
    std::vector<bool> still(std::size_t(w), false);
    const int to = h - alignment.footer - s;
    if (a.size() != b.size() || to - header < 16) return still;
    const int band = edgeBand(w);
    // Under our panel a frame shows what was filled in, not the column: its
    // columns are judged by their rows below it.
    const auto hidden = [&](int x, int y) {
        return y <= covered.bottom() && x >= covered.left() && x <= covered.right();
    };
    const auto firstSeen = [&](int x, int from) {
        return !covered.isEmpty() && x >= covered.left() && x <= covered.right() ? std::max(from, covered.bottom() + 1)
                                                                                 : from;
    };
    // Every column follows the content where the frames overlap (fixed bars
    // only above and below): none but a scroll bar's can stand still, and
    // the pass over the rest, the costliest of a join, is not needed.
    // Not so where our panel hides the overlap of some columns.
    bool allFollow = covered.isEmpty() || covered.bottom() < header;
    if (allFollow) {
        const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
        int y = header;
        while (y < to && std::memcmp(rowOf(a, y + s), rowOf(b, y), bytes) == 0) ++y;
        allFollow = y == to;
    }
    std::vector<char> follows(std::size_t(w), 1), unchanged(std::size_t(w), 1);
    std::vector<int> turnsA(std::size_t(w), 0), turnsB(std::size_t(w), 0);
    std::vector<int> contentTurnsA(std::size_t(w), 0), contentTurnsB(std::size_t(w), 0);
    // Where a column misses the shift: its runs of rows, how many rows, and
    // how often its ink turns in the rows that do fit.
    std::vector<int> missRuns(std::size_t(w), 0), missRows(std::size_t(w), 0), lastMiss(std::size_t(w), -2);
    std::vector<int> fittingTurns(std::size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        const QRgb *shifted = y >= header && y < to ? rowOf(a, y + s) : nullptr;
        // Lines that moved a pixel more or less than the rest still follow.
        const QRgb *less = slack && shifted && y + s - 1 >= 0 ? rowOf(a, y + s - 1) : nullptr;
        const QRgb *more = slack && shifted && y + s + 1 < h ? rowOf(a, y + s + 1) : nullptr;
        // Turns are counted where the content is: a toolbar's icons above
        // a scroll bar make it no less flat.
        const bool inContent = y > header && y < h - alignment.footer;
        const QRgb *aboveA = y > 0 ? rowOf(a, y - 1) : nullptr, *aboveB = y > 0 ? rowOf(b, y - 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (allFollow && x == band && w - band > band) x = w - band;
            if (hidden(x, y)) continue;
            const std::size_t i = std::size_t(x);
            // Where the content is: a bar across a sidebar changes under it.
            if (y >= header && y < h - alignment.footer && ra[x] != rb[x]) unchanged[i] = 0;
            if (shifted) {
                if (shifted[x] != rb[x] && !(less && less[x] == rb[x]) && !(more && more[x] == rb[x])) {
                    follows[i] = 0;
                    missRuns[i] += lastMiss[i] != y - 1;
                    lastMiss[i] = y;
                    ++missRows[i];
                } else if (aboveB && y > header) {
                    fittingTurns[i] += rb[x] != aboveB[x];
                }
            }
            if (aboveA && !hidden(x, y - 1)) {
                turnsA[i] += ra[x] != aboveA[x];
                turnsB[i] += rb[x] != aboveB[x];
                if (inContent) {
                    contentTurnsA[i] += ra[x] != aboveA[x];
                    contentTurnsB[i] += rb[x] != aboveB[x];
                }
            }
        }
    }
    const auto flat = [&](int x) {
        return turnsA[std::size_t(x)] <= flatTurns(h) && turnsB[std::size_t(x)] <= flatTurns(h);
    };
    // Flat where the content is: toolbars' icons above a scroll bar turn its
    // columns as often as text does.
    const auto flatWhere = [&](int x) {
        return contentTurnsA[std::size_t(x)] <= flatTurns(h) && contentTurnsB[std::size_t(x)] <= flatTurns(h);
    };
    // Flat but for the arrow buttons at the ends of the region: a thumb
    // between them may still be found. `buttonOnly`: the rows that stand at
    // an end turn as a button's do; blank rows alike at both ends tell
    // nothing (a column of sparse text whose foot line was drawn a row off).
    const auto flatPastEnds = [&](int x, bool buttonOnly = false) {
        bool button = false;
        const auto [turnsA, turnsB] = turnsPastEnds(a, b, x, firstSeen(x, header), h - alignment.footer, &button);
        return turnsA <= flatTurns(h) && turnsB <= flatTurns(h) && (button || !buttonOnly);
    };
    std::vector<char> barLike(std::size_t(w), 0), ink(std::size_t(w), 0);
    const std::vector<char> drifted = driftedWithPage(a, b, alignment, header, follows, unchanged, hidden, firstSeen);
    for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(x);
        // Lines that all begin with the same glyph, at the line pitch: its
        // columns are the same at the same place, and miss the shift only
        // where a cursor stands over the glyph (a line or two). Their ink
        // fits the content's shift as text does: content, not a sidebar.
        const bool inkFits = missRuns[i] <= 2 && missRows[i] <= (to - header) / 3 && fittingTurns[i] >= 4;
        ink[i] = inkFits;
        still[i] = !follows[i] && !inkFits && !drifted[i] &&
                   (unchanged[i] || flat(x) ||
                    standsStill(a, b, x, x + 1, firstSeen(x, header), h - alignment.footer) || flatPastEnds(x, true));
        barLike[i] = !follows[i] && !inkFits && !drifted[i] && !still[i] && flatWhere(x);
    }
    // A scroll bar inside the window, under toolbars: a few columns side by
    // side that miss the shift, flat where the content is, beside columns
    // that follow it or stand still. A glyph's column of a line drawn a row
    // off is flat too in a short region, but the line's other columns miss
    // the shift beside it.
    const auto besideBar = [&](int x) { return x < 0 || x >= w || follows[std::size_t(x)] || still[std::size_t(x)]; };
    for (int x = 0; x < w;) {
        if (!barLike[std::size_t(x)]) {
            ++x;
            continue;
        }
        // Columns of it that stand still already (flat down the frame) do
        // not part it.
        int end = x + 1;
        for (int k = end; k < w && (barLike[std::size_t(k)] || still[std::size_t(k)]); ++k)
            if (barLike[std::size_t(k)]) end = k + 1;
        if (end - x >= kThumbColumns && end - x <= kBarColumns && besideBar(x - 1) && besideBar(end))
            for (int k = x; k < end; ++k) still[std::size_t(k)] = true;
        x = end;
    }
    // A fixed part below the rows the frames share (a pane's grip halfway
    // down, the overlap above it): its column fits the shift only because
    // the rows compared are blank there. The same in both frames, with
    // detail below the overlap only, it stands still and is taken once.
    {
        const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
        std::vector<char> same(std::size_t(w), 1);
        std::vector<int> turnsShared(std::size_t(w), 0), turnsBelow(std::size_t(w), 0);
        for (int y = header; y < h - alignment.footer; ++y) {
            const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
            const QRgb *above = y > header ? rowOf(b, y - 1) : nullptr;
            const bool sameRow = std::memcmp(ra, rb, bytes) == 0;
            const bool flatRow = !above || std::memcmp(rb, above, bytes) == 0;
            if (sameRow && flatRow) continue;
            std::vector<int> &turns = y < to ? turnsShared : turnsBelow;
            for (int x = 0; x < w; ++x) {
                if (hidden(x, y) || (above && hidden(x, y - 1))) continue;
                if (!sameRow && ra[x] != rb[x]) same[std::size_t(x)] = 0;
                if (!flatRow && rb[x] != above[x]) ++turns[std::size_t(x)];
            }
        }
        // Where our panel hides B's shared rows, A's rows a shift lower tell
        // them in a column that repeats by the shift (blank rows of stripes,
        // the same in both frames at a whole number of stripes): it follows.
        // A fixed part (a sidebar's handle) does not repeat so. A column
        // blank where it is compared shows no repeat: a handle lower down,
        // whose rows a shift lower are the ones told, would pass for one.
        if (!covered.isEmpty())
            for (int x = std::max(0, covered.left()); x <= covered.right() && x < w; ++x) {
                bool repeats = true, detail = false;
                const int seen = std::max(header, covered.bottom() + 1);
                for (int y = seen; y + s < h && repeats; ++y) {
                    repeats = rowOf(a, y)[x] == rowOf(a, y + s)[x];
                    detail = detail || (y > seen && rowOf(a, y)[x] != rowOf(a, y - 1)[x]);
                }
                if (!repeats || !detail) continue;
                for (int y = std::max(header, covered.top()); y <= covered.bottom() + 1 && y < to; ++y)
                    if (y + s - 1 > covered.bottom() && y + s < h)
                        turnsShared[std::size_t(x)] += rowOf(a, y + s)[x] != rowOf(a, y + s - 1)[x];
            }
        // Beside another such column: one column of a glyph may match by chance.
        const auto fixedPart = [&](int x) {
            const std::size_t i = std::size_t(x);
            return x >= 0 && x < w && follows[i] && same[i] && turnsShared[i] == 0 && turnsBelow[i] > 0;
        };
        // Words that came back a whole repeat on stand where they stood and
        // fit the shift with ink in the shared rows: the longer ones of
        // their column, reached over columns that stand and fit as well
        // (no wider blank than between glyphs), are those words too, not a
        // fixed part.
        std::vector<char> repeated(std::size_t(w), 0);
        const auto passable = [&](int x) { return follows[std::size_t(x)] && same[std::size_t(x)]; };
        const auto blank = [&](int x) { return turnsShared[std::size_t(x)] == 0 && turnsBelow[std::size_t(x)] == 0; };
        for (int x = 0; x < w;) {
            if (!passable(x)) {
                ++x;
                continue;
            }
            int end = x;
            bool inked = false;
            while (end < w && passable(end)) {
                if (blank(end)) {
                    int k = end;
                    while (k < w && passable(k) && blank(k)) ++k;
                    if (k - end >= 6) break;
                    end = k;
                    continue;
                }
                inked = inked || turnsShared[std::size_t(end)] >= 2;
                ++end;
            }
            if (inked) std::fill(repeated.begin() + x, repeated.begin() + end, 1);
            x = std::max(end, x + 1);
            while (x < w && passable(x) && blank(x)) ++x;
        }
        for (int x = 0; x < w; ++x)
            if (fixedPart(x) && (fixedPart(x - 1) || fixedPart(x + 1)) && !repeated[std::size_t(x)])
                still[std::size_t(x)] = true;
    }
    // A scroll bar at either edge: flat columns whose thumb moved, though
    // where the frames overlap they may both show the trough.
    std::vector<char> edgeBar(std::size_t(w), 0);
    for (const bool left : {true, false}) {
        for (int run = 0; run < band && run < w; ++run) {
            const int x = left ? run : w - 1 - run;
            // Its arrows, shaded, turn a column as often as text does.
            if (!flat(x) && !flatWhere(x) && !scrollBarColumn(a, b, x, firstSeen(x, header + 1), h - alignment.footer))
                break;
            // Lines' first glyphs beside a fringe: at the end, with fewer
            // lines in the later frame, their columns differ in a few runs
            // as a bar's do, yet their ink fits the shift. The bar ends there.
            if (ink[std::size_t(x)]) break;
            edgeBar[std::size_t(x)] = 1;
            if (!follows[std::size_t(x)] && !unchanged[std::size_t(x)] && !drifted[std::size_t(x)])
                still[std::size_t(x)] = true;
        }
    }
    // Its thumb, wherever the bar stands. Where the frames overlap both may
    // show the trough, so that the column fits the shift.
    std::vector<std::optional<std::pair<int, int>>> thumbs{std::size_t(w)};
    // Columns that miss the shift are taken above; a thumb that moved
    // changed its column. One that missed it in a row or two only may be a
    // thumb's shaded ends fitting an arrow button's by chance.
    for (int x = 0; x < w; ++x)
        if ((follows[std::size_t(x)] || ink[std::size_t(x)]) && !still[std::size_t(x)] && !unchanged[std::size_t(x)] &&
            (edgeBar[std::size_t(x)] || flat(x) || flatWhere(x) || flatPastEnds(x)))
            thumbs[std::size_t(x)] =
                movedThumb(a, b, x, firstSeen(x, header), h - alignment.footer, s, firstSeen(x, header) > header);
    takeThumbs(b, thumbs, edgeBar, still);
    return still;
}

std::vector<bool> ScrollStitcher::stillBesideSampled(const QImage &a, const QImage &b, const ScrollAlignment &alignment,
                                                     int top) {
    const int w = a.width(), h = a.height(), s = alignment.offset, bottom = h - alignment.footer;
    std::vector<bool> still(std::size_t(w), false);
    if (a.size() != b.size() || s <= 0 || bottom - top < 16) return still;
    // The content's columns need not fit the shift pixel for pixel here
    // (text drawn anew, a row's rounding): a column is only taken as still
    // where it shows the same in both frames, or where its thumb moved.
    std::vector<char> unchanged(std::size_t(w), 1);
    std::vector<int> turnsA(std::size_t(w), 0), turnsB(std::size_t(w), 0);
    for (int y = top; y < bottom; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        const QRgb *aboveA = y > top ? rowOf(a, y - 1) : nullptr, *aboveB = y > top ? rowOf(b, y - 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(x);
            unchanged[i] &= ra[x] == rb[x];
            if (aboveA) {
                turnsA[i] += ra[x] != aboveA[x];
                turnsB[i] += rb[x] != aboveB[x];
            }
        }
    }
    // The thumb first: its columns changed, yet they are no content.
    std::vector<std::optional<std::pair<int, int>>> thumbs{std::size_t(w)};
    for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(x);
        if (!unchanged[i] && turnsA[i] <= flatTurns(h) && turnsB[i] <= flatTurns(h))
            thumbs[i] = movedThumb(a, b, x, top, bottom, s);
    }
    takeThumbs(b, thumbs, {}, still);
    // The content lies between the first and the last column that changed;
    // rows alike but for a number leave columns the same within it.
    int left = w, right = -1;
    for (int x = 0; x < w; ++x)
        if (!unchanged[std::size_t(x)] && !still[std::size_t(x)]) {
            left = std::min(left, x);
            right = x;
        }
    // Beyond it, a column the same in both frames is content still where
    // most rows fit the shift (a row or two either way) with detail there:
    // lines a whole number of lines on, a selection bar that stayed where
    // it was. Else it is a fixed part (a sidebar's handle, a bar's arrows)
    // that fits only where it is blank.
    const auto fitsNear = [&](int x) {
        for (int t = std::max(1, s - 2); t <= s + 2; ++t) {
            int misses = 0, detail = 0;
            bool fitAbove = false;
            for (int y = top; y + t < bottom; ++y) {
                const QRgb pixel = rowOf(b, y)[x];
                const bool fit = rowOf(a, y + t)[x] == pixel;
                misses += !fit;
                detail += fit && fitAbove && rowOf(b, y - 1)[x] != pixel;
                fitAbove = fit;
            }
            if (detail >= 2 && misses * 4 <= bottom - t - top) return true;
        }
        return false;
    };
    if (right < 0) return still;
    // Words that came back a whole repeat on stand where they stood: a
    // column of them that fits the shift with detail makes the columns
    // beside it that stand too (its longer words, blank in the shared rows,
    // no wider blank than between glyphs apart) content as well.
    const auto candidate = [&](int x) {
        return (x < left || x > right) && unchanged[std::size_t(x)] && !still[std::size_t(x)];
    };
    for (int x = 0; x < w;) {
        if (!candidate(x)) {
            ++x;
            continue;
        }
        int end = x;
        bool repeats = false;
        while (end < w && candidate(end)) {
            if (turnsB[std::size_t(end)] == 0) {
                int k = end;
                while (k < w && candidate(k) && turnsB[std::size_t(k)] == 0) ++k;
                if (k - end >= 6) break;
                end = k;
                continue;
            }
            repeats = repeats || fitsNear(end);
            ++end;
        }
        if (!repeats)
            for (int k = x; k < end; ++k)
                if (turnsB[std::size_t(k)] > 0) still[std::size_t(k)] = true;
        x = std::max(end, x + 1);
        while (x < w && candidate(x) && turnsB[std::size_t(x)] == 0) ++x;
    }
    return still;
}

namespace {

// B differs from A in a small block above the frame's lower part only, as a
// tip would, but the block's columns from its top down are A's rows one
// shift lower, lines of detail among them, but for a caret's spot that stood
// (a cursor on the top line): the last lines of a document moved up past its
// end, few enough to change that block only. That shift, with the rows alike
// at the foot that do not fit it (a mode line) as its footer; none where no
// shift or more than one fits so.
std::optional<ScrollAlignment> tailMovedUp(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.isNull()) return std::nullopt;
    const int w = a.width(), h = a.height();
    const QRect changed = differingSpot(a, b, 0, 0, w, 0, h);
    if (changed.isNull()) return std::nullopt;
    const int left = changed.left(), right = changed.right(), top = changed.top(), bottom = changed.bottom();
    if (right - left + 1 > w / 2 || bottom - top + 1 > h / 4 || bottom >= h - h / kBarShare) return std::nullopt;
    std::optional<ScrollAlignment> found;
    for (int s = 1; bottom + s < h; ++s) {
        int detail = 0, x0 = w, x1 = -1, y0 = h, y1 = -1, end = top;
        bool fits = true;
        for (; end + s < h; ++end) {
            const QRgb *ra = rowOf(a, end + s), *rb = rowOf(b, end);
            int edges = 0, first = w, last = -1;
            for (int x = left; x <= right; ++x) {
                if (x < right) edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 48;
                if (ra[x] == rb[x]) continue;
                first = std::min(first, x);
                last = x;
            }
            // Below the block B is A: rows that fit no more are a bar at the foot.
            if (end > bottom && last >= 0) break;
            detail += edges >= 8;
            if (last < 0) continue;
            x0 = std::min(x0, first);
            x1 = std::max(x1, last);
            y0 = std::min(y0, end);
            y1 = end;
            // No caret is so large.
            if (x1 - x0 >= 160 || y1 - y0 >= 48) {
                fits = false;
                break;
            }
        }
        if (!fits || detail < 4 || end <= bottom || h - s - end > h / kBarShare) continue;
        if (x1 >= 0 && !blinked(a, b, s, QRect(QPoint(x0, y0), QPoint(x1, y1)))) continue;
        // Above the block the rows fit too, up to a fixed bar: what moved
        // starts at the content's top.
        int above = top;
        while (above > 0 && std::memcmp(rowOf(a, above - 1 + s) + left, rowOf(b, above - 1) + left,
                                        std::size_t(right - left + 1) * sizeof(QRgb)) == 0)
            --above;
        if (above > h / 3) continue;
        if (found) return std::nullopt;
        found = ScrollAlignment{s, h - s - end};
    }
    return found;
}

} // namespace

bool ScrollStitcher::onlyAPopupChanged(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.isNull()) return false;
    const int w = a.width(), h = a.height();
    const QRect changed = differingSpot(a, b, 0, 0, w, 0, h);
    if (changed.isNull()) return false;
    const int left = changed.left(), right = changed.right(), top = changed.top(), bottom = changed.bottom();
    if (right - left + 1 > w / 2 || bottom - top + 1 > h / 4 || bottom >= h - h / kBarShare) return false;
    // Still content around it: a page that scrolled would have moved there.
    const QRect popup(left, top, right - left + 1, bottom - top + 1);
    int edges = 0;
    for (int y = 0; y < h && edges < 200; ++y) {
        const QRgb *rb = rowOf(b, y);
        for (int x = 0; x + 1 < w; ++x)
            if (!popup.contains(x, y) && !popup.contains(x + 1, y))
                edges += std::abs(qGray(rb[x]) - qGray(rb[x + 1])) >= 24;
    }
    return edges >= 200;
}

bool ScrollStitcher::paintLate(std::vector<QImage> &strips, int imageRow, const QImage &b, const QRect &rect) {
    int y = 0;
    for (QImage &strip : strips) {
        const int from = std::max(y, imageRow), to = std::min(y + strip.height(), imageRow + rect.height());
        if (from < to) {
            if (strip.format() != QImage::Format_ARGB32_Premultiplied)
                strip = strip.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (strip.isNull()) return false;
            QPainter painter(&strip);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(rect.left(), from - y),
                              b.copy(QRect(rect.left(), rect.top() + (from - imageRow), rect.width(), to - from)));
        }
        y += strip.height();
    }
    return true;
}

int ScrollStitcher::changedBarRows(const QImage &a, const QImage &b, const ScrollAlignment &alignment,
                                   const std::vector<bool> &leftOut) {
    const int w = a.width(), h = a.height(), s = alignment.offset;
    if (a.size() != b.size() || w < 1) return 0;
    // Rows of A that match B's rows s higher, within rendering noise; a row
    // with no detail matches any blank row and proves nothing.
    const auto compare = [&](int y, bool &textured) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y - s);
        int differing = 0, edges = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb pa = ra[x], pb = rb[x];
            differing += !(std::size_t(x) < leftOut.size() && leftOut[std::size_t(x)]) &&
                         (std::abs(qRed(pa) - qRed(pb)) > 24 || std::abs(qGreen(pa) - qGreen(pb)) > 24 ||
                          std::abs(qBlue(pa) - qBlue(pb)) > 24);
            if (x + 1 < w) edges += std::abs(qGray(pa) - qGray(ra[x + 1])) >= 24;
        }
        textured = edges >= 8;
        return differing <= w / 100;
    };
    // Rows that match but hold no detail, between the first row of detail
    // that matches and the end, are no bar where none under them changed
    // (blank rows above a bar's arrow the thumb left).
    const int lowest = h - alignment.footer - 1;
    int changedFrom = -1;
    for (int y = lowest; y >= std::max(s, lowest - h / kBarShare); --y) {
        bool textured = false;
        const bool matches = compare(y, textured);
        if (matches && textured) return changedFrom < 0 ? 0 : lowest - changedFrom + 1;
        if (!matches) changedFrom = y;
    }
    return 0;
}

QRect ScrollStitcher::changedBarBox(const Frame &frame) const {
    const Frame &last = previousFrame_;
    const QImage &a = last.image, &b = frame.image;
    const int w = b.width(), h = b.height();
    if (behind_ > 0 || a.size() != b.size() || totalHeight_ < h) return {};
    const QRect changed = differingSpot(a, b, 0, 0, w, 0, h);
    if (changed.isNull()) return {};
    const int left = changed.left(), right = changed.right(), top = changed.top(), bottom = changed.bottom();
    if (top < h - h / kBarShare) return {};
    // Within the bar the last join took, or a spot too narrow for rows that loaded.
    if (footer_ > 0 && top >= h - footer_) return QRect(left, top, right - left + 1, bottom - top + 1);
    if (right - left + 1 > w / 2) return {};
    // One spot: rows that differ on two lines or more, a few rows alike
    // between them, are a list's names that moved past the frame.
    for (int y = top, alike = 0; y <= bottom; ++y) {
        if (std::memcmp(rowOf(a, y), rowOf(b, y), std::size_t(w) * sizeof(QRgb)) == 0) {
            ++alike;
            continue;
        }
        if (alike >= 3) return {};
        alike = 0;
    }
    return QRect(left, top, right - left + 1, bottom - top + 1);
}

bool ScrollStitcher::takeChangedBar(const Frame &frame, const ScrollFrameSample &sample,
                                    const std::optional<ScrollMotionRegions> &regions) {
    const QImage &image = frame.image;
    const QRect bar = changedBarBox(frame);
    if (bar.isNull() || !paintLate(chunks_, totalHeight_ - image.height() + bar.top(), image, bar)) return false;
    // The bar's first change since the last join may be a pager saying it reached the end.
    if (footer_ > 0 && bar.top() >= image.height() - footer_ &&
        std::exchange(barChangedAt_, frameCount_) != frameCount_)
        ++endRefreshes_;
    previous_ = sample;
    previousFrame_ = frame;
    previousMotion_ = regions;
    remember(frame, totalHeight_ - image.height());
    return true;
}

namespace {
// Whether all that changed between the frames is a thumb in a scroll bar at
// the left or right edge: a list that loaded more below the view shortens
// it, and nothing at the foot is new (the rows there stand as joined).
bool onlyAThumbChanged(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.format() != b.format() || a.depth() != 32) return false;
    constexpr int kBarWidth = 20, kThumbRows = 40;
    const int w = a.width();
    if (w < 4 * kBarWidth) return false;
    int left = w, right = -1, top = a.height(), bottom = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (ra[x] != rb[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0 || right - left >= kBarWidth || bottom - top < kThumbRows) return false;
    return right >= w - kBarWidth || left < kBarWidth;
}
} // namespace

bool ScrollStitcher::refreshBottomBar(const Frame &frame, bool anyHeight) {
    // The image ends below the last frame: its end is not this frame's.
    if (behind_ > 0) return false;
    const Frame &last = previousFrame_;
    if (onlyAThumbChanged(last.image, frame.image)) return false;
    const int h = frame.image.height();
    if (last.rows.size() != frame.rows.size() || totalHeight_ < h) return false;
    int first = 0;
    while (first < h && last.rows[std::size_t(first)] == frame.rows[std::size_t(first)]) ++first;
    if (anyHeight) {
        if (!changedBelow(last, frame)) return false;
        first = unchangedTopRows(last, frame);
    } else if (first == h || first < h - h / kBarShare) {
        return false;
    } else {
        // What stood above it must reach into content: below rows that may
        // all be a fixed bar (a process monitor's meters) a short list whose
        // first rows happen to be alike changed, and it moved past the frame.
        if (!exactJoined_ && !stillRowsScrolledIn(frame, first)) return false;
        const std::vector<quint64> &rows = frame.innerRows.size() == frame.rows.size() ? frame.innerRows : frame.rows;
        int turns = 0;
        for (int y = std::max(1, exactJoined_ ? header_ + 1 : 1); y < first && turns < 2; ++y)
            turns += rows[std::size_t(y)] != rows[std::size_t(y - 1)];
        if (turns < 2) return false;
    }
    // The image ends with the last joined frame's bottom rows: they give way
    // to the new ones.
    std::vector<QImage> strips = chunks_;
    int n = h - first;
    while (n > 0 && !strips.empty()) {
        QImage end = strips.back();
        strips.pop_back();
        if (n < end.height()) {
            const QImage kept = renderedCopy(end, QRect(0, 0, end.width(), end.height() - n));
            if (kept.isNull()) return false;
            strips.push_back(kept);
            break;
        }
        n -= end.height();
    }
    QImage bar = renderedCopy(frame.image, QRect(0, first, frame.image.width(), h - first));
    if (bar.isNull()) return false;
    // Below the first frame, columns that stand still (a sidebar's items)
    // keep what the image shows there, as a join leaves them; the bar the
    // last join took keeps its own rows.
    if (totalHeight_ - (h - first) >= h && !strips.empty()) {
        const std::vector<char> fixed = fixedColumns(last.image, frame.image);
        const QImage &above = strips.back();
        const QRgb *edge = reinterpret_cast<const QRgb *>(above.constScanLine(above.height() - 1));
        for (int y = 0; y < bar.height() - footer_; ++y) {
            auto *row = reinterpret_cast<QRgb *>(bar.scanLine(y));
            for (int x = 0; x < bar.width(); ++x)
                if (fixed[std::size_t(x)]) row[x] = edge[x];
        }
    }
    strips.push_back(bar);
    chunks_ = std::move(strips);
    return true;
}

ScrollStitcher::ScrollStitcher(qint64 maxPixels, int maxHeight) : maxPixels_(maxPixels), maxHeight_(maxHeight) {}

std::optional<ScrollFrameSample> ScrollStitcher::makeSample(const QImage &image) {
    if (image.width() < 16 || image.height() < 32) return std::nullopt;
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32 &&
        source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_RGB32);
    if (source.isNull()) return std::nullopt;
    ScrollFrameSample sample;
    const int w = source.width();
    sample.width = std::min(w, kSampleWidth);
    sample.height = source.height();
    sample.pixels.assign(std::size_t(sample.width) * std::size_t(sample.height), 0);
    // Squeezed horizontally only, each sample column the mean of the frame
    // columns it covers: one sample row stays one frame row, and a glyph
    // narrower than a sample column still shows (a column picked out of
    // several would step over the digits of a terminal's lines).
    std::vector<int> first(std::size_t(sample.width) + 1);
    for (int x = 0; x <= sample.width; ++x) first[std::size_t(x)] = int(qint64(x) * w / sample.width);
    for (int y = 0; y < sample.height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        std::uint8_t *out = sample.pixels.data() + std::size_t(y) * std::size_t(sample.width);
        for (int x = 0; x < sample.width; ++x) {
            const int from = first[std::size_t(x)], to = first[std::size_t(x) + 1];
            int r = 0, g = 0, b = 0;
            for (int c = from; c < to; ++c) {
                r += qRed(line[c]);
                g += qGreen(line[c]);
                b += qBlue(line[c]);
            }
            // qGray's weights, on the column's mean colour.
            const int weighted = r * 11 + g * 16 + b * 5, scale = 32 * (to - from);
            out[x] = std::uint8_t(weighted / scale);
        }
    }
    return sample;
}

void ScrollStitcher::leaveOut(const QRect &covered) {
    if (previous_ || covered.isEmpty()) return;
    covered_ = covered;
    filled_.clear();
    filledSeen_.clear();
}

bool ScrollStitcher::retake(const QImage &whole) {
    // A frame joined past the image's end or moved sideways is no plain
    // copy of the image's end.
    if (!previous_ || whole.isNull() || behind_ > 0 || !sideways_.empty()) return false;
    // Our panel's place filled as a join fills it: from the frames before.
    std::vector<char> seen;
    const QImage b = covered_.isEmpty() ? pixelsOf(whole) : filledIn(whole, &seen);
    if (b.isNull()) return false;
    const QImage &a = previousFrame_.image;
    const int w = b.width(), h = b.height();
    if (a.size() != b.size() || totalHeight_ < h) return false;
    // Below the first frame the image holds a fixed bar at its top once:
    // the rows under it are the last frame's from there down.
    const int from = frameCount_ > 1 && exactJoined_ ? std::clamp(header_, 0, h) : 0;
    const std::size_t bytes = std::size_t(w) * sizeof(QRgb);
    int detailed = 0, kept = 0, changed = 0;
    for (int y = from; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        const bool same = std::memcmp(ra, rb, bytes) == 0;
        changed += !same;
        if (std::all_of(ra, ra + w, [&](QRgb p) { return p == ra[0]; })) continue;
        ++detailed;
        kept += same;
    }
    // Rows a view moved by even a row would share only where they are blank.
    if (changed == 0 || detailed < 16 || 3 * kept < 2 * detailed) return false;
    const std::optional<ScrollFrameSample> sample = makeSample(b);
    if (!sample) return false;
    // The pixels drawn since, row by row, into the image's end.
    for (int y = from; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        int left = 0, right = w - 1;
        while (left < w && ra[left] == rb[left]) ++left;
        if (left == w) continue;
        while (ra[right] == rb[right]) --right;
        if (!paintLate(chunks_, totalHeight_ - h + y, b, QRect(left, y, right - left + 1, 1))) return false;
    }
    Frame frame{b, rowHashes(b), {}};
    if (w - 2 * edgeBand(w) >= 16) frame.innerRows = rowHashes(b, edgeBand(w), w - edgeBand(w));
    previous_ = candidate_ = sample;
    previousFrame_ = candidateFrame_ = frame;
    previousMotion_.reset();
    waitingSince_.reset();
    lastTaken_ = pixelsOf(whole);
    if (!covered_.isEmpty() && !filled_.empty()) {
        filled_.back() = b;
        filledSeen_.back() = std::move(seen);
    }
    remember(frame, totalHeight_ - h);
    return true;
}

ScrollStitchResult ScrollStitcher::addFrame(const QImage &whole, bool force, double time) {
    using Kind = ScrollStitchResult::Kind;
    if (!previous_ || whole.isNull()) {
        const ScrollStitchResult first = joinFilled(whole, force, time);
        if (first.kind == Kind::joined) lastTaken_ = pixelsOf(whole);
        return first;
    }
    const QImage raw = pixelsOf(whole);
    // Each move undone in turn, the newest first. A tip stands where it
    // showed, over the content: it stays, with what its moves would have
    // left of it beside it.
    const auto placed = [&](const std::vector<SidewaysMove> &moves) {
        if (moves.empty()) return raw;
        QImage out = undoSidewaysMoves(raw, previousFrame_.image, moves);
        int dx = 0;
        for (const SidewaysMove &move : moves) dx += move.dx;
        for (const QRect &box : framedBoxes(raw)) {
            const QRect kept = box.united(box.translated(-dx, 0)).intersected(raw.rect());
            for (int y = kept.top(); y <= kept.bottom(); ++y)
                std::memcpy(out.scanLine(y) + kept.left() * 4, raw.constScanLine(y) + kept.left() * 4,
                            std::size_t(kept.width()) * 4);
        }
        return out;
    };
    const std::optional<ScrollFrameSample> candidate = candidate_;
    const Frame candidateFrame = candidateFrame_;
    const std::optional<double> waitingSince = waitingSince_;
    const auto join = [&](const std::vector<SidewaysMove> &moves) {
        const ScrollStitchResult joined = joinFilled(placed(moves), force, time);
        if (joined.kind == Kind::joined) {
            sideways_ = moves;
            lastTaken_ = raw;
        }
        return joined;
    };
    const ScrollStitchResult result = join(sideways_);
    // Waiting, once a frame joined: it joined none while it moved.
    if (result.kind != Kind::noJoin && result.kind != Kind::waiting) return result;
    // The content moved sideways since the last join (or back): the frame
    // is tried again as if it came in its place.
    const std::optional<SidewaysMove> move = findSidewaysMove(previousFrame_.image, raw);
    // Against the last frame as it was taken, a move of part of what moved
    // before (a row header whose numbers stood as its edge moved on): the
    // moves one after another.
    std::vector<SidewaysMove> chained;
    if (!sideways_.empty() && sideways_.size() < 8 && lastTaken_.size() == raw.size())
        if (const std::optional<SidewaysMove> step = findSidewaysMove(lastTaken_, raw)) {
            chained = sideways_;
            chained.push_back(*step);
        }
    const std::vector<SidewaysMove> direct = move ? std::vector<SidewaysMove>{*move} : std::vector<SidewaysMove>{};
    if (direct == sideways_ && chained.empty()) return result;
    // The tip the last joined frame showed went with the move (a sheet hides
    // its row tip as its header widens): the rows under it are the image's.
    if (const std::vector<QRect> boxes = framedBoxes(previousFrame_.image);
        boxes.size() == 1 && framedBoxes(raw).empty() && !recent_.empty() &&
        recent_.back().first.image.cacheKey() == previousFrame_.image.cacheKey()) {
        const QRect box = boxes.front();
        const int top = recent_.back().second + box.top();
        if (top >= 0 && top + box.height() <= totalHeight_ - footer_) {
            QImage image = previousFrame_.image.copy();
            int y = 0;
            for (const QImage &strip : chunks_) {
                for (int row = std::max(y, top); row < std::min(y + strip.height(), top + box.height()); ++row)
                    for (int x = box.left(); x <= box.right(); ++x)
                        image.setPixel(x, box.top() + row - top, strip.pixel(x, row - y) | 0xff000000u);
                y += strip.height();
            }
            if (const std::optional<ScrollFrameSample> sample = makeSample(image)) {
                previousFrame_ = Frame{image, rowHashes(image), {}};
                if (image.width() - 2 * edgeBand(image.width()) >= 16)
                    previousFrame_.innerRows =
                        rowHashes(image, edgeBand(image.width()), image.width() - edgeBand(image.width()));
                previous_ = sample;
                recent_.back().first = previousFrame_;
            }
        }
    }
    const auto retry = [&](const std::vector<SidewaysMove> &moves) {
        candidate_ = candidate;
        candidateFrame_ = candidateFrame;
        waitingSince_ = waitingSince;
        // The frame stood still as the first try placed it: so it does as
        // any moves place it.
        if (result.kind == Kind::noJoin && candidate_) {
            const QImage still = covered_.isEmpty() ? placed(moves) : filledIn(placed(moves), nullptr);
            if (const std::optional<ScrollFrameSample> sample = makeSample(still)) {
                candidate_ = sample;
                candidateFrame_ = Frame{still, rowHashes(still), {}};
                if (still.width() - 2 * edgeBand(still.width()) >= 16)
                    candidateFrame_.innerRows =
                        rowHashes(still, edgeBand(still.width()), still.width() - edgeBand(still.width()));
            }
        }
        return join(moves);
    };
    // Where no retry joins, the next frame is compared with this one as the
    // moves known so far place it: it settles as it stands still.
    const std::optional<ScrollFrameSample> firstCandidate = candidate_;
    const Frame firstCandidateFrame = candidateFrame_;
    const std::optional<double> firstWaitingSince = waitingSince_;
    // The chain first: a move found against the image's layout may fit the
    // cells and carry a part that moved less (the numbers) with them.
    ScrollStitchResult again = result;
    if (!chained.empty()) again = retry(chained);
    if (again.kind != Kind::joined && direct != sideways_ && direct != chained) again = retry(direct);
    if (again.kind == Kind::noJoin || again.kind == Kind::waiting) {
        candidate_ = firstCandidate;
        candidateFrame_ = firstCandidateFrame;
        waitingSince_ = firstWaitingSince;
        return result;
    }
    return again;
}

ScrollStitchResult ScrollStitcher::joinFilled(const QImage &whole, bool force, double time) {
    using Kind = ScrollStitchResult::Kind;
    const auto counted = [this](const ScrollStitchResult &result) {
        if (result.kind == Kind::joined) refusedSinceJoin_ = 0;
        if (result.kind == Kind::noJoin) ++refusedSinceJoin_;
        return result;
    };
    if (covered_.isEmpty() || whole.isNull()) return counted(joinFrame(whole, force, time));
    std::vector<char> seen;
    const QImage frame = filledIn(whole, &seen);
    if (frame.isNull()) return ScrollStitchResult::of(Kind::invalidFrame);
    const ScrollStitchResult result = counted(joinFrame(frame, force, time));
    if (result.kind == Kind::joined) {
        filled_.push_back(frame);
        filledSeen_.push_back(std::move(seen));
        // Enough to fill a frame the wheel turned back a step or two.
        if (filled_.size() > 4) {
            filled_.erase(filled_.begin());
            filledSeen_.erase(filledSeen_.begin());
        }
    }
    return result;
}

namespace {

// How B's rows stand to A's where a rectangle of both is left out: the rows
// alike at the top and the bottom (fixed bars) and the one shift at which
// every other row of B is A's row, pixel for pixel, outside the rectangle.
// Columns alike in both frames (a fixed sidebar, a blank margin) and the
// edges' columns (a scroll bar) tell nothing and are left out too. A's rows
// marked in `seenA` show under the rectangle what a frame showed there, and
// are compared there too. `newest`: A is the frame joined last.
struct CoveredFit {
    std::optional<int> shift; // none: no shift or more than one fits
    int header = 0, footer = 0;
};

CoveredFit coveredFit(const QImage &a, const QImage &b, const QRect &covered, int band, const std::vector<char> &seenA,
                      bool newest) {
    CoveredFit fit;
    const int w = a.width(), h = a.height();
    if (b.size() != a.size() || h < 1) return fit;
    const auto inRows = [&](int y) { return y >= covered.top() && y <= covered.bottom(); };
    const auto hiddenInA = [&](int y) {
        return inRows(y) && !(std::size_t(y) < seenA.size() && seenA[std::size_t(y)]);
    };
    const auto inRect = [&](int x, int y) { return inRows(y) && x >= covered.left() && x <= covered.right(); };
    std::vector<char> moved(std::size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        for (int x = band; x < w - band; ++x)
            if (!moved[std::size_t(x)] && ra[x] != rb[x] && !inRect(x, y)) moved[std::size_t(x)] = 1;
    }
    std::vector<int> outside, all;
    for (int x = band; x < w - band; ++x) {
        if (!moved[std::size_t(x)]) continue;
        all.push_back(x);
        if (x < covered.left() || x > covered.right()) outside.push_back(x);
    }
    if (all.empty()) {
        fit.shift = 0;
        fit.header = h;
        return fit;
    }
    // Of each row: its columns beside the rectangle, and all of them.
    const auto hashes = [&](const QImage &image, const std::vector<int> &columns) {
        std::vector<quint64> out(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) {
            const QRgb *row = rowOf(image, y);
            quint64 value = 0xcbf29ce484222325ULL;
            for (const int x : columns) value = (value ^ row[x]) * 0x100000001B3ULL;
            out[std::size_t(y)] = value;
        }
        return out;
    };
    const std::vector<quint64> pa = hashes(a, outside), pb = hashes(b, outside), fa = hashes(a, all),
                               fb = hashes(b, all);
    const auto same = [&](int ya, int yb) {
        return hiddenInA(ya) || inRows(yb) ? pa[std::size_t(ya)] == pb[std::size_t(yb)]
                                           : fa[std::size_t(ya)] == fb[std::size_t(yb)];
    };
    while (fit.header < h / 3 && same(fit.header, fit.header)) ++fit.header;
    while (fit.footer < h / 3 && same(h - 1 - fit.footer, h - 1 - fit.footer)) ++fit.footer;
    // A bar at the bottom whose words changed (a page number): its rows
    // alike but for a few glyphs.
    const auto nearlySame = [&](int y) {
        const QRgb *ra = rowOf(a, y), *rb = rowOf(b, y);
        std::size_t differing = 0;
        for (const int x : all) differing += ra[x] != rb[x];
        return differing * 10 < all.size();
    };
    const int strictFooter = fit.footer;
    while (fit.footer < h / 5 && nearlySame(h - 1 - fit.footer)) ++fit.footer;
    const int top = fit.header, bottom = h - fit.footer;
    // Rows alike at the top in the rectangle's rows are known by the columns
    // beside it only: where those are blank stripes, a stripe of the list
    // that came back a whole repeat on passes for a fixed bar. At each shift
    // the rows of them that fit it, up from the header's foot, are content.
    int beside = top;
    while (beside > 0 && inRows(beside - 1)) --beside;
    const auto topFor = [&](int s) {
        int t = top;
        for (; t > beside; --t) {
            const int y = std::max(t - 1, t - 1 - s);
            if (y + s < 0 || y + s >= h || y >= h || !same(y + s, y)) break;
        }
        return t;
    };
    // Rows alike but for a few glyphs above the bar at the bottom may be a
    // list's blank rows beside a few glyphs: those that fit the shift are
    // content, down from the footer's top (our rectangle may leave only a
    // few rows below it to place the frame).
    const auto bottomFor = [&](int s) {
        int end = bottom;
        for (; end < h - strictFooter; ++end) {
            const int y = std::min(end, end - s);
            if (y < 0 || y + s < 0 || y + s >= h || !same(y + s, y)) break;
        }
        return end;
    };
    // Rows of B with ink in the rectangle's columns (text, not a blank
    // stripe). The rectangle's rows are compared by the columns beside it
    // only, and there a list's blank stripes fit its text's period at
    // several shifts: a shift that compares such rows below the rectangle's
    // foot is placed by the text it hides above; one that compares none is
    // placed by those stripes alone.
    const auto isUnder = [&](int x) { return x >= covered.left() && x <= covered.right(); };
    // Of each row, whether it turns colour twice at least between
    // neighbouring `columns` (only those under the rectangle: `underOnly`).
    const auto inked = [&](const std::vector<int> &columns, bool underOnly) {
        std::vector<char> out(std::size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            const QRgb *row = rowOf(b, y);
            int edges = 0;
            for (std::size_t i = 1; i < columns.size() && edges < 2; ++i)
                edges += columns[i] == columns[i - 1] + 1 &&
                         (!underOnly || (isUnder(columns[i]) && isUnder(columns[i - 1]))) &&
                         row[columns[i]] != row[columns[i - 1]];
            out[std::size_t(y)] = edges >= 2;
        }
        return out;
    };
    const std::vector<char> inkUnder = inked(all, true);
    // Rows with ink in the columns compared: a shift that fits blank rows
    // only (stripes, a bar's trough where its thumb is not) fits their
    // period at several shifts, of which the rows compared may show one.
    const std::vector<char> inkAll = inked(all, false), inkBeside = inked(outside, false);
    const auto inkCompared = [&](int s, int from, int to) {
        int rows = 0;
        for (int y = from; y < to && rows < 2; ++y)
            rows += inRows(y) || hiddenInA(y + s) ? inkBeside[std::size_t(y)] : inkAll[std::size_t(y)];
        return rows >= 2;
    };
    const auto placedUnder = [&](const std::vector<char> &ink, int s, int from, int to) {
        int rows = 0;
        for (int y = from; y < to && rows < 2; ++y) rows += !inRows(y) && !hiddenInA(y + s) && ink[std::size_t(y)];
        return rows >= 2;
    };
    // Shifts that fit by blank rows only: taken last, where no other places the frame.
    std::vector<int> blankFits;
    // Too few rows shared say little: an icon's rows between two names fit
    // a row of icons on as well. Shifts that share a quarter of the rows
    // first, then those that share an eighth.
    for (const auto &[least, most] : {std::pair(std::max(32, (bottom - top) / 4), bottom - top),
                                      std::pair(std::max(32, (bottom - top) / 8), std::max(32, (bottom - top) / 4))}) {
        std::vector<std::pair<int, bool>> fitting; // each shift, and whether the hidden text's rows placed it
        for (int s = -(bottom - top - 1); s < bottom - top; ++s) {
            if (s == 0) continue;
            const int t = topFor(s), end = bottomFor(s), from = std::max(t, t - s), to = std::min(end, end - s);
            if (to - from < least || to - from >= most) continue;
            bool fits = true, detail = false;
            for (int y = from; y < to && fits; ++y) {
                fits = same(y + s, y);
                detail = detail || pb[std::size_t(y)] != pb[std::size_t(from)];
            }
            if (!fits || !detail) continue;
            if (inkCompared(s, from, to))
                fitting.emplace_back(s, placedUnder(inkUnder, s, from, to));
            else
                blankFits.push_back(s);
        }
        const bool byText = std::any_of(fitting.begin(), fitting.end(), [](const auto &f) { return f.second; });
        int count = 0;
        for (const auto &[s, placed] : fitting)
            if (placed || !byText) {
                ++count;
                fit.shift = s;
            }
        // Rows alike at two shifts (blank rows, lines repeated): nothing places it.
        if (count > 1) {
            fit.shift.reset();
            return fit;
        }
        if (fit.shift) break;
    }
    // No shift fits every column: columns beside the content that do not
    // follow it (a ruler marking the page's place). The one shift that every
    // band of columns with detail fits, row for row, but for bands side by
    // side at one place, a quarter of them at most.
    if (!fit.shift) {
        constexpr int kBand = 32, kThumbWidth = 24;
        // The rectangle's columns too, by their rows below it where those
        // hold ink: beside it there may be only blank stripes.
        std::vector<std::vector<int>> columns;
        std::vector<char> under;
        for (const int x : all) {
            if (columns.empty() || x / kBand != columns.back().front() / kBand || isUnder(x) != bool(under.back())) {
                columns.emplace_back();
                under.push_back(isUnder(x));
            }
            columns.back().push_back(x);
        }
        std::vector<std::vector<quint64>> ba, bb;
        std::vector<std::vector<char>> ink;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            ba.push_back(hashes(a, columns[k]));
            bb.push_back(hashes(b, columns[k]));
            ink.push_back(under[k] ? inked(columns[k], true) : std::vector<char>());
        }
        // Shifts that share a quarter of the rows first, as above; then,
        // where our rectangle hides columns that moved, those that share an
        // eighth: its foot may leave few rows below it to place the frame.
        // Only against the frame joined last: an older one shares fewer rows
        // still, blank ones as often as not (a page's gap).
        const bool hidesContent = newest && std::any_of(under.begin(), under.end(), [](char u) { return u; });
        for (int pass = 0; pass < 2; ++pass) {
            int bestCount = 0;
            bool tied = false;
            for (int s = -(bottom - top - 1); s < bottom - top; ++s) {
                if (s == 0) continue;
                const int t = topFor(s), end = bottomFor(s), from = std::max(t, t - s), to = std::min(end, end - s);
                if (to - from < std::max(32, (bottom - top) / (pass ? 8 : 4)) ||
                    (pass && to - from >= std::max(32, (bottom - top) / 4)))
                    continue;
                int detail = 0, fitting = 0, firstOff = -1, lastOff = -1;
                std::vector<std::size_t> off;
                for (std::size_t k = 0; k < columns.size(); ++k) {
                    const std::vector<quint64> &ra = ba[k], &rb = bb[k];
                    bool fits = true, moved = false;
                    if (under[k]) {
                        if (!placedUnder(ink[k], s, from, to)) continue;
                        for (int y = from; y < to && fits; ++y)
                            fits = inRows(y) || hiddenInA(y + s) || ra[std::size_t(y + s)] == rb[std::size_t(y)];
                        moved = true;
                    }
                    for (int y = from; y < to && fits && !under[k]; ++y) {
                        moved = moved || rb[std::size_t(y)] != rb[std::size_t(from)];
                        fits = ra[std::size_t(y + s)] == rb[std::size_t(y)];
                    }
                    if (fits && !moved) continue;
                    ++detail;
                    if (fits) {
                        ++fitting;
                    } else {
                        if (firstOff < 0) firstOff = int(k);
                        lastOff = int(k);
                        off.push_back(k);
                    }
                }
                if (detail < 4) continue;
                const bool plain =
                    fitting * 4 >= detail * 3 && (firstOff < 0 || (lastOff - firstOff + 1) * 4 <= detail);
                // Where our rectangle hides the content's columns, few bands
                // beside it may hold detail: a bar's thumb beside them misfits
                // in a few columns side by side.
                const bool sideBySide = firstOff < 0 || lastOff - firstOff + 1 == detail - fitting;
                if (!plain && !(hidesContent && fitting >= 3 && sideBySide)) continue;
                // The columns that misfit. Text under the rectangle that
                // misfits in more of them than a bar's thumb takes is no
                // ruler: the shift is not this one.
                int misfitColumns = 0, underMisfit = 0;
                for (const std::size_t k : off)
                    for (const int x : columns[k])
                        for (int y = from; y < to; ++y)
                            if (!(under[k] && (inRows(y) || hiddenInA(y + s))) &&
                                rowOf(a, y + s)[x] != rowOf(b, y)[x]) {
                                ++misfitColumns;
                                underMisfit += under[k];
                                break;
                            }
                if (underMisfit > kThumbWidth || (!plain && misfitColumns > kThumbWidth)) continue;
                if (fitting > bestCount) {
                    bestCount = fitting;
                    tied = false;
                    fit.shift = s;
                } else if (fitting == bestCount) {
                    tied = true;
                }
            }
            if (tied) fit.shift.reset();
            if (fit.shift || tied || !hidesContent) break;
        }
    }
    if (!fit.shift && blankFits.size() == 1) fit.shift = blankFits.front();
    // Rows alike at the bottom that also fit the shift (blank rows past a
    // page's end) are content, not a bar.
    if (fit.shift)
        while (fit.footer > 0 && h - fit.footer - *fit.shift >= 0 && h - fit.footer - *fit.shift < h &&
               same(h - fit.footer, h - fit.footer - *fit.shift))
            --fit.footer;
    if (fit.shift) fit.header = topFor(*fit.shift);
    return fit;
}

} // namespace

QImage ScrollStitcher::filledIn(const QImage &whole, std::vector<char> *seen) {
    QImage out = pixelsOf(whole).convertToFormat(QImage::Format_RGB32);
    if (out.isNull()) return {};
    const int h = out.height(), w = out.width();
    std::vector<char> shown(std::size_t(h), 1);
    const QRect place = covered_.intersected(out.rect());
    const auto give = [&] {
        if (seen) *seen = std::move(shown);
        return out;
    };
    if (place.isEmpty()) return give();
    const auto seenIn = [&](std::size_t k, int y) {
        return !place.contains(place.left(), y) ||
               (k < filledSeen_.size() && std::size_t(y) < filledSeen_[k].size() && filledSeen_[k][std::size_t(y)]);
    };
    if (filled_.empty()) {
        // Its place shows the colour most of its edge shows: what it covers was never seen.
        std::vector<QRgb> around;
        const QRect ring = place.adjusted(-2, -2, 2, 2).intersected(out.rect());
        for (int y = ring.top(); y <= ring.bottom(); ++y)
            for (int x = ring.left(); x <= ring.right(); ++x)
                if (!place.contains(x, y)) around.push_back(rowOf(out, y)[x] | 0xff000000);
        std::sort(around.begin(), around.end());
        coveredFill_ = around.empty() ? qRgb(255, 255, 255) : around.front();
        for (std::size_t i = 0, best = 0; i < around.size();) {
            std::size_t j = i;
            while (j < around.size() && around[j] == around[i]) ++j;
            if (j - i > best) {
                best = j - i;
                coveredFill_ = around[i];
            }
            i = j;
        }
    }
    const int band = w - 2 * edgeBand(w) >= 16 ? edgeBand(w) : 0;
    std::vector<char> done(std::size_t(place.height()), 0);
    for (int y = place.top(); y <= place.bottom(); ++y) shown[std::size_t(y)] = 0;
    // Row `source` of the frame joined `k`th, into row `y`.
    const auto copyFrom = [&](std::size_t k, int source, int y) {
        std::memcpy(reinterpret_cast<QRgb *>(out.scanLine(y)) + place.left(), rowOf(filled_[k], source) + place.left(),
                    std::size_t(place.width()) * sizeof(QRgb));
        done[std::size_t(y - place.top())] = 1;
        shown[std::size_t(y)] = seenIn(k, source);
    };
    bool newestPlaced = false;
    CoveredFit newest;
    for (auto it = filled_.rbegin(); it != filled_.rend(); ++it) {
        const QImage &a = *it;
        const std::size_t k = std::size_t(filled_.rend() - it - 1);
        const CoveredFit fit = coveredFit(
            a, out, place, band, k < filledSeen_.size() ? filledSeen_[k] : std::vector<char>(), it == filled_.rbegin());
        if (it == filled_.rbegin()) {
            newestPlaced = fit.shift.has_value();
            newest = fit;
        }
        bool all = true;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            if (done[std::size_t(y - place.top())]) continue;
            if (y < fit.header) {
                copyFrom(k, y, y);
            } else if (fit.shift && y + *fit.shift >= fit.header && y + *fit.shift < h - fit.footer) {
                copyFrom(k, y + *fit.shift, y);
            } else {
                all = false;
            }
        }
        // Moved on from it: the rows it did not give were below everything joined.
        if (all || (fit.shift && *fit.shift >= 0)) break;
    }
    for (int y = place.top(); y <= place.bottom(); ++y) {
        if (done[std::size_t(y - place.top())]) continue;
        // Nothing placed the frame: what the last one showed there (content
        // that did not move, a caret that blinked). Else it was never seen.
        if (!newestPlaced && !filled_.empty()) {
            copyFrom(filled_.size() - 1, y, y);
            continue;
        }
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        std::fill(row + place.left(), row + place.right() + 1, coveredFill_);
    }
    // Columns under it that stand still beside the content (a scroll bar's
    // arrows, a strip of tabs): what they showed there, not a copy moved
    // with the content, which would pass for content in their column.
    if (newestPlaced && *newest.shift != 0) {
        const QImage &a = filled_.back();
        const int s = *newest.shift, top = newest.header, bottom = h - newest.footer;
        const auto inPlace = [&](int y) { return y >= place.top() && y <= place.bottom(); };
        // A thumb that moved a few rows stands still all the same: its
        // column keeps nearer to where it stood than to the content's move.
        for (int x = place.left(); x <= place.right(); ++x) {
            int stillMisses = 0, movedMisses = 0;
            for (int y = top; y < bottom; ++y) {
                if (inPlace(y)) continue;
                const QRgb pixel = rowOf(out, y)[x];
                stillMisses += pixel != rowOf(a, y)[x];
                movedMisses += y + s >= top && y + s < bottom && !inPlace(y + s) && rowOf(a, y + s)[x] != pixel;
            }
            if (stillMisses < movedMisses)
                for (int y = place.top(); y <= place.bottom(); ++y) {
                    reinterpret_cast<QRgb *>(out.scanLine(y))[x] = rowOf(a, y)[x];
                    shown[std::size_t(y)] = shown[std::size_t(y)] && seenIn(filled_.size() - 1, y);
                }
        }
    }
    return give();
}

ScrollStitchResult ScrollStitcher::joinFrame(const QImage &image, bool force, double time) {
    using Kind = ScrollStitchResult::Kind;
    const int w = image.width(), h = image.height();
    if (w < 1 || h < 1 || h > maxHeight_ || maxPixels_ / h < w) return ScrollStitchResult::of(Kind::invalidFrame);
    const auto sample = makeSample(image);
    if (!sample) return ScrollStitchResult::of(Kind::invalidFrame);
    Frame frame{pixelsOf(image), {}};
    frame.rows = rowHashes(frame.image);
    if (w - 2 * edgeBand(w) >= 16) frame.innerRows = rowHashes(frame.image, edgeBand(w), w - edgeBand(w));

    bool same = false, stillExceptMotion = false;
    std::optional<ScrollMotionRegions> regions;
    const bool firstFrame = !candidate_.has_value();
    if (candidate_) {
        same = !frameChanged(*candidate_, *sample);
        regions = detectMotionRegions(*candidate_, *sample);
        stillExceptMotion =
            regions && alignFrames(*candidate_, *sample, {false, true, false}, &*regions, &*regions).has_value();
        // Scrolled lines alike but for a few glyphs (a terminal's numbers)
        // look still but for those glyphs: a scroll that explains every pixel
        // is no motion.
        if (regions && (exactShift(candidateFrame_, frame) || changedBelow(candidateFrame_, frame) ||
                        shiftPastRecolouredBand(candidateFrame_, frame, nullptr) ||
                        shiftBesideAStandingBar(candidateFrame_.image, frame.image, candidateFrame_.rows, frame.rows,
                                                exactJoined_ ? header_ : 0, nullptr))) {
            stillExceptMotion = false;
            regions.reset();
        }
    }
    const bool matchesPrevious =
        previousWasDynamic_ && stillExceptMotion && previous_ &&
        alignFrames(*previous_, *sample, {false, true, false}, previousMotion_ ? &*previousMotion_ : nullptr, &*regions)
            .has_value();
    if (!waitingSince_) waitingSince_ = time;
    const double elapsed = time - *waitingSince_;
    bool settled;
    if (!stillExceptMotion)
        settled = same;
    else if (same || regions->horizontal)
        settled = true;
    else
        settled = elapsed >= kSettleSeconds || matchesPrevious;
    const bool marquee = stillExceptMotion && regions->horizontal;
    candidate_ = sample;
    candidateFrame_ = frame;
    motionStatus_ = {};

    if (!force && !settled && !previous_ && elapsed < kSettleSeconds) {
        if (!firstFrame)
            motionStatus_ = ScrollMotionStatus::waitingFor(std::max(1, int(std::ceil(kSettleSeconds - elapsed))));
        return ScrollStitchResult::of(Kind::waiting);
    }

    const bool dynamicJoin = marquee ? true : same ? false : stillExceptMotion ? true : elapsed >= kSettleSeconds;
    tipSeen_ = QRect();
    joinedPitch_ = 0;
    ScrollStitchResult result = appendStrip(frame, *sample, stillExceptMotion ? regions : std::nullopt);
    if (result.kind == Kind::noJoin && previousFrame_.image.size() == frame.image.size() &&
        footFoundHigher(previousFrame_.image, frame.image, previousFrame_.rows, frame.rows, exactJoined_ ? header_ : 0,
                        nullptr)) {
        byFoot_ = true;
        result = appendStrip(frame, *sample, stillExceptMotion ? regions : std::nullopt);
        byFoot_ = false;
    }
    // A step that brings the tip in with its new rows needs a later frame
    // that shows the rows under it, below the fixed bar: a longer one
    // carries them past the next frame's top, and the tip stays in the
    // image. Steps are safe that leave the tip in the overlap, that stay
    // within its top, or that are at most half the moving part (the next
    // step then leaves the rows new with this one in the next frame).
    if (result.kind == Kind::joined) {
        tipReach_.reset();
        if (!tipSeen_.isNull()) {
            const int top = exactJoined_ ? header_ : 0, moving = frameHeight_ - top - footer_;
            tipReach_ = std::max({frameHeight_ - footer_ - tipSeen_.bottom() - 1, tipSeen_.top() - top, moving / 2, 0});
        }
    }
    if (result.kind == Kind::joined) listPitch_ = std::exchange(joinedPitch_, 0);
    if (result.kind == Kind::joined) {
        previousWasDynamic_ = dynamicJoin;
        waitingSince_.reset();
        joinsSinceStill_ = std::min(joinsSinceStill_ + 1, 1 << 20);
    } else if (result.kind == Kind::unchanged) {
        waitingSince_.reset();
        joinsSinceStill_ = 0;
    }
    // Both sentences say a single snapshot was taken: not so once the image
    // grew by a scroll, whatever changed beside it (a page count, a clock).
    if (dynamicJoin && result.kind != Kind::noJoin && totalHeight_ <= frameHeight_)
        motionStatus_.kind =
            marquee ? ScrollMotionStatus::Kind::marqueeSnapshot : ScrollMotionStatus::Kind::dynamicSnapshot;
    if (!settled && elapsed < kSettleSeconds && result.kind == Kind::noJoin)
        return ScrollStitchResult::of(Kind::waiting);
    return result;
}

ScrollStitchResult ScrollStitcher::appendStrip(const Frame &frame, const ScrollFrameSample &sample,
                                               const std::optional<ScrollMotionRegions> &regions) {
    using Kind = ScrollStitchResult::Kind;
    const QImage &image = frame.image;
    if (!previous_) {
        width_ = image.width();
        frameHeight_ = totalHeight_ = image.height();
        chunks_ = {image};
        previous_ = sample;
        previousFrame_ = frame;
        previousMotion_ = regions;
        frameCount_ = 1;
        remember(frame, 0);
        return ScrollStitchResult::joined(1, image.height());
    }
    if (image.width() != width_ || image.height() != frameHeight_) return ScrollStitchResult::of(Kind::invalidFrame);
    if (sample.pixels == previous_->pixels) {
        if (stillBox(previousFrame_.image, image).isNull()) takeChangedBar(frame, sample, regions);
        return ScrollStitchResult::of(Kind::unchanged);
    }
    // The view stood, and pictures the page drew since over their
    // placeholders are all that changed: the image takes them where it holds them.
    if (takePicturesDrawnInPlace(frame, sample, regions)) return ScrollStitchResult::of(Kind::unchanged);
    // The view stood and drew a page's foot and the next one's top edge
    // again a few rows from where it drew them (a word processor lays its
    // pages out anew): every other row is where it was, nothing moved. Each
    // row that changed is one the other frame holds a few rows away, as an
    // edge drawn apart is; a line that moved over blank rows, or a tip's
    // new words, is not.
    const auto edgesDrawnAgain = [&] {
        constexpr int kEdgeRows = 16, kNear = 8;
        const std::vector<quint64> &ra = previousFrame_.rows, &rb = frame.rows;
        if (ra == rb || !wheelFitPastGap(previousFrame_, frame, 0, 2, kEdgeRows)) return false;
        const int h = int(ra.size());
        const auto near = [&](const std::vector<quint64> &in, int y, quint64 row) {
            // By the frame's edge the row it was drawn as may lie past it.
            if (y < kNear || y >= h - kNear) return true;
            for (int t = std::max(0, y - kNear); t <= std::min(h - 1, y + kNear); ++t)
                if (in[std::size_t(t)] == row) return true;
            return false;
        };
        for (int y = 0; y < h; ++y)
            if (ra[std::size_t(y)] != rb[std::size_t(y)] &&
                (!near(ra, y, rb[std::size_t(y)]) || !near(rb, y, ra[std::size_t(y)])))
                return false;
        return true;
    };
    if (edgesDrawnAgain()) return ScrollStitchResult::of(Kind::unchanged);

    // Content that scrolled by whole pixels without being drawn anew
    // (terminals, editors) overlaps exactly, at one shift: the frames
    // themselves tell it, also where lines alike but for a few glyphs leave
    // the samples in doubt.
    int header = 0;
    // The fixed bar joins before measured, and whether one did, as they
    // were before this frame's searches.
    const int headerBefore = header_;
    const bool exactBefore = exactJoined_;
    // Where B's rows follow the shift, if below the header: a selection
    // bar's line recoloured under it tells nothing of which columns stand.
    int followsFrom = 0;
    // Every column of every row fit: nothing stands still beside the content.
    bool wholeRows = false;
    // Placed by its lines of words: every column comes whole, beside our panel too.
    bool placedByLines = false;
    // A tip that stands over the content where the pointer rests, its words
    // changed (a row's number): left out of the comparison. Its rows would
    // otherwise pass for a bar that changed, and the tip be kept.
    std::optional<ColumnJoin> pastBox;
    // The two frames with the tip's box filled from each other.
    std::pair<QImage, QImage> boxFilled;
    tipSeen_ = stillBox(previousFrame_.image, image);
    if (const QRect box = tipSeen_; !box.isNull())
        if (ColumnJoin past = joinPastBox(previousFrame_, frame, box, joinsSinceStill_ <= 2 && behind_ == 0,
                                          &boxFilled.first, &boxFilled.second, covered_);
            past.verdict == ColumnJoin::Verdict::joined)
            pastBox = past;
    std::optional<ScrollAlignment> found = pastBox ? std::optional<ScrollAlignment>(pastBox->alignment)
                                                   : exactShift(previousFrame_, frame, &header, &wholeRows);
    if (pastBox) header = pastBox->header;
    // Blank rows past a sheet's data: only their numbers tell the move.
    bool byLabels = false;
    if (!found)
        if (ColumnJoin labels =
                joinByLabels(previousFrame_, frame, tipSeen_, &boxFilled.first, &boxFilled.second, covered_);
            labels.verdict == ColumnJoin::Verdict::joined) {
            found = labels.alignment;
            header = labels.header;
            pastBox = std::move(labels);
            byLabels = true;
        }
    bool exact = found.has_value();
    if (exact) {
        header_ = header;
        exactJoined_ = true;
    }
    // A few lines of a list under tall fixed rows: joined by the lines
    // themselves, or refused where the step went past them all.
    if (!found && tipSeen_.isNull()) {
        const ShortListJoin list = joinShortList(previousFrame_, frame, exactJoined_ ? header_ : -1);
        if (list.alignment) {
            joinedPitch_ = list.pitch;
            found = list.alignment;
            exact = true;
            header = header_ = list.header;
            followsFrom = list.followsFrom;
            exactJoined_ = true;
        } else if (list.past) {
            return ScrollStitchResult::of(Kind::noJoin);
        }
    }
    // A block cursor on the top line, on another line in each frame.
    if (!found && tipSeen_.isNull())
        if ((found = shiftPastACursorCell(previousFrame_.image, image, previousFrame_.rows, frame.rows, &header))) {
            exact = wholeRows = true;
            header_ = header;
            exactJoined_ = true;
        }
    // Turned back to about where the last frame joined, or told a move once a
    // frame since the join was refused: its lines place it.
    if (!found && tipSeen_.isNull())
        if ((found = linesPlaceNearlyStill(previousFrame_, frame))) {
            // Its rows come whole: a page's blank columns fit a shift of a
            // few rows as they fit none, and are not standing still.
            exact = wholeRows = placedByLines = true;
            header = exactJoined_ ? header_ : 0;
        }
    // A list laid out anew under the view, refused as it stands: joined
    // where the last frame's foot went.
    if (!found && tipSeen_.isNull() && byFoot_)
        if ((found = footFoundHigher(previousFrame_.image, image, previousFrame_.rows, frame.rows,
                                     exactJoined_ ? header_ : 0, &header)))
            exact = wholeRows = true;
    std::vector<char> fixed;
    // The grey of both frames, made once a search needs it, and the blends
    // its shift was found with.
    std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> grey;
    std::optional<Blend> blend;
    // The blends each search found by shift and footer: the searches of one
    // frame often agree.
    std::map<std::pair<int, int>, std::pair<Blend, double>> blends;
    // The fixed columns and those flat down both frames, made once a search needs them.
    std::vector<char> steady;
    const ScrollAlignOptions tries[] = {
        {false, false, false}, {true, false, false}, {false, false, true}, {true, false, true}};
    const auto search = [&](const ScrollAlignOptions &options, const ScrollMotionRegions *ra,
                            const ScrollMotionRegions *rb) {
        std::optional<ScrollAlignment> alignment = alignFrames(*previous_, sample, options, ra, rb);
        if (alignment && alignment->footer > 0 && !bottomRowsAlike(previousFrame_.image, image, alignment->footer))
            alignment.reset();
        if (!alignment) return alignment;
        // Frames caught between two rows: the shift and the blends that
        // make both frames' rows the same, a row or two from the samples'
        // choice (blurred rows mislead them), and the checks below on the
        // frames so blended, where lines alike but for a number show it.
        const int topRows = unchangedTopRows(previousFrame_, frame);
        if (grey.first.empty()) grey = {greyOf(previousFrame_.image), greyOf(image)};
        // A scroll bar's columns at this shift (its arrows stand still where
        // the thumb moves in their columns) and what stands beyond it tell
        // nothing of rows alike but for a number.
        const std::vector<bool> bar = stillBesideSampled(previousFrame_.image, image, *alignment, topRows);
        const auto withBar = [&](std::vector<char> columns) {
            for (std::size_t x = 0; x < bar.size() && x < columns.size(); ++x)
                if (bar[x]) columns[x] = 1;
            return columns;
        };
        const std::vector<char> fixedHere = withBar(fixed);
        // Only where blending explains the rows far better than the
        // samples' shift as it is: sharp frames are judged as they were.
        Blend chosen;
        {
            double least = 1e30;
            int at = alignment->offset;
            for (int t = std::max(0, alignment->offset - 2); t <= alignment->offset + 2; ++t) {
                const auto key = std::make_pair(t, alignment->footer);
                auto known = blends.find(key);
                if (known == blends.end())
                    known = blends
                                .emplace(key, bestBlend(grey.first, grey.second, image.width(), image.height(), t,
                                                        topRows, alignment->footer, fixed))
                                .first;
                const auto [fit, mean] = known->second;
                if (mean < least) {
                    least = mean;
                    chosen = fit;
                    at = t;
                }
            }
            const double plain = plainResidual(grey.first, grey.second, image.width(), image.height(),
                                               alignment->offset, topRows, alignment->footer, fixed);
            if (chosen == Blend{} || least * 2 > plain) {
                // Not taken, but where the blends that fit best leave glyphs
                // differing in one place of each line, the lines are alike
                // but for a number there too.
                if (!(chosen == Blend{}) &&
                    narrowDifferences(blendedRows(previousFrame_.image, chosen.b), blendedRows(image, chosen.a), at,
                                      topRows, alignment->footer, fixedHere))
                    return std::optional<ScrollAlignment>();
                chosen = {};
            } else {
                alignment->offset = at;
            }
        }
        const QImage a = blendedRows(previousFrame_.image, chosen.b), b = blendedRows(image, chosen.a);
        // Lines alike but for a number a whole number of lines off, the
        // frame caught between two rows or not. A scroll bar's columns, flat
        // down both frames below the bars alike at the top, are no number:
        // its thumb moved.
        if (steady.empty()) {
            steady = fixed;
            for (int x = 0; x < image.width(); ++x) {
                int turnsA = 0, turnsB = 0;
                for (int y = topRows + 1; y < image.height(); ++y) {
                    turnsA += rowOf(previousFrame_.image, y)[x] != rowOf(previousFrame_.image, y - 1)[x];
                    turnsB += rowOf(image, y)[x] != rowOf(image, y - 1)[x];
                }
                if (turnsA <= flatTurns(image.height()) && turnsB <= flatTurns(image.height()))
                    steady[std::size_t(x)] = 1;
            }
        }
        const std::vector<char> steadyHere = withBar(steady);
        if ((chosen == Blend{} ? narrowDifferences(a, b, alignment->offset, topRows, alignment->footer, steadyHere)
                               : narrowDifferences(a, b, alignment->offset, topRows, alignment->footer, fixedHere)) ||
            shiftGainsaid(a, b, alignment->offset, topRows, alignment->footer + changedBarRows(a, b, *alignment, bar),
                          ra, rb, fixedHere, false, exactJoined_ ? header_ : -1))
            alignment.reset();
        if (alignment && (otherLinesThere(a, b, alignment->offset, topRows, alignment->footer, ra, rb, fixedHere) ||
                          !changedRowsFit(a, b, alignment->offset, topRows, alignment->footer, ra, rb, steadyHere)))
            alignment.reset();
        if (alignment) blend = chosen;
        return alignment;
    };
    // A frame the same but for a spot (a blinking caret) did not scroll:
    // lines alike but for a number would fit a shift by whole lines.
    // Nothing scrolled, but the bar at the bottom may have changed (a pager
    // showing that it reached the end): the image shows it as it is now.
    const auto unchanged = [&] {
        // Rows that moved over a page's margins and gap, which the searches
        // see as the same frame: a step that showed rows, not placed.
        if (movedPastPlainBand(previousFrame_, frame)) return ScrollStitchResult::of(Kind::noJoin);
        if (refreshBottomBar(frame)) {
            ++endRefreshes_;
            previous_ = sample;
            previousFrame_ = frame;
            previousMotion_ = regions;
            remember(frame, totalHeight_ - image.height());
        }
        return ScrollStitchResult::of(Kind::unchanged);
    };
    // A tooltip or a hover over still content: nothing scrolled, and the
    // image keeps the content as it was.
    // A tip that showed or went low in the frame is no bottom bar that
    // changed: the rows around it are the content, as the image holds it.
    const auto onlyATipChanged = [&] {
        const QRect box = stillBox(previousFrame_.image, image);
        if (box.isNull()) return false;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *ra = rowOf(previousFrame_.image, y), *rb = rowOf(image, y);
            for (int x = 0; x < image.width(); ++x)
                if (ra[x] != rb[x] && !box.contains(x, y)) return false;
        }
        return true;
    };
    // Only a bar at the foot changed (a status bar's busy part, a spinner in
    // the corner): nothing scrolled and no rows came. The image's end takes
    // the bar as it is now; an animation that goes on is no progress. A tip
    // there is no part of the image.
    if (!found && tipSeen_.isNull() && takeChangedBar(frame, sample, regions))
        return ScrollStitchResult::of(Kind::unchanged);
    // Not where the last lines of a document moved up past its end beside a
    // caret that stood (no exact shift for it): joined where they moved.
    if (!found && tipSeen_.isNull())
        if ((found = tailMovedUp(previousFrame_.image, image))) {
            exact = true;
            header = exactJoined_ ? header_ : 0;
        }
    if (!found && (onlyAPopupChanged(previousFrame_.image, image) || onlyACaretMoved(previousFrame_.image, image) ||
                   onlyATipChanged())) {
        // The tip the last joined frame showed went: a step past it brings
        // no frame that shows the rows it covered, this one does.
        if (const QRect box = stillBox(previousFrame_.image, image);
            !box.isNull() && !recent_.empty() && framedBoxes(image).empty()) {
            const int top = recent_.back().second;
            if (top + box.top() >= 0 && top + box.bottom() < totalHeight_ - footer_ &&
                paintLate(chunks_, top + box.top(), image, box)) {
                previous_ = sample;
                previousFrame_ = frame;
                previousMotion_ = regions;
                remember(frame, top);
            }
        }
        return ScrollStitchResult::of(Kind::unchanged);
    }
    QRect late = pastBox ? pastBox->late : QRect();
    bool refused = false, gaveWay = false;
    int seam = 0;       // rows of the overlap taken anew from this frame
    bool slack = false; // lines fit a row either way of the shift
    const auto takeColumnJoin = [&](const ColumnJoin &join) {
        found = join.alignment;
        exact = true;
        header = header_ = join.header;
        exactJoined_ = true;
        late = join.late;
        gaveWay = join.gaveWay;
        seam = join.seam;
        slack = join.slack;
    };
    // Rows that changed below still content (a list loading more) did not scroll.
    // Rows that changed below still content may also be a grid whose top
    // rows came back a whole row of icons on: a shift that fits them all
    // tells it scrolled, and only then.
    const bool below = !found && changedBelow(previousFrame_, frame);
    if (!found) {
        // Rows at A's bottom give way to loaded ones only where A ends the image.
        ColumnJoin byColumns = joinByColumns(previousFrame_, frame, joinsSinceStill_ <= 2 && behind_ == 0, false,
                                             std::nullopt, false, covered_);
        // Lines placed a pixel apart from the rest by the program's own rounding.
        // Not a few rows of page edges fit outside the wheel's move, where
        // the move places the frame (a page's edge drawn a few rows apart
        // fits a shift as far off): the wheel's move then decides.
        bool wheelOverLoose = false;
        if (byColumns.verdict != ColumnJoin::Verdict::joined)
            if (ColumnJoin loose = joinByColumns(
                    previousFrame_, frame, false, true,
                    expectedShift_ ? std::optional<std::pair<int, int>>(std::pair<int, int>(
                                         *expectedShift_ - shiftSlack_ - 1, *expectedShift_ + shiftSlack_ + 1))
                                   : std::nullopt,
                    false, covered_);
                loose.verdict == ColumnJoin::Verdict::joined) {
                wheelOverLoose = expectedShift_ &&
                                 std::abs(loose.alignment.offset - *expectedShift_) > shiftSlack_ + 1 &&
                                 wheelShift(previousFrame_, frame).has_value();
                if (!wheelOverLoose) byColumns = loose;
            }
        if (byColumns.verdict == ColumnJoin::Verdict::joined) takeColumnJoin(byColumns);
        // Rows alike but for a number or a name where they would fit: the
        // samples, blind to such glyphs, would join them there.
        refused = !below && (byColumns.verdict == ColumnJoin::Verdict::refused || wheelOverLoose);
        // A selection bar that moved with the content differs in the
        // overlap, the rest fits.
        if (!found)
            if ((found = shiftPastRecolouredBand(previousFrame_, frame, &header))) {
                exact = wholeRows = true;
                header_ = header;
                exactJoined_ = true;
                refused = false;
            }
        // Pictures drawn over their placeholders in the overlap since the
        // last frame, one or more: every other row fits one shift.
        if (!found)
            if (std::vector<QRect> drawn; (found = shiftPastDrawnPictures(previousFrame_, frame, &header, &drawn))) {
                // Which columns stand still is told by the frame as it was
                // before the pictures were drawn: their columns follow the shift.
                if (boxFilled.first.isNull()) {
                    boxFilled.first = previousFrame_.image;
                    boxFilled.second = image.copy();
                    QPainter painter(&boxFilled.second);
                    painter.setCompositionMode(QPainter::CompositionMode_Source);
                    for (const QRect &block : drawn)
                        painter.drawImage(block.topLeft(), previousFrame_.image, block.translated(0, found->offset));
                }
                exact = true;
                header_ = header;
                exactJoined_ = true;
                refused = false;
            }
        // The same where the rows are alike but for a number and the bar
        // stands on the list's first line.
        if (!found)
            if ((found = shiftBesideAStandingBar(previousFrame_.image, image, previousFrame_.rows, frame.rows,
                                                 exactJoined_ ? header_ : 0, &header))) {
                exact = wholeRows = true;
                header_ = header;
                exactJoined_ = true;
                refused = false;
            }
    }
    // Rows behind the last joined frame's (the wheel turned back past it):
    // placed where the frames before show them. Where its foot passes the
    // image's end, it joins there; `lag` is how far the frame it joins
    // stands above the end.
    int lag = behind_;
    std::optional<std::vector<bool>> placedStill;
    const auto placeBehind = [&]() -> std::optional<ScrollStitchResult> {
        std::optional<Placed> placed = placeAmongRecent(frame);
        if (!placed) return std::nullopt;
        if (placed->alignment.offset > 0) {
            found = placed->alignment;
            header = placed->header;
            placedStill = std::move(placed->still);
            exact = true;
            lag = 0;
            return std::nullopt;
        }
        // Pictures drawn over their placeholders since the last joined
        // frame, where both frames show them: taken as this one shows them.
        if (const int moved = placed->top - (totalHeight_ - image.height() - behind_);
            std::abs(moved) < image.height()) {
            std::vector<QImage> strips = chunks_;
            for (const QRect &drawn :
                 drawnOverPlaceholders(previousFrame_.image, image, moved, exactJoined_ ? header_ : 0,
                                       image.height() - moved, lastStill_, covered_))
                if (placed->top + drawn.top() >= 0 && !paintLate(strips, placed->top + drawn.top(), image, drawn))
                    return ScrollStitchResult::of(Kind::invalidFrame);
            chunks_ = std::move(strips);
        }
        behind_ = totalHeight_ - (placed->top + image.height());
        previous_ = sample;
        previousFrame_ = frame;
        previousMotion_ = regions;
        remember(frame, placed->top);
        return ScrollStitchResult::joined(++frameCount_, totalHeight_);
    };
    // Too little detail to be sure of any shift (a line or two on a blank
    // page): the wheel's step decides where every row fits it.
    if (refused) {
        found = wheelShift(previousFrame_, frame);
        if (!found) {
            if (const auto result = placeBehind()) return *result;
            if (!found) return ScrollStitchResult::of(Kind::noJoin);
        }
        exact = true;
        if (!placedStill) header = exactJoined_ ? header_ : 0;
        keepStillPastGap(previousFrame_, frame, *found, placedStill);
    }
    // Only the meters over a still list changed (at the list's end): no
    // rows came, and the next frames are judged against these meters.
    if (!found && exactJoined_ &&
        onlyTheFixedTopChanged(previousFrame_.image, image, previousFrame_.rows, frame.rows, header_)) {
        previous_ = sample;
        previousFrame_ = frame;
        previousMotion_ = regions;
        remember(frame, totalHeight_ - image.height());
        return ScrollStitchResult::of(Kind::unchanged);
    }
    // Rows of icons alike pixel for pixel where they stood, the names under
    // them not, again and again down the frame: it moved a whole number of
    // icon rows past the overlap. The samples would see it still, or join
    // it a row of icons off.
    if (!found &&
        shiftGainsaid(previousFrame_.image, image, 0, unchangedTopRows(previousFrame_, frame), 0, nullptr, nullptr,
                      fixedColumns(previousFrame_.image, image, covered_), true, exactJoined_ ? header_ : -1))
        return ScrollStitchResult::of(Kind::noJoin);
    // Still rows that may all be a fixed bar, and below them more than a
    // bar's share of rows, none of them the last frame's: a step past the
    // frame, not rows that loaded in place, nor the same frame (the samples
    // of a short list under tall meters barely change). A line at the foot
    // that changed (a count of the wheel's turns) is a bar.
    if (const int first = unchangedTopRows(previousFrame_, frame);
        !found && below && image.height() - first > image.height() / kBarShare && !stillRowsScrolledIn(frame, first))
        return ScrollStitchResult::of(Kind::noJoin);
    // Rows that moved up with so little detail that the samples see no
    // change (a page's edge over blank margins): not the same frame, and not
    // the bottom, only not placed.
    const auto sameFrame = [&] {
        return !frameChanged(*previous_, sample) &&
               !movedBetween(previousFrame_, frame, unchangedTopRows(previousFrame_, frame));
    };
    // A step over blank rows and a page's gap: the samples see the frame as
    // it was, or its change as content playing in place. Where the wheel's
    // move places it, it moved.
    bool triedThePlainMove = false;
    const auto movedOverPlainRows = [&] {
        if (found || std::exchange(triedThePlainMove, true)) return false;
        if (!(found = wheelMoveOverPlainRows(previousFrame_, frame))) return false;
        exact = true;
        if (!placedStill) header = exactJoined_ ? header_ : 0;
        keepStillPastGap(previousFrame_, frame, *found, placedStill);
        return true;
    };
    if (!found && sameFrame() && !movedOverPlainRows()) {
        // The same, the names a row of icons across the width apart.
        if (shiftGainsaid(previousFrame_.image, image, 0, unchangedTopRows(previousFrame_, frame), 0, nullptr, nullptr,
                          fixedColumns(previousFrame_.image, image)))
            return ScrollStitchResult::of(Kind::noJoin);
        // Lines alike but for their numbers, each in its place another one.
        if (everyLineChanged(previousFrame_.image, image, previousFrame_.rows, frame.rows))
            return ScrollStitchResult::of(Kind::noJoin);
        return unchanged();
    }
    // It did not scroll, but rows below changed (a list loaded more where
    // its "Loading" row was): the image's end shows them as they are now.
    // A frame that is neither is aligned by its samples.
    // Rows alike at the top and changed below, again and again down the
    // frame: icons alike but for their names, moved past the overlap.
    if (!found && below &&
        shiftGainsaid(previousFrame_.image, image, 0, unchangedTopRows(previousFrame_, frame), 0, nullptr, nullptr,
                      fixedColumns(previousFrame_.image, image), true))
        return ScrollStitchResult::of(Kind::noJoin);
    if (const int changed = found ? 0 : image.height() - unchangedTopRows(previousFrame_, frame);
        !found && refreshBottomBar(frame, true)) {
        previous_ = sample;
        previousFrame_ = frame;
        previousMotion_ = regions;
        remember(frame, totalHeight_ - image.height());
        // No taller than a bar (one under the pointer): no rows came, a change at the end.
        if (changed <= image.height() / kBarShare) {
            ++endRefreshes_;
            return ScrollStitchResult::of(Kind::unchanged);
        }
        ++frameCount_;
        return ScrollStitchResult::joined(frameCount_, totalHeight_);
    }
    // Only a glow at the view's foot grew or faded under still lines: the
    // samples would place it a row or two on.
    if (!found && onlyAPlainFootChanged(previousFrame_.image, image, exactJoined_ ? header_ : 0)) return unchanged();
    if (!found) fixed = fixedColumns(previousFrame_.image, image);
    if (!found)
        for (const auto &options : tries)
            if ((found = search(options, nullptr, nullptr))) break;
    if (!found && (previousMotion_ || regions)) {
        const ScrollMotionRegions *ra = previousMotion_ ? &*previousMotion_ : nullptr;
        const ScrollMotionRegions *rb = regions ? &*regions : nullptr;
        for (const auto &options : tries)
            if ((found = search(options, ra, rb))) break;
    }
    // The samples blur rows: over an overlap of little detail (a page's end
    // and the gap below it) they may take a shift the rows do not fit, where
    // the middle of the frame fits one shift only, row for row. That one.
    if (found && !exact) {
        const int w = image.width(), h = image.height();
        const std::vector<quint64> ra = rowHashes(previousFrame_.image, w / 8, w - w / 8);
        const std::vector<quint64> rb = rowHashes(image, w / 8, w - w / 8);
        const auto fitsAt = [&](int t) {
            int misses = 0, turns = 0;
            for (int y = 0; y < h - t && misses <= 2; ++y) {
                misses += ra[std::size_t(y + t)] != rb[std::size_t(y)];
                turns += y > 0 && rb[std::size_t(y)] != rb[std::size_t(y - 1)];
            }
            return misses <= 2 && turns >= 8;
        };
        std::optional<int> sole;
        bool many = false;
        for (int t = 1; h - t >= 48 && !many; ++t)
            if (fitsAt(t)) {
                many = sole.has_value();
                sole = t;
            }
        // Not where the samples' shift fits most rows a row either way: lines
        // a program places each by its own rounding.
        const auto looselyAt = [&](int t) {
            int misses = 0;
            for (int y = 0; y < h - t; ++y) {
                const quint64 row = rb[std::size_t(y)];
                misses += ra[std::size_t(y + t)] != row && ra[std::size_t(y + t - 1)] != row &&
                          (y + t + 1 >= h || ra[std::size_t(y + t + 1)] != row);
            }
            return misses * 4 <= h - t;
        };
        // Lines alike but for a number at the frame's sides fit the middle
        // a whole number of lines off.
        const int topRows = unchangedTopRows(previousFrame_, frame);
        if (sole && !many && std::abs(*sole - found->offset) > 2 && found->offset > 0 && found->offset < h &&
            !looselyAt(found->offset) &&
            changedRowsFit(previousFrame_.image, image, *sole, topRows, 0, nullptr, nullptr,
                           steady.empty() ? fixed : steady) &&
            !shiftGainsaid(previousFrame_.image, image, *sole, topRows, 0, nullptr, nullptr, fixed, false,
                           exactJoined_ ? header_ : -1)) {
            found = ScrollAlignment{*sole, 0};
            blend.reset();
        }
    }
    // Content the last join found moved row for row, drawn as it was (a
    // terminal's lines), or that no join measured yet: a shift the samples
    // found, with no blend, where no row of detail under the still rows is
    // the last frame's row at that shift (within rendering noise) is lines
    // alike but for a number or a time, not the content moved.
    if (found && !exact && (lastJoinExact_ || frameCount_ == 1) && (!blend || *blend == Blend{}) &&
        !rowsFitAtShift(previousFrame_.image, image, found->offset, unchangedTopRows(previousFrame_, frame),
                        found->footer))
        found.reset();
    // So too where the overlap is short (a short list under
    // a process monitor's meters): a few rows of names alike at a wrong
    // shift pass the check above, at the true one most rows fit.
    if (found && !exact && (lastJoinExact_ || frameCount_ == 1) && (!blend || *blend == Blend{}))
        if (const int topRows = unchangedTopRows(previousFrame_, frame);
            image.height() - topRows - found->offset - found->footer < 96 &&
            !mostRowsFitAtShift(previousFrame_.image, image, found->offset, topRows, found->footer,
                                steady.empty() ? fixed : steady))
            found.reset();
    // A move of less than a few rows between two frames caught mid-step
    // (the end of a smooth scroll's glide): the samples' search starts a
    // row on and blurred rows mislead it. The blends of a row or two tell
    // it, where they leave the frames the same but for rounding.
    if (!found) {
        if (grey.first.empty()) grey = {greyOf(previousFrame_.image), greyOf(image)};
        if (fixed.empty()) fixed = fixedColumns(previousFrame_.image, image);
        const int topRows = unchangedTopRows(previousFrame_, frame);
        std::optional<std::pair<int, Blend>> near;
        double least = 1e30;
        for (int t = 0; t <= 3; ++t) {
            const auto [fit, mean] =
                bestBlend(grey.first, grey.second, image.width(), image.height(), t, topRows, 0, fixed);
            if (mean < least) {
                least = mean;
                near = std::pair<int, Blend>(t, fit);
            }
        }
        if (near && least <= 6 && !(near->first == 0 && near->second == Blend{})) {
            const QImage a = blendedRows(previousFrame_.image, near->second.b), b = blendedRows(image, near->second.a);
            const ScrollAlignment alignment{near->first, 0};
            if (!narrowDifferences(a, b, alignment.offset, topRows, 0, fixed) &&
                !shiftGainsaid(a, b, alignment.offset, topRows, 0, nullptr, nullptr, fixed, false,
                               exactJoined_ ? header_ : -1) &&
                !otherLinesThere(a, b, alignment.offset, topRows, 0, nullptr, nullptr, fixed)) {
                found = alignment;
                blend = near->second;
            }
        }
    }
    // Placed where the fractions of rows the frames stand at add up to: a
    // shift rounded on its own each time would drift a row in a few.
    int fraction = fraction_;
    if (found && !exact && blend && lag == 0) {
        const int quarters = fraction_ + 4 * found->offset + blend->b - blend->a;
        const int half = quarters + 2, rows = half >= 0 ? half / 4 : -((3 - half) / 4);
        fraction = quarters - 4 * rows;
        found->offset = rows;
    }
    // Marks a spelling check drew under words of several lines since the
    // last frame: tried last, where nothing else placed the frame, as what
    // only plays in place would take it.
    if (!found && !refused && tipSeen_.isNull() && !sameFrame())
        if (ColumnJoin marked = joinByColumns(previousFrame_, frame, false, false, std::nullopt, true, covered_);
            marked.verdict == ColumnJoin::Verdict::joined)
            takeColumnJoin(marked);
    if (!found) movedOverPlainRows();
    if (!found) {
        if (sameFrame()) return unchanged();
        if (regions &&
            alignFrames(*previous_, sample, {false, true, false}, previousMotion_ ? &*previousMotion_ : nullptr,
                        &*regions) &&
            !movedBetween(previousFrame_, frame, unchangedTopRows(previousFrame_, frame)) &&
            !shiftGainsaid(previousFrame_.image, image, 0, unchangedTopRows(previousFrame_, frame), 0, nullptr, nullptr,
                           fixedColumns(previousFrame_.image, image)))
            // What changed is no part that plays in place where every line
            // under the still rows is another: a step past the frame.
            return everyLineChanged(previousFrame_.image, image, previousFrame_.rows, frame.rows)
                       ? ScrollStitchResult::of(Kind::noJoin)
                       : unchanged();
        // Nothing in the overlap tells where it lies (a blank gap between a
        // document's pages): the wheel's own steps, measured on the frames
        // before, place it where every row fits.
        found = wheelShift(previousFrame_, frame);
        if (!found) {
            if (const auto result = placeBehind()) return *result;
            if (!found) return ScrollStitchResult::of(Kind::noJoin);
        }
        exact = true;
        if (!placedStill) header = exactJoined_ ? header_ : 0;
        keepStillPastGap(previousFrame_, frame, *found, placedStill);
    }
    // A scroll bar's thumb that moved changes the rows above a bar at the
    // bottom too: its columns tell no bar that changed.
    if (!exact)
        found->footer += changedBarRows(
            previousFrame_.image, image, *found,
            stillBesideSampled(previousFrame_.image, image, *found, unchangedTopRows(previousFrame_, frame)));
    // Placed by the samples, the line the last frame's foot cut may stand
    // a row apart in this one (a word processor rounds each line's place
    // on its own): glued under the old rows it would come out cut. Taken
    // whole from this frame from the gap above it, or not joined.
    if (!exact && lag == 0 && (!blend || *blend == Blend{})) {
        const std::optional<int> above = seamAboveFootLine(previousFrame_, frame, *found);
        if (!above) return ScrollStitchResult::of(Kind::noJoin);
        found->footer += *above;
        seam += *above;
    }

    // Page edges a word processor draws a few rows apart in each frame pull
    // the searches to a shift of their own, and lines below them pass for a
    // bar that changed. Where the overlap's lines fit one other shift a few
    // rows off pixel for pixel, and not the one found, the frame joins at
    // theirs; where they fit more than one, it is refused and taken again.
    // Lines that fit no shift so (each rounded its own way, a frame caught
    // between rows) are left to the searches.
    // A shift the rows of the overlap settle: joined there whole, with no
    // blend, seam or slack, still rows past a gap kept as they stand.
    const auto placeExactly = [&](const ScrollAlignment &at) {
        found = at;
        exact = true;
        wholeRows = false;
        blend.reset();
        seam = 0;
        slack = false;
        keepStillPastGap(previousFrame_, frame, *found, placedStill);
    };
    if (lag == 0 && late.isNull() && (!blend || *blend == Blend{})) {
        const DetailFit lines = detailRowsFit(previousFrame_, frame, *found, header);
        if (lines.verdict == DetailFit::Verdict::unsure) return ScrollStitchResult::of(Kind::noJoin);
        // An overlap of margins, a gap and page edges alone tells the move no
        // closer than the edges drift between frames: a document whose
        // edges stay and one whose foot and top edge moved alike look the
        // same. Only a move told within two rows places it; else it is
        // refused, and the smaller step after the step back takes it again.
        const auto placedAsTold = [&] {
            // A fractional click's own rounding.
            constexpr int kPlainSlack = 2;
            if (!expectedShift_ || shiftSlack_ > kPlainSlack) return false;
            const bool inRange = std::abs(found->offset - *expectedShift_) <= shiftSlack_;
            const std::optional<ScrollAlignment> whole = wheelFit(previousFrame_, frame, found->offset);
            const std::optional<ScrollAlignment> told =
                inRange && whole && whole->footer == found->footer &&
                        (shiftSlack_ == 0 || toldMoveVouched(*expectedShift_) || fitsInToldRange(frame) == 1)
                    ? found
                    : plainShift(previousFrame_, frame);
            if (!told) return false;
            if (told->offset != found->offset) placeExactly(*told);
            return true;
        };
        if (lines.verdict == DetailFit::Verdict::plain && !placedAsTold()) return ScrollStitchResult::of(Kind::noJoin);
        if (lines.verdict == DetailFit::Verdict::elsewhere) {
            const int h = image.height();
            int foot = 0;
            while (foot < h / 3 &&
                   previousFrame_.rows[std::size_t(h - 1 - foot)] == frame.rows[std::size_t(h - 1 - foot)])
                ++foot;
            placeExactly(ScrollAlignment{lines.shift, foot});
        }
        // The lines of words decide where decorations drawn a row apart
        // placed the frame: at theirs, as it stands where they stood, or
        // refused where they fit more than one shift.
        if (const DetailFit words = glyphRowsFit(previousFrame_, frame, *found, exactBefore ? headerBefore : 0);
            words.verdict == DetailFit::Verdict::unsure ||
            (words.verdict == DetailFit::Verdict::bare && !byLabels && !placedAsTold() &&
             !fitsBesideStillSide(previousFrame_.image, image, found->offset, header, found->footer)) ||
            (words.verdict == DetailFit::Verdict::elsewhere && words.shift == 0) ||
            (words.verdict == DetailFit::Verdict::plain && lines.verdict == DetailFit::Verdict::untold &&
             !wheelFit(previousFrame_, frame, found->offset) &&
             !fitsBesidePanel(previousFrame_, frame, found->offset) &&
             !fitsBesideStillSide(previousFrame_.image, image, found->offset, header, found->footer))) {
            // No join: the bar this frame's searches measured is none.
            header_ = headerBefore;
            exactJoined_ = exactBefore;
            if (words.verdict == DetailFit::Verdict::elsewhere) return unchanged();
            return ScrollStitchResult::of(Kind::noJoin);
        } else if (words.verdict == DetailFit::Verdict::elsewhere) {
            const int h = image.height();
            int foot = 0;
            while (foot < h / 3 && foot + words.shift < h &&
                   previousFrame_.rows[std::size_t(h - 1 - foot)] == frame.rows[std::size_t(h - 1 - foot)])
                ++foot;
            placeExactly(ScrollAlignment{words.shift, foot});
        }
    }
    // Rows the frames share that hold nothing but a page's foot, the gap and
    // the next page's head are alike at every gap. Where the wheel's own
    // move says the frame went past all of them (clicks that piled up on a
    // busy program), they are another gap's: the frame stands a page or
    // more further, and the join would lose the pages between unseen. A
    // move a few rows off the wheel's (lines rounded on their own) is not.
    if (const int shared = image.height() - found->footer - found->offset - std::max(0, header);
        lag == 0 && expectedShift_ && *expectedShift_ - shiftSlack_ - found->offset > shared &&
        overlapTellsNothing(previousFrame_.image, image, *found, header))
        return ScrollStitchResult::of(Kind::noJoin);
    if (lag == 0 && expectedShift_) noteToldMove(frame, found->offset);
    // The rows past the image's end: the shift less what the frame it
    // joined stood above the end.
    const int shift = found->offset, footer = found->footer;
    const int offset = shift - lag;
    if (offset <= 0) {
        // The frame stands above the image's end, and pictures drawn in it
        // since the last frame are in rows the image holds: taken as it
        // shows them, beside the columns the last join found standing still.
        if (exact || !blend || *blend == Blend{}) {
            std::vector<QImage> strips = chunks_;
            if (!paintDrawnPictures(strips, frame, shift, offset, exactJoined_ ? header_ : 0, image.height() - shift,
                                    lastStill_))
                return ScrollStitchResult::of(Kind::invalidFrame);
            chunks_ = std::move(strips);
        }
        behind_ = -offset;
        fraction_ = behind_ == 0 ? fraction : 0;
        lastJoinExact_ = exact;
        previous_ = sample;
        previousFrame_ = frame;
        previousMotion_ = regions;
        remember(frame, totalHeight_ - image.height() - behind_);
        return ScrollStitchResult::joined(++frameCount_, totalHeight_);
    }
    const int newTotal = totalHeight_ + offset;
    if (newTotal > maxHeight_) return ScrollStitchResult::of(Kind::heightLimit);
    if (maxPixels_ / newTotal < width_) return ScrollStitchResult::of(Kind::memoryLimit);
    const int cutRows = offset + footer;
    if (cutRows > image.height()) return ScrollStitchResult::of(Kind::invalidFrame);
    QImage strip = renderedCopy(image, QRect(0, image.height() - cutRows, image.width(), cutRows));
    if (strip.isNull()) return ScrollStitchResult::of(Kind::invalidFrame);
    // Columns that stand still beside the content (a sidebar, a scroll bar)
    // are in the image once, with the first frame: below it they are their
    // background, not a ladder of their pieces.
    std::vector<bool> still;
    int stillFrom = std::max(header, followsFrom);
    // Every column fits where our panel's place was filled from the frame
    // before: its rows tell nothing, and the columns are judged by the rest.
    if (wholeRows && !placedByLines && !covered_.isEmpty() && covered_.bottom() >= header) wholeRows = false;
    if (exact && !wholeRows)
        still = placedStill ? std::move(*placedStill)
                            : stillColumns(boxFilled.first.isNull() ? previousFrame_.image : boxFilled.first,
                                           boxFilled.first.isNull() ? image : boxFilled.second,
                                           ScrollAlignment{shift, footer}, stillFrom, slack, covered_);
    // Placed by the samples: the bar and what stands beyond it, once too.
    if (!exact) {
        stillFrom = unchangedTopRows(previousFrame_, frame);
        still = stillBesideSampled(previousFrame_.image, image, ScrollAlignment{shift, footer}, stillFrom);
    }
    // Too few rows shared and seen in a column (past the bar at the foot
    // of a document's last page, or under our panel) tell nothing of it:
    // as it stood at the last join that could tell, it stands.
    // So too a column one colour down the rows both frames share (a thumb
    // or an icon's shaded edge below them): it fits any shift there, also
    // where every column fit and none was judged.
    if (!lastStill_.empty() && lastStill_.size() == std::size_t(image.width()) && still.empty() && exact)
        still.assign(lastStill_.size(), false);
    // So too every column where the rows shared are all alike inside the
    // edges (a box, a blank stretch, a panel): a column of the box's colour
    // beside them fits any shift and seems to stand.
    if (exact && !still.empty() && frame.innerRows.size() == std::size_t(image.height())) {
        const int to = image.height() - footer - shift;
        bool alike = to - stillFrom > 0;
        for (int y = stillFrom + 1; y < to && alike; ++y)
            alike = frame.innerRows[std::size_t(y)] == frame.innerRows[std::size_t(stillFrom)];
        if (alike && lastStill_.size() == still.size())
            still = lastStill_;
        else if (alike)
            still.clear();
    }
    if (!still.empty()) {
        lastStill_.resize(still.size(), false);
        const int shared = image.height() - footer - shift;
        const QImage &a = boxFilled.first.isNull() ? previousFrame_.image : boxFilled.first;
        const QImage &b = boxFilled.first.isNull() ? image : boxFilled.second;
        const auto blank = [&](int x, int from) {
            if (a.size() != b.size() || from >= shared || from < 0) return false;
            const QRgb colour = rowOf(b, from)[x];
            for (int y = from; y < shared; ++y)
                if (rowOf(b, y)[x] != colour || rowOf(a, y + shift)[x] != colour) return false;
            return true;
        };
        // And below them it shows what it showed, or its thumb moved less
        // than the content: a page's margin blank there brings the gap
        // between pages in with the rows the frame adds.
        const auto stands = [&](int x, int from) {
            const int to = image.height() - footer;
            bool same = true;
            for (int y = from; y < to && same; ++y) same = rowOf(a, y)[x] == rowOf(b, y)[x];
            return same || movedThumb(a, b, x, from, to, shift).has_value();
        };
        for (int x = 0; x < image.width(); ++x) {
            const bool under = !covered_.isEmpty() && x >= covered_.left() && x <= covered_.right();
            const std::size_t i = std::size_t(x);
            const int from = under ? std::max(stillFrom, covered_.bottom() + 1) : stillFrom;
            if (shared - from < 16 || (lastStill_[i] && !still[i] && blank(x, from) && stands(x, from)))
                still[i] = still[i] || lastStill_[i];
            else
                lastStill_[i] = still[i];
        }
        if (std::none_of(still.begin(), still.end(), [](bool k) { return k; })) still.clear();
    }
    // Its own colour is told by its rows below our panel, not by what was filled in there.
    // A thumb longer than a third of the rows shown is a column's commonest
    // colour, or near it: where it moved whole in place, the rows it covered
    // tell the trough, what the last frame shows at the foot of the rows
    // that changed (the thumb's foot went down over them), and the column
    // keeps it. A thumb cut by the region's edge changes one run only, which
    // is the trough below it coming in from the top, or the trough above it
    // leaving at the foot: the colour a whole thumb told decides.
    stillColour_.resize(std::size_t(image.width()));
    const QImage &before = boxFilled.first.isNull() ? previousFrame_.image : boxFilled.first;
    const auto shownIn = [&](int x, QRgb colour, int from, int to) {
        for (int y = from; y < to; ++y)
            if (rowOf(image, y)[x] == colour) return true;
        return false;
    };
    // A thumb narrower than its bar leaves the trough beside it down the
    // bar's length: the nearest column of one colour in both frames (but
    // for a button at an end), past still ones only, tells it, however much
    // of the column the thumb takes.
    const auto troughBeside = [&](int x, int from, int to) -> std::optional<QRgb> {
        constexpr int kBeside = 7; // from a thumb's middle to its side in a bar of 14
        if (before.size() != image.size() || to - from < 16) return std::nullopt;
        // An arrow button at an end of the bar stands in both frames.
        constexpr int kButtonRows = 24;
        const auto flat = [&](int c) -> std::optional<QRgb> {
            const QRgb colour = rowOf(image, (from + to) / 2)[c];
            for (int y = from; y < to; ++y) {
                const QRgb pixel = rowOf(image, y)[c];
                if (pixel != rowOf(before, y)[c]) return std::nullopt;
                if (pixel != colour && y >= from + kButtonRows && y < to - kButtonRows) return std::nullopt;
            }
            return colour;
        };
        std::optional<QRgb> found;
        int nearest = kBeside + 1;
        for (const int side : {-1, 1})
            for (int d = 1; d < nearest; ++d) {
                const int c = x + side * d;
                if (c < 0 || c >= image.width()) break;
                if (const std::optional<QRgb> colour = flat(c)) {
                    found = colour;
                    nearest = d;
                } else if (!still[std::size_t(c)]) {
                    break;
                }
            }
        return found;
    };
    const auto backgroundOf = [&](int x) {
        const bool under = !covered_.isEmpty() && x >= covered_.left() && x <= covered_.right();
        const int from = under ? std::max(stillFrom, covered_.bottom() + 1) : stillFrom, to = image.height() - footer;
        const QRgb common = commonColour(image, x, from, to);
        if (before.size() != image.size() || to - from < 16) return common;
        // The runs of rows that changed in place.
        std::vector<std::pair<int, int>> runs; // first row, past the last
        int turns = 0;
        for (int y = from; y < to && runs.size() <= 2; ++y) {
            turns += y > from && rowOf(image, y)[x] != rowOf(image, y - 1)[x];
            if (rowOf(before, y)[x] == rowOf(image, y)[x]) continue;
            if (!runs.empty() && runs.back().second == y)
                ++runs.back().second;
            else
                runs.emplace_back(y, y + 1);
        }
        if (runs.empty() || runs.size() > 2) return common;
        const auto oneColour = [&](const QImage &frame, int top, int bottom) {
            for (int y = top + 1; y < bottom; ++y)
                if (rowOf(frame, y)[x] != rowOf(frame, top)[x]) return false;
            return bottom > top;
        };
        const int first = runs.front().first, last = runs.back().second; // the span that changed
        std::optional<QRgb> &told = stillColour_[std::size_t(x)];
        const QRgb trough = rowOf(before, last - 1)[x];
        if (first > from && last < to && last - first >= 16) {
            // Whole: the rows it left and the rows it covered as many, its
            // body between them alike in both; or, moved its length or more,
            // each frame's thumb in the one run, the last frame's at its top.
            // The trough it left in this frame is the one it covered.
            const auto [top, bottom] = runs.front();
            const bool moved =
                rowOf(image, first)[x] == trough &&
                (runs.size() == 2
                     ? std::abs((bottom - top) - (last - runs.back().first)) <= 2 && runs.back().first - bottom >= 16 &&
                           oneColour(before, bottom + 2, runs.back().first - 2) &&
                           oneColour(image, bottom + 2, runs.back().first - 2)
                     : oneColour(before, top + 2, top + 14) && oneColour(image, last - 14, last - 2) &&
                           rowOf(before, top + 2)[x] == rowOf(image, last - 3)[x] &&
                           rowOf(before, top + 2)[x] != trough);
            if (moved) told = trough;
        }
        // What a whole thumb told, while the column shows it; else a colour
        // two thirds of the column shows is its own (a sidebar whose label
        // changed, a bar's trough beside a short thumb).
        int shown = 0, toldShown = 0;
        for (int y = from; y < to; ++y) {
            shown += rowOf(image, y)[x] == common;
            toldShown += told && rowOf(image, y)[x] == *told;
        }
        if (toldShown > 0) return *told;
        if (const std::optional<QRgb> beside = troughBeside(x, from, to);
            beside && shownIn(x, *beside, from, to) &&
            (*beside == trough || *beside == rowOf(before, first)[x] || *beside == rowOf(image, first)[x] ||
             *beside == rowOf(image, last - 1)[x]))
            return *beside;
        if (3 * shown >= 2 * (to - from)) return common;
        if (told) return *told;
        // A thumb coming in cut by the region's top edge, in a column that
        // shows nothing else: its edges, shaded or not, turn it a few times.
        constexpr int kThumbTurns = 6;
        return turns <= kThumbTurns ? trough : common;
    };
    if (!still.empty()) {
        for (int x = 0; x < image.width(); ++x) {
            if (!still[std::size_t(x)]) continue;
            const QRgb colour = backgroundOf(x);
            // Rows that gave way at the end are content too, where they lie
            // below the first frame.
            const int from = gaveWay ? std::max(0, frameHeight_ - (totalHeight_ - footer)) : 0;
            for (int y = from; y < (gaveWay ? cutRows : offset + seam); ++y)
                reinterpret_cast<QRgb *>(strip.scanLine(y))[x] = qPremultiply(colour);
            // A thumb that went down into the rows taken as the bottom bar
            // (a desk alike at a document's end): those rows, from the first
            // that changed in its column to the last, are its background too.
            // A bar that stands there is kept as it shows.
            if (gaveWay || footer <= 0 || before.size() != image.size()) continue;
            const int h = image.height();
            int first = -1, last = -1;
            for (int y = std::max(h - footer, h - cutRows); y < h; ++y)
                if (rowOf(before, y)[x] != rowOf(image, y)[x]) {
                    if (first < 0) first = y;
                    last = y;
                }
            for (int y = first; first >= 0 && y <= last; ++y)
                reinterpret_cast<QRgb *>(strip.scanLine(y - (h - cutRows)))[x] = qPremultiply(colour);
        }
    }

    std::vector<QImage> strips = chunks_;
    // Rows of the overlap drawn anew since the last frame (a picture that
    // loaded) are taken as they show now, where the image holds them.
    if (!late.isNull()) {
        const int h = image.height();
        const QRect shown = late.intersected(QRect(0, 0, image.width(), h - footer - offset));
        if (!shown.isEmpty() && !paintLate(strips, totalHeight_ - h + shown.top() + offset, image, shown))
            return ScrollStitchResult::of(Kind::invalidFrame);
    }
    // Pictures drawn since the last frame over their placeholders, in rows
    // the image holds, wherever in the overlap they stand (in the rows the
    // last join took as a bar too, which this one may keep as content):
    // taken as this frame shows them. Not on frames blended between two
    // rows: their pixels are no copy of the page's.
    if (exact || !blend || *blend == Blend{})
        if (!paintDrawnPictures(strips, frame, shift, offset, std::max(stillFrom, 0), image.height() - shift, still))
            return ScrollStitchResult::of(Kind::invalidFrame);
    // Rows the last join took as its bottom bar that this one takes as
    // content (rows alike at the bottom of both frames, blank at times):
    // their still columns are the columns' background too, not a piece of
    // a scroll bar's arrow left between the strips.
    if (!still.empty() && footer_ > footer) {
        for (int x = 0; x < image.width(); ++x) {
            if (!still[std::size_t(x)]) continue;
            const QRgb colour = qPremultiply(backgroundOf(x));
            int y = 0;
            for (QImage &piece : strips) {
                const int from = std::max({y, totalHeight_ - footer_, frameHeight_});
                const int to = std::min(y + piece.height(), totalHeight_ - footer);
                if (from < to && piece.format() != QImage::Format_ARGB32_Premultiplied)
                    piece = piece.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                for (int row = from; row < to; ++row) reinterpret_cast<QRgb *>(piece.scanLine(row - y))[x] = colour;
                y += piece.height();
            }
        }
    }
    // The bottom bar the last join appended comes off first, so it is held once.
    int n = footer;
    while (n > 0 && !strips.empty()) {
        QImage last = strips.back();
        strips.pop_back();
        if (n < last.height()) {
            const QImage kept = renderedCopy(last, QRect(0, 0, last.width(), last.height() - n));
            if (kept.isNull()) return ScrollStitchResult::of(Kind::invalidFrame);
            strips.push_back(kept);
            break;
        }
        n -= last.height();
    }
    strips.push_back(strip);
    chunks_ = std::move(strips);
    totalHeight_ = newTotal;
    footer_ = footer;
    behind_ = 0;
    fraction_ = fraction;
    lastJoinExact_ = exact;
    previous_ = sample;
    previousFrame_ = frame;
    previousMotion_ = regions;
    remember(frame, newTotal - image.height());
    ++frameCount_;
    return ScrollStitchResult::joined(frameCount_, totalHeight_);
}

void ScrollStitcher::remember(const Frame &frame, int top) {
    // A frame taken anew in the same place stands for the one before.
    if (!recent_.empty() && recent_.back().second == top) recent_.pop_back();
    // A few steps back: as far as a wheel turns back past the last join.
    constexpr std::size_t kRecent = 4;
    if (recent_.size() == kRecent) recent_.erase(recent_.begin());
    recent_.emplace_back(frame, top);
}

bool ScrollStitcher::agreesWithRecent(const Frame &frame, int at, const Frame &by, int shift, int header,
                                      int footer) const {
    const int w = frame.image.width(), h = frame.image.height();
    if (frame.innerRows.size() != std::size_t(h) || by.innerRows.size() != std::size_t(h)) return true;
    // Only an overlap of few kinds of rows (a box, the ground, a line
    // between them) places a frame as well elsewhere; lines of words do not.
    {
        const int from = std::max({header, header - shift, 0}), to = std::min(h - footer, h - footer - shift);
        std::vector<quint64> kinds;
        for (int y = from; y < to; ++y) kinds.push_back(frame.innerRows[std::size_t(y)]);
        std::sort(kinds.begin(), kinds.end());
        const auto distinct = std::unique(kinds.begin(), kinds.end()) - kinds.begin();
        if (8 * distinct > to - from) return true;
    }
    // A scroll bar's thumb moves by its own measure, and columns that stood
    // still at the last join show no place.
    std::vector<bool> edges(std::size_t(w), false);
    for (int x = 0; x < w; ++x)
        edges[std::size_t(x)] = x < edgeBand(w) || x >= w - edgeBand(w) ||
                                (std::size_t(x) < lastStill_.size() && lastStill_[std::size_t(x)]);
    for (const auto &[other, otherTop] : recent_) {
        if (&other == &by || other.image.size() != frame.image.size() ||
            other.innerRows.size() != frame.innerRows.size())
            continue;
        const int lower = at - otherTop;
        const int from = std::max({header, header - lower, 0}), to = std::min(h - footer, h - footer - lower);
        if (to - from < 1) continue;
        bool alike = true;
        for (int y = from; y < to && alike; ++y)
            alike = other.innerRows[std::size_t(y + lower)] == frame.innerRows[std::size_t(y)];
        if (alike) continue;
        // Pictures the page drew since over their placeholders are no other place.
        std::vector<QRect> others;
        drawnOverPlaceholders(other.image, frame.image, lower, from, to, edges, covered_, &others);
        if (!others.empty()) return false;
    }
    return true;
}

std::optional<ScrollStitcher::Placed> ScrollStitcher::placeAmongRecent(const Frame &frame) const {
    const int h = frame.image.height();
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        const auto &[known, top] = *it;
        if (known.image.size() != frame.image.size()) continue;
        // The last joined frame was tried ahead already.
        for (const bool ahead : {false, true}) {
            if (ahead && it == recent_.rbegin() && behind_ == 0) continue;
            const Frame &a = ahead ? known : frame, &b = ahead ? frame : known;
            int header = 0;
            std::optional<ScrollAlignment> found = exactShift(a, b, &header);
            if (!found) {
                const ColumnJoin join = joinByColumns(a, b, false, false, std::nullopt, false, covered_);
                if (join.verdict != ColumnJoin::Verdict::joined || !join.late.isNull()) continue;
                found = join.alignment;
                header = join.header;
            }
            const int at = ahead ? top + found->offset : top - found->offset;
            // The rows the frame holds past the one it was placed by must be
            // the rows the other frames taken there show.
            if (!agreesWithRecent(frame, at, known, ahead ? found->offset : -found->offset, header, found->footer))
                continue;
            // Above the image's top: no step back shows that.
            if (at < 0) return std::nullopt;
            Placed placed{at, {}, header, {}};
            const int past = at + h - totalHeight_;
            if (past > 0) {
                // Only where the frame joined last stood above the end: a
                // frame ahead of it that does not join it is not taken past it.
                if (!ahead || behind_ == 0) return std::nullopt;
                placed.alignment = ScrollAlignment{past, found->footer};
                placed.still = stillColumns(a.image, b.image, *found, header, false, covered_);
            }
            return placed;
        }
    }
    return std::nullopt;
}

std::optional<ScrollAlignment> ScrollStitcher::shiftPastDrawnPictures(const Frame &fa, const Frame &fb, int *header,
                                                                      std::vector<QRect> *drawn) const {
    const QImage &a = fa.image, &b = fb.image;
    const int w = b.width(), h = b.height();
    if (a.size() != b.size() || fa.rows.size() != std::size_t(h) || fb.rows.size() != std::size_t(h)) return {};
    // Without the edges' columns: a scroll bar's thumb moves by its own measure.
    const bool inner = fa.innerRows.size() == std::size_t(h) && fb.innerRows.size() == std::size_t(h);
    const std::vector<quint64> &ra = inner ? fa.innerRows : fa.rows, &rb = inner ? fb.innerRows : fb.rows;
    // Fixed bars: rows alike where they stand, at the top and the foot.
    int top = 0, bottom = 0;
    while (top < h / 3 && ra[std::size_t(top)] == rb[std::size_t(top)]) ++top;
    while (bottom < h / 3 && ra[std::size_t(h - 1 - bottom)] == rb[std::size_t(h - 1 - bottom)]) ++bottom;
    // The shift the most rows of detail fit pixel for pixel, by far: rows
    // alike but for a number fit none, and content that repeats fits more than one.
    std::vector<int> fitting(std::size_t(h), 0);
    for (int s = 1; s <= h - top - bottom - overlapRows(h); ++s) {
        int count = 0;
        for (int y = std::max(top, 1); y < h - bottom - s; ++y)
            count += ra[std::size_t(y + s)] == rb[std::size_t(y)] && rb[std::size_t(y)] != rb[std::size_t(y - 1)];
        fitting[std::size_t(s)] = count;
    }
    const int best = int(std::max_element(fitting.begin(), fitting.end()) - fitting.begin());
    constexpr int kLeastRows = 8;
    if (best < 1 || fitting[std::size_t(best)] < kLeastRows) return {};
    for (int s = 1; s < h; ++s)
        if (std::abs(s - best) >= 3 && 2 * fitting[std::size_t(s)] > fitting[std::size_t(best)]) return {};
    // Every row that does not fit is in a picture drawn over its placeholder,
    // in a scroll bar at an edge, or under our panel (filled in from the
    // frames before, its place tells nothing).
    std::vector<QRect> others;
    *drawn = drawnOverPlaceholders(a, b, best, top, h - bottom - best, {}, covered_, &others);
    if (drawn->empty()) return {};
    for (const QRect &other : others)
        if (other.left() < w - edgeBand(w) && other.right() >= edgeBand(w) &&
            !(covered_.isValid() && covered_.intersects(other)))
            return {};
    *header = top;
    return ScrollAlignment{best, bottom};
}

bool ScrollStitcher::paintDrawnPictures(std::vector<QImage> &strips, const Frame &frame, int shift, int offset,
                                        int from, int to, const std::vector<bool> &still) const {
    const QImage &image = frame.image;
    const int h = image.height();
    for (const QRect &drawn : drawnOverPlaceholders(previousFrame_.image, image, shift, from, to, still, covered_)) {
        // Below the image's top only: the first frame's rows above it are no frame's to take.
        const QRect shown = drawn.intersected(QRect(0, std::max(0, h - totalHeight_ - offset), image.width(), h));
        if (!shown.isEmpty() && !paintLate(strips, totalHeight_ - h + shown.top() + offset, image, shown)) return false;
        if (!shown.isEmpty()) ++picturesDrawnLate_;
    }
    return true;
}

bool ScrollStitcher::takePicturesDrawnInPlace(const Frame &frame, const ScrollFrameSample &sample,
                                              const std::optional<ScrollMotionRegions> &regions) {
    if (!previous_ || behind_ > 0 || !sideways_.empty()) return false;
    const QImage &image = frame.image;
    const int h = image.height();
    if (previousFrame_.image.size() != image.size() || totalHeight_ < h ||
        previousFrame_.rows.size() != std::size_t(h) || frame.rows.size() != std::size_t(h))
        return false;
    // Most rows as they stood, or the view moved. Rows of the frame before's
    // placeholders count as standing: in a short region a picture drawn may
    // be most of its rows.
    std::vector<char> alike(std::size_t(h), 0);
    for (int y = 0; y < h; ++y)
        alike[std::size_t(y)] = previousFrame_.rows[std::size_t(y)] == frame.rows[std::size_t(y)];
    if (2 * std::count(alike.begin(), alike.end(), 1) < h) {
        for (const QRect &box : placeholdersIn(previousFrame_.image, 0, h))
            std::fill(alike.begin() + box.top(), alike.begin() + box.bottom() + 1, 1);
        if (2 * std::count(alike.begin(), alike.end(), 1) < h) return false;
    }
    std::vector<QRect> others;
    const std::vector<QRect> drawn = drawnOverPlaceholders(previousFrame_.image, image, 0, 0, h, {}, covered_, &others);
    if (drawn.empty() || !others.empty()) return false;
    // A box that reaches the frame's top or foot may be the page's ground
    // past its end, where rows loaded (a "Loading" row's stretch): that is
    // the end's refresh, not a picture. Not beside a picture drawn whole in
    // the same frame: a page drawing its pictures, one of them cut by the view.
    const bool wholeToo = std::any_of(drawn.begin(), drawn.end(),
                                      [&](const QRect &block) { return block.top() > 0 && block.bottom() < h - 1; });
    for (const QRect &block : drawn)
        if ((block.top() == 0 || block.bottom() == h - 1) && !wholeToo) return false;
    // The image's last rows are the last frame's, but for the fixed bar at
    // its top, which the image holds once, at its top.
    const int top = frameCount_ > 1 && exactJoined_ ? std::clamp(header_, 0, h) : 0;
    std::vector<QImage> strips = chunks_;
    for (const QRect &block : drawn) {
        const QRect shown = block.intersected(QRect(0, top, image.width(), h - top));
        if (!shown.isEmpty() && !paintLate(strips, totalHeight_ - h + shown.top(), image, shown)) return false;
    }
    chunks_ = std::move(strips);
    picturesDrawnLate_ += int(drawn.size());
    previous_ = sample;
    previousFrame_ = frame;
    previousMotion_ = regions;
    remember(frame, totalHeight_ - h);
    return true;
}

QImage ScrollStitcher::makeImage() const {
    if (chunks_.empty()) return {};
    QImage image(width_, totalHeight_, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // Display P3 when any strip is wide-gamut, else sRGB: an untagged grab is sRGB.
    image.setColorSpace(renderingColorSpace(chunks_));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    int y = 0;
    for (const QImage &strip : chunks_) {
        painter.drawImage(QPoint(0, y), strip);
        y += strip.height();
    }
    painter.end();
    return image;
}

void ScrollStitcher::resetMotionTracking() {
    candidate_.reset();
    candidateFrame_ = {};
    waitingSince_.reset();
    motionStatus_ = {};
}

} // namespace tessaron
