#include "capture/scrolling/scroll_sideways.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

// A row header a digit wider at twice the size: some 16 pixels.
constexpr int kMost = 16;
constexpr int kSegment = 32;

const QRgb *rowOf(const QImage &image, int y) {
    return reinterpret_cast<const QRgb *>(image.constScanLine(y));
}

// The segment's hash, none where it is one colour: blank rows fit anywhere.
std::optional<std::uint64_t> segmentHash(const QRgb *row, int from) {
    std::uint64_t hash = 1469598103934665603ull;
    bool detail = false;
    for (int x = from; x < from + kSegment; ++x) {
        detail = detail || row[x] != row[from];
        hash = (hash ^ row[x]) * 1099511628211ull;
    }
    if (!detail) return std::nullopt;
    return hash;
}

} // namespace

std::optional<SidewaysMove> findSidewaysMove(const QImage &a, const QImage &b) {
    const int w = a.width(), h = a.height();
    if (a.size() != b.size() || w < 4 * kSegment || h < 32 || a.depth() != 32 || b.depth() != 32) return std::nullopt;
    const int segments = w / kSegment;
    // A's rows of each segment, by hash: the row, or -1 where two share it.
    std::vector<std::unordered_map<std::uint64_t, int>> rowsOfA{std::size_t(segments)};
    for (int s = 0; s < segments; ++s)
        for (int y = 0; y < h; ++y)
            if (const auto hash = segmentHash(rowOf(a, y), s * kSegment)) {
                const auto [at, added] = rowsOfA[std::size_t(s)].emplace(*hash, y);
                if (!added) at->second = -1;
            }
    // Segment rows of B that are A's rows (dx, dy) away, and the segment
    // where each pair fits most.
    std::map<std::pair<int, int>, int> votes;
    std::map<std::pair<int, int>, std::map<int, int>> bySegment;
    for (int dx = -kMost; dx <= kMost; ++dx)
        for (int s = 0; s < segments; ++s) {
            const int from = s * kSegment + dx;
            if (from < 0 || from + kSegment > w) continue;
            const auto &known = rowsOfA[std::size_t(s)];
            for (int y = 0; y < h; ++y) {
                const auto hash = segmentHash(rowOf(b, y), from);
                if (!hash) continue;
                const auto found = known.find(*hash);
                if (found == known.end() || found->second < 0 || found->second == y) continue;
                const std::pair<int, int> key(dx, found->second - y);
                ++votes[key];
                if (dx != 0) ++bySegment[key][s];
            }
        }
    std::pair<int, int> best;
    int most = 0, still = 0;
    for (const auto &[key, count] : votes) {
        if (key.first == 0)
            still = std::max(still, count);
        else if (count > most) {
            most = count;
            best = key;
        }
    }
    // Rows alike down the frame (a sheet's blank cells past its data) are
    // no row's own, so they vote for none: the grid repeats at a whole
    // number of rows, and so stands row for row. The move that puts most of
    // its segments back in their rows, far more than stood without one.
    bool inPlace = false;
    if (most < 24 || most <= 2 * still) {
        inPlace = true;
        // Of each segment, its rows of detail and how many fit at each move.
        std::vector<int> detail(std::size_t(segments), 0);
        std::vector<std::map<int, int>> fit{std::size_t(segments)};
        for (int y = 0; y < h; ++y)
            for (int s = 0; s < segments; ++s) {
                const auto known = segmentHash(rowOf(a, y), s * kSegment);
                if (!known) continue;
                ++detail[std::size_t(s)];
                for (int dx = -kMost; dx <= kMost; ++dx) {
                    const int from = s * kSegment + dx;
                    if (from >= 0 && from + kSegment <= w && segmentHash(rowOf(b, y), from) == known)
                        ++fit[std::size_t(s)][dx];
                }
            }
        // Segments that stood (a toolbar, a sidebar, what is left beside the
        // sheet) tell nothing of the move: only the others count.
        std::map<int, int> counts;
        std::map<int, std::map<int, int>> inPlaceBySegment;
        for (int s = 0; s < segments; ++s) {
            auto &here = fit[std::size_t(s)];
            if (here[0] * 10 >= detail[std::size_t(s)] * 9) continue;
            for (const auto &[dx, count] : here) {
                counts[dx] += count;
                if (dx != 0) inPlaceBySegment[dx][s] += count;
            }
        }
        int atBest = 0;
        for (const auto &[dx, count] : counts)
            if (dx != 0 && count > atBest) {
                atBest = count;
                best = {dx, 0};
            }
        if (atBest < 24 || atBest <= 2 * counts[0]) return std::nullopt;
        bySegment[best] = inPlaceBySegment[best.first];
    }
    const auto [dx, dy] = best;
    // The rows of B that fit there in some segment, and the segment most of them fit in.
    std::vector<int> rows;
    for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y)
        for (int s = 0; s < segments; ++s) {
            const int from = s * kSegment + dx;
            if (from < 0 || from + kSegment > w) continue;
            const auto hash = segmentHash(rowOf(b, y), from);
            const auto found = hash ? rowsOfA[std::size_t(s)].find(*hash) : rowsOfA[std::size_t(s)].end();
            if ((found != rowsOfA[std::size_t(s)].end() && found->second == y + dy) ||
                (inPlace && hash && hash == segmentHash(rowOf(a, y), s * kSegment))) {
                rows.push_back(y);
                break;
            }
        }
    if (rows.size() < 8) return std::nullopt;
    int seed = 0, seedVotes = 0;
    for (const auto &[s, count] : bySegment[best])
        if (count > seedVotes) {
            seedVotes = count;
            seed = s * kSegment + kSegment / 2;
        }
    // Each column fits the move in nearly every such row (a tip over a few
    // of them aside), from the seed out to the columns that stood still.
    const auto moved = [&](int x) {
        if (x + dx < 0 || x + dx >= w) return false;
        std::size_t fit = 0;
        for (const int y : rows) fit += rowOf(b, y)[x + dx] == rowOf(a, y + dy)[x];
        return fit * 5 >= rows.size() * 4;
    };
    if (!moved(seed)) return std::nullopt;
    int from = seed, to = seed + 1;
    while (from > 0 && moved(from - 1)) --from;
    while (to < w && moved(to)) ++to;
    // In a grid that repeats, the block starts and ends where a column fits
    // the move and not standing: a header's plain part beside its centred
    // numbers fits both, or neither at the numbers' edges, and stands.
    const auto distinct = [&](int x) {
        std::size_t moves = 0, stands = 0;
        for (const int y : rows) {
            moves += rowOf(b, y)[x + dx] == rowOf(a, y + dy)[x];
            stands += rowOf(b, y)[x] == rowOf(a, y)[x];
        }
        return moves * 5 >= rows.size() * 4 && stands * 2 < rows.size();
    };
    while (inPlace && from < to && !distinct(from)) ++from;
    while (inPlace && to > from && !distinct(to - 1)) --to;
    // Most of the width: the content itself, not a panel beside it.
    if ((to - from) * 2 < w) return std::nullopt;
    // And whole rows of it: three in four rows of detail the frames share but
    // those that stood still (a toolbar), and a fifth of the frame at least.
    // Rows alike but for a number fit a few segments anywhere, text a
    // character on fits some other lines, and two bars of the same words
    // laid out anew fit each other.
    int shared = 0, whole = 0;
    for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y) {
        const QRgb *rb = rowOf(b, y), *ra = rowOf(a, y + dy);
        if (std::all_of(rb + from + dx, rb + to + dx, [&](QRgb p) { return p == rb[from + dx]; }) ||
            std::equal(rb + from, rb + to, rowOf(a, y) + from))
            continue;
        ++shared;
        whole += std::equal(ra + from, ra + to, rb + from + dx);
    }
    if (whole < 16 || whole * 4 < shared * 3 || whole * 5 < h) return std::nullopt;
    return SidewaysMove{dx, from, to};
}

QImage undoSidewaysMoves(const QImage &b, const QImage &a, const std::vector<SidewaysMove> &moves) {
    const int w = b.width();
    if (b.size() != a.size() || b.depth() != 32 || a.depth() != 32) return b;
    QImage out = b.copy();
    // Whether each column of the rows that moved still shows what its place holds.
    std::vector<char> known(std::size_t(w), 1);
    std::vector<char> movedRows(std::size_t(b.height()), 0);
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (move->from < 0 || move->to > w || move->from + move->dx < 0 || move->to + move->dx > w) return b;
        const QImage in = out.copy();
        for (int y = 0; y < b.height(); ++y) {
            const QRgb *ri = rowOf(in, y), *ra = rowOf(a, y);
            if (std::equal(ri + move->from, ri + move->to, ra + move->from)) continue;
            movedRows[std::size_t(y)] = 1;
            QRgb *ro = reinterpret_cast<QRgb *>(out.scanLine(y));
            std::copy(ri + move->from + move->dx, ri + move->to + move->dx, ro + move->from);
        }
        std::vector<char> was = known;
        for (int x = move->from; x < move->to; ++x) known[std::size_t(x)] = was[std::size_t(x + move->dx)];
        // Past the block's right edge the columns show what a move right
        // took there, now out of sight (under a scroll bar): nothing of their own.
        for (int x = move->to; x < move->to + move->dx && x < w; ++x) known[std::size_t(x)] = 0;
    }
    // Those columns stand as A shows them, a part that stood still.
    for (int y = 0; y < b.height(); ++y) {
        if (!movedRows[std::size_t(y)]) continue;
        QRgb *ro = reinterpret_cast<QRgb *>(out.scanLine(y));
        const QRgb *ra = rowOf(a, y);
        for (int x = 0; x < w; ++x)
            if (!known[std::size_t(x)]) ro[x] = ra[x];
    }
    return out;
}

} // namespace tessaron
