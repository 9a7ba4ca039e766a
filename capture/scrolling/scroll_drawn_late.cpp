#include "capture/scrolling/scroll_drawn_late.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tessaron {

namespace {

// Rows and columns of a block at least: a caret is thinner, and so are the
// parts of a video that move over its dark ground.
constexpr int kLeast = 32;
constexpr int kGap = 2; // columns or rows between two changes of one block at most

const QRgb *rowOf(const QImage &image, int y) {
    return reinterpret_cast<const QRgb *>(image.constScanLine(y));
}

// Runs of set entries, runs at most kGap apart merged: [first, past the last).
std::vector<std::pair<int, int>> runsOf(const std::vector<char> &set) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < int(set.size()); ++i) {
        if (!set[std::size_t(i)]) continue;
        if (!out.empty() && i - out.back().second <= kGap)
            out.back().second = i + 1;
        else
            out.emplace_back(i, i + 1);
    }
    return out;
}

// A's side of the block (its rows `shift` lower) is a box of one colour,
// and each side of it inside the frame shows another colour within a few
// pixels: a placeholder, not a blank stretch of the page where rows came.
// Where the block reaches the rows compared (`openTop`, `openBottom`), the
// placeholder may go on past them: that side is not looked at.
bool placeholderAt(const QImage &a, const QImage &b, const QRect &block, int shift, bool openTop, bool openBottom) {
    const QRect box = block.translated(0, shift);
    const QRgb colour = rowOf(a, box.center().y())[box.center().x()];
    qint64 same = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const QRgb *ra = rowOf(a, y);
        for (int x = box.left(); x <= box.right(); ++x) same += (ra[x] | 0xff000000) == (colour | 0xff000000);
    }
    if (same * 100 < qint64(box.width()) * box.height() * 97) return false;
    // What is drawn covers the box: a picture, not a few marks moved on it.
    qint64 changed = 0;
    for (int y = block.top(); y <= block.bottom(); ++y) {
        const QRgb *ra = rowOf(a, y + shift), *rb = rowOf(b, y);
        for (int x = block.left(); x <= block.right(); ++x) changed += (ra[x] | 0xff000000) != (rb[x] | 0xff000000);
    }
    if (2 * changed < qint64(box.width()) * box.height()) return false;
    const auto othersAlong = [&](bool across, int at, int from, int to) {
        int other = 0;
        for (int i = from; i <= to; ++i) {
            const QRgb p = across ? rowOf(a, at)[i] : rowOf(a, i)[at];
            other += (p | 0xff000000) != (colour | 0xff000000);
        }
        return 2 * other >= to - from + 1;
    };
    constexpr int kReach = 3; // a picture's edge may be the placeholder's colour
    const auto side = [&](int dx, int dy) {
        for (int d = 1; d <= kReach; ++d) {
            if (dy != 0) {
                const int y = dy < 0 ? box.top() - d : box.bottom() + d;
                if (y < 0 || y >= a.height()) return true; // cut by the frame's edge
                if (othersAlong(true, y, box.left(), box.right())) return true;
            } else {
                const int x = dx < 0 ? box.left() - d : box.right() + d;
                if (x < 0 || x >= a.width()) return true;
                if (othersAlong(false, x, box.top(), box.bottom())) return true;
            }
        }
        return false;
    };
    return side(-1, 0) && side(1, 0) && (openTop || side(0, -1)) && (openBottom || side(0, 1));
}

} // namespace

std::vector<QRect> drawnOverPlaceholders(const QImage &a, const QImage &b, int shift, int from, int to,
                                         const std::vector<bool> &leftOut, const QRect &covered,
                                         std::vector<QRect> *others) {
    std::vector<QRect> out;
    if (others) others->clear();
    if (a.size() != b.size() || a.depth() != 32 || b.depth() != 32) return out;
    const int w = b.width(), h = b.height();
    // A shift below 0: B stands above A (a view come to rest short of it).
    from = std::max({from, 0, -shift});
    to = std::min({to, h, h - shift});
    if (to - from < kLeast) return out;
    const auto counted = [&](int x) { return x >= int(leftOut.size()) || !leftOut[std::size_t(x)]; };
    const auto differs = [&](int x, int y) {
        return (rowOf(a, y + shift)[x] | 0xff000000) != (rowOf(b, y)[x] | 0xff000000);
    };
    std::vector<char> columns(std::size_t(w), 0);
    for (int y = from; y < to; ++y)
        for (int x = 0; x < w; ++x)
            if (!columns[std::size_t(x)] && counted(x) && differs(x, y)) columns[std::size_t(x)] = 1;
    for (const auto &[x0, x1] : runsOf(columns)) {
        std::vector<char> rows(std::size_t(h), 0);
        for (int y = from; y < to; ++y)
            for (int x = x0; x < x1 && !rows[std::size_t(y)]; ++x) rows[std::size_t(y)] = counted(x) && differs(x, y);
        for (const auto &[y0, y1] : runsOf(rows)) {
            int left = x1, right = x0 - 1;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (counted(x) && differs(x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            const QRect block(left, y0, right - left + 1, y1 - y0);
            // Our panel's words changing where it covers the frame are no
            // one's change: neither a picture nor a part that plays. A few
            // pixels more: the window manager's border lies outside it.
            if (covered.isValid() && covered.adjusted(-4, -4, 4, 4).contains(block)) continue;
            // A picture cut by the rows compared shows as few rows as are left of it.
            const bool open = block.top() <= from || block.bottom() >= to - 1;
            const bool taken = block.width() >= kLeast && (open || block.height() >= kLeast) &&
                               !(covered.isValid() && covered.intersects(block)) &&
                               placeholderAt(a, b, block, shift, block.top() <= from, block.bottom() >= to - 1);
            if (taken)
                out.push_back(block);
            else if (others)
                others->push_back(block);
        }
    }
    return out;
}

std::vector<QRect> placeholdersIn(const QImage &frame, int from, int to) {
    std::vector<QRect> out;
    if (frame.depth() != 32 || frame.width() < kLeast) return out;
    const int w = frame.width(), h = frame.height();
    from = std::max(from, 0);
    to = std::min(to, h);
    const auto colourAt = [&](int x, int y) { return rowOf(frame, y)[x] | 0xff000000; };
    // The page's ground, its commonest colour: blank stretches are no box.
    std::map<QRgb, int> counts;
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) ++counts[colourAt(x, y)];
    const QRgb ground = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                            return a.second < b.second;
                        })->first;
    // Runs of one colour at least kLeast wide, not the ground's nor across
    // the whole frame (a band), per row.
    struct Run {
        int x0, x1;
        QRgb colour;
    };
    const auto runsIn = [&](int y) {
        std::vector<Run> runs;
        for (int x = 0; x < w;) {
            int end = x + 1;
            while (end < w && colourAt(end, y) == colourAt(x, y)) ++end;
            if (end - x >= kLeast && colourAt(x, y) != ground && (x > 0 || end < w))
                runs.push_back({x, end, colourAt(x, y)});
            x = end;
        }
        return runs;
    };
    // A run continues down while the row below holds it within kGap columns.
    struct Open {
        Run run;
        int top;
    };
    std::vector<Open> open;
    const auto close = [&](const Open &o, int bottom) {
        const QRect box(o.run.x0, o.top, o.run.x1 - o.run.x0, bottom - o.top);
        if (box.height() < kLeast) return;
        // Another colour just above and below, where the frame goes on.
        constexpr int kReach = 3;
        const auto othersAlong = [&](int y) {
            int other = 0;
            for (int x = box.left(); x <= box.right(); ++x) other += colourAt(x, y) != o.run.colour;
            return 2 * other >= box.width();
        };
        const auto side = [&](int dy) {
            for (int d = 1; d <= kReach; ++d) {
                const int y = dy < 0 ? box.top() - d : box.bottom() + d;
                if (y < 0 || y >= h) return true;
                if (othersAlong(y)) return true;
            }
            return false;
        };
        if (side(-1) && side(1)) out.push_back(box);
    };
    for (int y = from; y < to; ++y) {
        const std::vector<Run> runs = runsIn(y);
        std::vector<Open> next;
        for (const Open &o : open) {
            const auto same = std::find_if(runs.begin(), runs.end(), [&](const Run &r) {
                return r.colour == o.run.colour && std::abs(r.x0 - o.run.x0) <= kGap &&
                       std::abs(r.x1 - o.run.x1) <= kGap;
            });
            if (same != runs.end())
                next.push_back(o);
            else
                close(o, y);
        }
        for (const Run &r : runs)
            if (std::none_of(next.begin(), next.end(), [&](const Open &o) {
                    return r.colour == o.run.colour && std::abs(r.x0 - o.run.x0) <= kGap;
                }))
                next.push_back({r, y});
        open = std::move(next);
    }
    for (const Open &o : open) close(o, to);
    return out;
}

bool PlaceholderWait::due(const QImage &frame, int topRow, int leaves, const QRect &leftOut, bool drawnLate,
                          double now) {
    if (frame.isNull() || frame.depth() != 32 || (spent_ && !drawnLate)) return false;
    // Our panel hides what lies under it: a box it borders may go on there
    // (the grey beside a document, ended only by the panel standing over it),
    // so it is no more known to be a box than one the frame's edge cuts. A
    // few pixels more: the window manager's border lies outside the panel.
    constexpr int kBorder = 4;
    const QRect hidden = leftOut.isEmpty() ? QRect() : leftOut.adjusted(-kBorder, -kBorder, kBorder, kBorder);
    bool due = false;
    for (const QRect &box : placeholdersIn(frame, 0, frame.height())) {
        // Cut by the top: it has left in part already.
        if (box.top() == 0 || box.top() >= leaves || hidden.intersects(box)) continue;
        const int row = topRow + box.top();
        auto seen = seen_.lower_bound(row - 2);
        if (seen == seen_.end() || seen->first > row + 2) seen = seen_.emplace(row, now).first;
        if (now - seen->second < kWait)
            due = true;
        else if (!drawnLate)
            spent_ = true;
    }
    return due && !(spent_ && !drawnLate);
}

} // namespace tessaron
