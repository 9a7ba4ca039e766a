#pragma once

// Content that moved sideways by a few pixels while it scrolled: a sheet's
// row numbers that got wider push every cell right (rows 500 on, or a
// digit more), and the frames after it fit no frame before at any shift of
// whole rows. Put back where the earlier frames had it, they join.

#include <QImage>

#include <optional>
#include <vector>

namespace tessaron {

struct SidewaysMove {
    // B's column x + dx shows what A showed at x, for x in [from, to).
    int dx = 0;
    int from = 0, to = 0;
    bool operator==(const SidewaysMove &) const = default;
};

// The move of most of B's width against A, found where B's rows are A's
// rows at one vertical shift once those columns go back by dx and not
// without that; none where nothing moved sideways. Both 32-bit, one size.
std::optional<SidewaysMove> findSidewaysMove(const QImage &a, const QImage &b);

// B with each move put back in turn, the last of `moves` first, in the rows
// that differ from `a` there (the rows of a toolbar above them stand where
// they were). The columns past a block that its move leaves showing nothing
// of their own (what went on under a scroll bar) stand as `a` shows them.
QImage undoSidewaysMoves(const QImage &b, const QImage &a, const std::vector<SidewaysMove> &moves);

} // namespace tessaron
