// Pages whose rows are mostly flat: grey boxes beside the page's ground,
// stretches of blank ground, solid panels across the page, one colour
// filling the view. Where a step leaves an overlap of such rows alone, it
// fits more than one shift, and often the same block further up or down
// the page: the join must be the one place, or refused and the frame taken
// again after a smaller step. Never a row doubled or lost.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;
using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 480, kBar = 14, kLine = 32;

enum class Flat { boxes, ground, panels, fill };

const char *nameOf(Flat flat) {
    switch (flat) {
    case Flat::boxes:
        return "grey boxes beside the ground";
    case Flat::ground:
        return "stretches of blank ground";
    case Flat::panels:
        return "solid panels across the page";
    case Flat::fill:
        return "one colour filling the view";
    }
    return "";
}

// A page of blocks: a few lines of words, then a flat part of `flat`'s
// kind. Boxes repeat block for block, as a page's placeholders do; the
// other parts vary in height. No flat part reaches past half the view, so
// some step always leaves rows of words in the overlap.
QImage pageOf(Flat flat, int view) {
    const int blocks = std::clamp(3000 / std::max(1, view), 5, 14);
    const int tall = std::max(40, view / 2);
    std::vector<std::pair<int, int>> parts; // lines of words, flat rows
    int length = 0;
    for (int k = 0; k < blocks; ++k) {
        const int lines = flat == Flat::boxes ? 3 : 1 + (k * 5) % 4;
        const int rows = flat == Flat::boxes ? tall : std::max(40, tall - (k * 37) % (tall / 2 + 1));
        parts.emplace_back(lines, rows);
        length += lines * kLine + rows;
    }
    length += 4 * kLine;
    QImage page(kWidth - kBar, length, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setFont(sans(15));
    int y = 0, item = 0;
    const auto words = [&](int top) {
        ++item;
        painter.setPen(QColor(0xdd, 0xdd, 0xdd));
        painter.drawLine(0, top + kLine - 1, page.width(), top + kLine - 1);
        painter.setPen(QColor(0x22, 0x22, 0x22));
        painter.drawText(QRect(12, top, page.width() - 24, kLine - 1), Qt::AlignVCenter,
                         QStringLiteral("Item %1: %2 %3")
                             .arg(item)
                             .arg(QLatin1String(kWords[item % 16]), QLatin1String(kWords[(item * 7) % 16])));
    };
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto [lines, rows] = parts[k];
        for (int n = 0; n < lines; ++n, y += kLine) words(y);
        switch (flat) {
        case Flat::boxes:
            painter.fillRect(QRect(0, y + 4, 300, rows - 8), QColor(0xcc, 0xcc, 0xcc));
            break;
        case Flat::ground:
            break;
        case Flat::panels:
            painter.fillRect(QRect(0, y, page.width(), rows), QColor::fromHsv(int(k * 67 % 360), 90, 200));
            break;
        case Flat::fill:
            // The same colour each time, edge to edge: one part looks as every other.
            painter.fillRect(QRect(0, y, page.width(), rows), QColor(0x30, 0x38, 0x48));
            break;
        }
        y += rows;
    }
    for (int n = 0; n < 4; ++n, y += kLine) words(y);
    return page;
}

// The view at `top` with its scroll bar, whose thumb moves by its own measure.
QImage viewOf(const QImage &page, int top, int view) {
    QImage out(kWidth, view, QImage::Format_RGB32);
    out.fill(QColor(0xf1, 0xf1, 0xf1));
    QPainter painter(&out);
    painter.drawImage(QPoint(0, 0), page, QRect(0, top, page.width(), view));
    const int thumb = std::max(20, view * view / page.height());
    const int at = (view - thumb) * top / std::max(1, page.height() - view);
    painter.fillRect(QRect(kWidth - kBar + 3, at, kBar - 6, thumb), QColor(0x88, 0x88, 0x88));
    return out;
}

// What the wheel tells of its move: nothing, the move itself, or a move a
// few rows off with that much slack (a click of a fractional distance).
struct Told {
    const char *name;
    bool known;
    int off, slack;
};

// A capture paced as the pacer paces it: a frame every tick; a step of
// `step` rows once the view's frame joined and held still; a frame that
// moved and was refused turns the view back to where it joined, and the
// next step is half the last. The image must be the page, row for row.
std::string capturedWhole(Flat flat, int view, int step, const Told &told) {
    const QImage page = pageOf(flat, view);
    const int lastTop = page.height() - view;
    ScrollStitcher stitcher(64'000'000, 48'000);
    int top = 0, joinedTop = 0, stepNow = step, endTicks = 0, backs = 0;
    bool joinedHere = false, moved = true;
    for (int tick = 0; endTicks < 4; ++tick) {
        if (tick > 4000) return "the capture never reached the end";
        const int move = top - joinedTop;
        if (told.known && joinedHere == false && move > 0)
            stitcher.expectShift(move + told.off, told.slack);
        else
            stitcher.expectShift(std::nullopt);
        const ScrollStitchResult result = stitcher.addFrame(viewOf(page, top, view), false, tick * 0.05);
        if (result.kind != Kind::joined && result.kind != Kind::waiting && result.kind != Kind::unchanged &&
            result.kind != Kind::noJoin)
            return "the frame at " + std::to_string(top) + " gave " + std::to_string(int(result.kind));
        if (result.kind == Kind::joined) {
            if (stitcher.totalHeight() != top + view)
                return "the frame at " + std::to_string(top) + ", " + std::to_string(move) + " rows on, joined as " +
                       std::to_string(stitcher.totalHeight() - view);
            joinedHere = true;
            moved = false;
            joinedTop = top;
            stepNow = step;
            backs = 0;
            continue;
        }
        if (moved && result.kind == Kind::noJoin) {
            if (++backs > 12 || top == joinedTop) return "the frame at " + std::to_string(top) + " did not join";
            stepNow = std::max(8, (top - joinedTop) / 2);
            top = joinedTop;
            moved = false;
            joinedHere = true;
            continue;
        }
        if (moved && result.kind == Kind::unchanged && top != joinedTop)
            return "the frame at " + std::to_string(top) + ", " + std::to_string(move) + " rows on, seen as unchanged";
        if (top == lastTop) {
            endTicks += joinedHere;
            continue;
        }
        if (!joinedHere || result.kind != Kind::unchanged) continue;
        top = std::min(top + stepNow, lastTop);
        joinedHere = false;
        moved = true;
    }
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    if (image.height() != page.height())
        return "the image is " + std::to_string(image.height()) + " rows, the page " + std::to_string(page.height());
    for (int y = 0; y < page.height(); ++y) {
        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb *want = reinterpret_cast<const QRgb *>(page.constScanLine(y));
        for (int x = 0; x < page.width(); ++x)
            if ((got[x] | 0xff000000) != (want[x] | 0xff000000)) return "page row " + std::to_string(y) + " differs";
    }
    return {};
}

void expectWhole(Flat flat) {
    const Told tolds[] = {{"no move told", false, 0, 0},
                          {"the move told exactly", true, 0, 0},
                          {"a move told two rows long", true, 2, 2},
                          {"a move told three rows short", true, -3, 3},
                          // A whole-pixel click measured over few clicks: one row of slack,
                          // the move right or a row off either way.
                          {"the move told exactly, one row of slack", true, 0, 1},
                          {"a move told one row long, one row of slack", true, 1, 1},
                          {"a move told one row short, one row of slack", true, -1, 1}};
    for (const int view : {200, 260, 450, 900})
        for (const double share : {0.3, 0.55, 0.75, 0.9})
            for (const Told &told : tolds) {
                const int step = int(view * share);
                SCOPED_TRACE(testing::Message() << nameOf(flat) << ", a " << view << " px region, steps of " << step
                                                << " rows, " << told.name);
                EXPECT_EQ(capturedWhole(flat, view, step, told), "");
            }
}

TEST(ScrollFlatOverlap, GreyBoxesBesideTheGroundComeOnce) {
    expectWhole(Flat::boxes);
}
TEST(ScrollFlatOverlap, StretchesOfBlankGroundComeOnce) {
    expectWhole(Flat::ground);
}
TEST(ScrollFlatOverlap, SolidPanelsComeOnce) {
    expectWhole(Flat::panels);
}
TEST(ScrollFlatOverlap, OneColourFillingTheViewComesOnce) {
    expectWhole(Flat::fill);
}

// A move told within a row over an overlap of one colour, where every
// shift of that row fits: the told move places the frame only where an
// earlier join, placed by lines of words, bore out a move at least as long
// to the row (a click a fraction of a pixel off is off by more the more
// clicks). Else the frame is refused; never joined a row off.
TEST(ScrollFlatOverlap, AMoveToldWithinARowOverOneColourJoinsOnlyWhereALongerMoveHeld) {
    constexpr int kView = 200, kLines = 6, kFlat = 400;
    QImage page(kWidth - kBar, kLines * kLine + kFlat + 4 * kLine, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.setFont(sans(15));
        painter.setPen(QColor(0x22, 0x22, 0x22));
        for (int n = 0; n < kLines; ++n)
            painter.drawText(QRect(12, n * kLine, page.width() - 24, kLine - 1), Qt::AlignVCenter,
                             QStringLiteral("Item %1: %2").arg(n).arg(QLatin1String(kWords[n % 16])));
        painter.fillRect(QRect(0, kLines * kLine, page.width(), kFlat), QColor(0x30, 0x38, 0x48));
    }
    // What the step before told: nothing, or its move exactly or a row off.
    const struct {
        const char *name;
        bool told;
        int off;
    } befores[] = {{"no move told before", false, 0},
                   {"the move before told exactly", true, 0},
                   {"the move before told a row long", true, 1},
                   {"the move before told a row short", true, -1}};
    // The step over words, then the step whose overlap is one colour alone.
    const std::pair<int, int> steps[] = {{120, 100}, {80, 120}};
    for (const auto &before : befores)
        for (const auto &[first, second] : steps)
            for (const int off : {-1, 0, 1}) {
                // A wheel whose clicks held to the row does not go a row off on fewer of them.
                if (before.told && before.off == 0 && off != 0) continue;
                if (before.told && before.off != 0 && off != 0 && off != before.off) continue;
                SCOPED_TRACE(testing::Message() << before.name << ", steps of " << first << " and " << second
                                                << " rows, the second told " << off << " rows off");
                ScrollStitcher stitcher(64'000'000, 48'000);
                ASSERT_EQ(stitcher.addFrame(viewOf(page, 0, kView), true, 0.1).kind, Kind::joined);
                stitcher.expectShift(before.told ? std::optional<int>(first + before.off) : std::nullopt, 1);
                ASSERT_EQ(stitcher.addFrame(viewOf(page, first, kView), true, 0.2).kind, Kind::joined);
                ASSERT_EQ(stitcher.totalHeight(), first + kView);
                stitcher.expectShift(second + off, 1);
                // Taken again while the stitcher waits for it to hold still, as the pacer does.
                ScrollStitchResult result = stitcher.addFrame(viewOf(page, first + second, kView), true, 0.3);
                for (int again = 0; again < 3 && result.kind == Kind::waiting; ++again)
                    result = stitcher.addFrame(viewOf(page, first + second, kView), true, 0.4 + again * 0.1);
                const bool borneOut = before.told && before.off == 0 && second <= first;
                EXPECT_EQ(result.kind, borneOut ? Kind::joined : Kind::noJoin);
                if (result.kind == Kind::joined) {
                    EXPECT_EQ(stitcher.totalHeight(), first + second + kView);
                }
            }
}

} // namespace
} // namespace tessaron
