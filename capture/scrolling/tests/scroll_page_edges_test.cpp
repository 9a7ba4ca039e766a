// A word processor redraws its page edges, shadows, corner marks and scroll
// bar's thumb a row apart from the lines as the view's rounding falls. A
// frame a few rows from the last joined one (or none, after a step turned
// back) is placed by its lines; where they do not tell the shift it is
// refused, so the driver takes it again, and never joined a row off.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// How a page stands in the window: its text `margin` columns in from the
// page's left edge, with or without corner marks, and a fixed sidebar
// `sidebar` columns wide (none at 0) at the window's left or beside the
// scroll bar at its right, blank or with icons down it.
struct Layout {
    int margin = 81, sidebar = 0;
    bool marks = true, left = true, icons = false;
    std::string name() const {
        std::string out = "text " + std::to_string(margin) + " columns in" + (marks ? "" : ", no corner marks");
        if (sidebar > 0)
            out += ", a " + std::to_string(sidebar) + "-column sidebar " + (icons ? "of icons" : "(blank)") +
                   " at the " + (left ? "left" : "right");
        return out;
    }
};

// White pages on a grey desk with a shadow under each, corner marks over the
// text, numbered lines of words and a scroll bar's thumb; the page edges,
// shadows, marks and thumb drawn `decor` rows lower than the lines.
struct Pages {
    static constexpr int kWidth = 1280, kLeft = 194, kRight = 1022, kPage = 1123, kGap = 17, kMargin = 80;
    static constexpr int kPitch = 16, kPages = 2, kThumb = 1218, kBar = kThumb - 2, kBarWidth = 18;
    static constexpr int kToolbar = 40, kStatusBar = 24;
    QImage document;
    int decor = 0;
    Layout layout;

    explicit Pages(int decorRows, const Layout &at = {}) : decor(decorRows), layout(at) {
        document = QImage(kWidth, kPages * (kPage + kGap) + 32, QImage::Format_RGB32);
        document.fill(QColor(0xdf, 0xdf, 0xde));
        QPainter painter(&document);
        painter.setFont(drawn::mono(12));
        int line = 0;
        for (int p = 0; p < kPages; ++p)
            drawn::wordProcessorPage(painter, {kLeft, kRight, kPage, kMargin, kLeft + at.margin, kPitch, at.marks},
                                     pageTop(p), decor, line);
    }
    static int pageTop(int p) { return kGap + p * (kPage + kGap); }
    // Still bars over the view: a toolbar `top` rows tall (a title and
    // icons, or blank), a status bar `foot` rows tall (words, or blank).
    struct Bars {
        int top = 0, foot = 0;
        bool topWords = true, footWords = true;
        std::string name() const {
            return "a " + std::to_string(top) + "-row toolbar" + (top && !topWords ? " (blank)" : "") + ", a " +
                   std::to_string(foot) + "-row status bar" + (foot && !footWords ? " (blank)" : "");
        }
    };
    QRect sidebar() const {
        if (layout.sidebar <= 0) return {};
        return QRect(layout.left ? 0 : kBar - layout.sidebar, 0, layout.sidebar, 1 << 20);
    }
    // The window `height` rows tall with the document `scroll` rows down, as
    // its own full rendering shows it: the bars at its top and foot, the
    // sidebar's icons in the first `shown` rows only (taken once, below
    // them its background), no scroll bar.
    QImage rendering(int scroll, int height, const Bars &bars, int shown) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), document.constScanLine(scroll + y), std::size_t(kWidth) * 4);
        QPainter painter(&image);
        if (const QRect side = sidebar(); !side.isEmpty()) {
            painter.fillRect(side.intersected(image.rect()), QColor(0xf4, 0xf4, 0xf6));
            const int border = layout.left ? side.right() : side.left();
            painter.fillRect(QRect(border, 0, 1, height), QColor(0xc8, 0xc8, 0xcc));
            if (layout.icons)
                for (int y = 6; y + 16 <= shown; y += 28)
                    painter.fillRect(
                        QRect(side.left() + std::min(4, side.width() / 4), y, std::min(16, side.width() / 2), 16),
                        QColor(0x3a + y % 90, 0x6f, 0xb0 - y % 60));
        }
        painter.setFont(drawn::sans(12));
        painter.setPen(Qt::black);
        if (bars.top > 0) {
            painter.fillRect(QRect(0, 0, kWidth, bars.top), QColor(0xee, 0xee, 0xee));
            if (bars.topWords) {
                painter.drawText(QRect(8, 2, 400, 16), Qt::AlignVCenter,
                                 QStringLiteral("Report.odt - LibreOffice Writer"));
                for (int x = 8; x + 22 < kWidth; x += 30)
                    painter.fillRect(QRect(x, bars.top - 20, 22, 16), QColor(0x5a, 0x7f, 0xb0));
            }
        }
        if (bars.foot > 0) {
            painter.fillRect(QRect(0, height - bars.foot, kWidth, bars.foot), QColor(0xee, 0xee, 0xee));
            if (bars.footWords)
                painter.drawText(QRect(8, height - bars.foot + (bars.foot - 16) / 2, 900, 16), Qt::AlignVCenter,
                                 QStringLiteral("Page 2 of 24    7,512 words, 43,180 characters    English (UK)"));
        }
        return image;
    }
    // The region `height` rows tall with the document `scroll` rows down;
    // the thumb stands where that scroll puts it, moved with the edges.
    QImage frame(int scroll, int height, const QRect &panel) const { return frame(scroll, height, panel, Bars{}); }
    QImage frame(int scroll, int height, const QRect &panel, const Bars &bars) const {
        QImage image = rendering(scroll, height, bars, height);
        QPainter painter(&image);
        // The bars stand over the scroll bar's ends.
        painter.setClipRect(QRect(0, bars.top, kWidth, height - bars.top - bars.foot));
        painter.fillRect(QRect(kBar, 0, kBarWidth, height), QColor(0xe8, 0xe8, 0xe8));
        painter.fillRect(QRect(kThumb, scroll / 16 % (height - 40) + decor, 14, 40), QColor(0x80, 0x80, 0x80));
        painter.end();
        drawn::drawOurPanel(image, panel, 1);
        return image;
    }
};

// Our panel over the region's top right, on a screen grabbed without a
// compositing manager.
const QRect kPanel(728, 0, 470, 98);

struct Case {
    int height = 0, move = 0, edge = 0, decor = 0;
    bool panel = false;
    std::optional<int> told; // the most the driver tells the view may have moved
    std::string name() const {
        return std::to_string(height) + " px, " + std::to_string(move) + " rows below, page edge at " +
               std::to_string(edge) + ", edges drawn " + std::to_string(decor) + " apart" +
               (panel ? ", our panel over it" : "") +
               (told ? ", told up to " + std::to_string(*told) : std::string(", told nothing"));
    }
};

// A region `height` rows tall; the view 0-12 rows below the joined frame;
// the gap between two pages anywhere in the frame; the edges, shadow, marks
// and thumb of the new frame drawn a row apart or not; our panel over it or
// not, told a step back's move (none up to 12 rows) or nothing, each of
// the four with every move somewhere down the frame.
std::vector<Case> cases(int height, int step = 0, std::vector<int> moves = {}) {
    std::vector<Case> out;
    if (step == 0) step = height > 300 ? 40 : 20;
    if (moves.empty())
        for (int move = 0; move <= 12; ++move) moves.push_back(move);
    for (const int move : moves)
        for (int edge = -40; edge < height; edge += step)
            for (const int decor : {-1, 0, 1})
                for (const bool panel : {false, true}) {
                    const bool told = (move + edge / step + panel) % 2 == 0;
                    out.push_back({height, move, edge, decor, panel, told ? std::optional<int>(12) : std::nullopt});
                }
    return out;
}

// What one frame pair gave: the frame joined `grown` rows below the first
// one as `kind`, and how many rows of the joined image (when it grew by the
// move) are neither frame's rendering, columns included but the scroll
// bar's and our panel's.
struct Replay {
    Kind kind = Kind::waiting;
    int grown = 0, wrong = 0;
    std::string firstWrong;
};

// The next page's top edge `edge` rows into the joined frame; the new frame
// drawn from `after`, taken as the capture takes it: once while it may
// still be drawing, then settled.
Replay replay(const Pages &still, const Pages &after, const Case &c, const Pages::Bars &bars = {},
              bool compared = true) {
    const QRect panel = c.panel ? kPanel : QRect();
    const int scrollA = Pages::pageTop(1) - c.edge, scrollB = scrollA + c.move;
    const QImage a = still.frame(scrollA, c.height, panel, bars), b = after.frame(scrollB, c.height, panel, bars);
    ScrollStitcher stitcher(64'000'000, 48'000);
    if (c.panel) stitcher.leaveOut(kPanel);
    Replay out;
    if (stitcher.addFrame(a, false, 0.1).kind != Kind::waiting ||
        stitcher.addFrame(a, false, 0.2).kind != Kind::joined ||
        stitcher.addFrame(a, false, 0.3).kind != Kind::unchanged) {
        out.wrong = -1;
        out.firstWrong = "the first frame was not taken";
        return out;
    }
    if (c.told) stitcher.expectShift(*c.told / 2, *c.told - *c.told / 2);
    ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
    if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, 0.5);
    out.kind = result.kind;
    out.grown = stitcher.totalHeight() - c.height;
    if (!compared || result.kind != Kind::joined || out.grown != c.move || c.move == 0) return out;
    // Row for row the page's own rendering; the rows drawn apart may be
    // either frame's.
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const int height = c.height + c.move;
    if (image.height() != height) {
        out.wrong = -1;
        out.firstWrong = "made " + std::to_string(image.height()) + " rows";
        return out;
    }
    const QImage wants[] = {still.rendering(scrollA, height, bars, c.height),
                            after.rendering(scrollA, height, bars, c.height)};
    for (int y = 0; y < height; ++y) {
        const auto differs = [&](const QImage &want, int x) {
            const bool bar = x >= Pages::kBar && x < Pages::kBar + Pages::kBarWidth;
            return !bar && !(x >= panel.left() && x <= panel.right()) && image.pixel(x, y) != want.pixel(x, y);
        };
        int column = -1;
        for (const QImage &want : wants) {
            int x = 0;
            while (x < Pages::kWidth && !differs(want, x)) ++x;
            if (x == Pages::kWidth) {
                column = -1;
                break;
            }
            if (column < 0) column = x;
        }
        if (column < 0) continue;
        if (++out.wrong == 1)
            out.firstWrong = "row " + std::to_string(y) + " column " + std::to_string(column) + ": got " +
                             QString::number(image.pixel(column, y) & 0xffffff, 16).toStdString() + " want " +
                             QString::number(wants[0].pixel(column, y) & 0xffffff, 16).toStdString();
    }
    return out;
}

// Each frame joins at its move or is refused, and a joined one is the
// page's rendering row for row, told the move or not.
void joinsAtItsMoveOrIsRefused(const std::vector<int> &heights, const std::vector<Layout> &layouts, int step = 0,
                               const std::vector<int> &moves = {}) {
    int off = 0, joined = 0, count = 0, wrong = 0;
    std::vector<std::string> first;
    for (const Layout &layout : layouts) {
        const Pages still(0, layout);
        const Pages drawnApart[] = {Pages(-1, layout), Pages(0, layout), Pages(1, layout)};
        for (const int height : heights)
            for (const Case &c : cases(height, step, moves)) {
                ++count;
                const Replay r = replay(still, drawnApart[c.decor + 1], c);
                const bool isOff = r.grown != c.move && r.grown != 0;
                off += isOff;
                joined += !isOff && r.kind == Kind::joined && r.grown > 0;
                wrong += r.wrong != 0;
                if ((isOff || r.wrong != 0) && first.size() < 30)
                    first.push_back(layout.name() + ", " + c.name() + ": " +
                                    (isOff ? "joined " + std::to_string(r.grown)
                                           : std::to_string(r.wrong) + " rows unlike the page, " + r.firstWrong));
            }
    }
    std::string shown;
    for (const std::string &line : first) shown += "\n  " + line;
    EXPECT_GT(count, 900);
    EXPECT_EQ(off + wrong, 0) << "of " << count << ", joined off the move: " << off
                              << ", unlike the page's rendering: " << wrong << shown;
    EXPECT_GT(joined, 0);
}

TEST(ScrollPageEdges, AFrameAFewRowsOnJoinsAtItsMoveOrIsRefusedIn220Rows) {
    joinsAtItsMoveOrIsRefused({220}, {Layout{}});
}
TEST(ScrollPageEdges, AFrameAFewRowsOnJoinsAtItsMoveOrIsRefusedIn300Rows) {
    joinsAtItsMoveOrIsRefused({300}, {Layout{}});
}
TEST(ScrollPageEdges, AFrameAFewRowsOnJoinsAtItsMoveOrIsRefusedIn600Rows) {
    joinsAtItsMoveOrIsRefused({600}, {Layout{}});
}

// Text closer to the page's edge or further in, with corner marks or none,
// beside a fixed blank sidebar of any width at either side:
// a margin's columns hold only the page's edges and marks, which a redraw
// puts a row apart, yet they move with the page; the sidebar stands and is
// taken once.
const std::vector<Layout> kMarginsAndSidebars = {
    {16, 0, true},
    {40, 0, true},
    {150, 0, true},
    {81, 0, false},
    {40, 180, true, true, false},
    {81, 8, true, true, false},
    {16, 24, false, false, false},
    {150, 180, true, false, false},
};
const std::vector<int> kSomeMoves = {1, 2, 4, 7, 12};

TEST(ScrollPageEdges, MarginsAndSidebarsAreTakenAsThePageShowsThemIn220Rows) {
    joinsAtItsMoveOrIsRefused({220}, kMarginsAndSidebars, 40, kSomeMoves);
}
TEST(ScrollPageEdges, MarginsAndSidebarsAreTakenAsThePageShowsThemIn300Rows) {
    joinsAtItsMoveOrIsRefused({300}, kMarginsAndSidebars, 40, kSomeMoves);
}
TEST(ScrollPageEdges, MarginsAndSidebarsAreTakenAsThePageShowsThemIn600Rows) {
    joinsAtItsMoveOrIsRefused({600}, kMarginsAndSidebars, 80, kSomeMoves);
}

// Whether rows `from` to `to` (not included) of the document `scroll` rows
// down hold a line of words.
bool linesIn(int scroll, int from, int to) {
    for (int p = 0; p < Pages::kPages; ++p) {
        const int first = Pages::pageTop(p) + Pages::kMargin, last = Pages::pageTop(p) + Pages::kPage - Pages::kMargin;
        if (scroll + from < last && scroll + to > first) return true;
    }
    return false;
}

// Still bars whose words stand over a view that moved across a page's gap,
// edges, marks and lines: the bars' words fit no shift but none, and the
// view has still moved. Each frame joins at its move or is refused; one
// moved further than edges drawn apart pull is never taken as standing
// where it stood. But where neither frame shows a line between the bars,
// the frames are as a redraw in place draws them (its page edges up to 5
// rows apart): taken as standing there is as right.
void barsLeaveAMovedFrameMoved(const std::vector<int> &heights, const std::vector<Pages::Bars> &layouts, int step) {
    const Pages still(0);
    const Pages drawnApart[] = {Pages(-1), Pages(0), Pages(1)};
    constexpr int kRedrawnApart = 5;
    int off = 0, stood = 0, count = 0;
    std::vector<std::string> first;
    for (const Pages::Bars &bars : layouts)
        for (const int height : heights)
            for (const Case &c : cases(height, step)) {
                ++count;
                const Replay r = replay(still, drawnApart[c.decor + 1], c, bars, false);
                EXPECT_GE(r.wrong, 0) << bars.name() << ", " << c.name() << ": " << r.firstWrong;
                const int scrollA = Pages::pageTop(1) - c.edge, scrollB = scrollA + c.move;
                const bool wrong = r.grown != c.move && r.grown != 0;
                // Edges drawn a row apart in each frame pull two rows at most.
                const bool bare = !linesIn(scrollA, bars.top, c.height - bars.foot) &&
                                  !linesIn(scrollB, bars.top, c.height - bars.foot);
                const bool stoodStill = c.move > 2 && r.kind == Kind::unchanged && !(bare && c.move <= kRedrawnApart);
                off += wrong;
                stood += stoodStill;
                if ((wrong || stoodStill) && first.size() < 30)
                    first.push_back(bars.name() + ", " + c.name() + ": " +
                                    (wrong ? "joined " + std::to_string(r.grown) : "taken as standing"));
            }
    std::string shown;
    for (const std::string &line : first) shown += "\n  " + line;
    EXPECT_EQ(off + stood, 0) << "of " << count << ", joined off the move: " << off << ", taken as standing: " << stood
                              << shown;
}

TEST(ScrollPageEdges, BarsWhoseWordsStandStillLeaveAMovedFrameMoved) {
    barsLeaveAMovedFrameMoved({180, 220, 300}, {{Pages::kToolbar, Pages::kStatusBar}}, 0);
}

// The same with taller bars, a bar at one end only, and words in one bar only.
TEST(ScrollPageEdges, BarsOfOtherHeightsOrAtOneEndLeaveAMovedFrameMoved) {
    barsLeaveAMovedFrameMoved({220, 300},
                              {{64, 32},
                               {Pages::kToolbar, 0},
                               {0, Pages::kStatusBar},
                               {Pages::kToolbar, Pages::kStatusBar, true, false},
                               {Pages::kToolbar, Pages::kStatusBar, false, true}},
                              40);
}

// A word processor's 220-row region over a page's foot, the gap and the
// next page's head, a sidebar of icons and a scroll bar at its right, as
// recorded in a capture that stopped there: the overlap holds no words and
// the sidebar is wider than the edge bands. Frames cut from the two
// recorded ones, a click or less apart, with the thumb a few rows moved,
// join at their move, every row either frame's.
TEST(ScrollPageEdges, RecordedGapBesideASidebarJoinsAtItsMove) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first =
        QImage(data + QStringLiteral("word-processor-page-gap-1.png")).convertToFormat(QImage::Format_RGB32);
    const QImage then =
        QImage(data + QStringLiteral("word-processor-page-gap-2.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(then.size(), first.size());
    // The recorded frames stand one click (52 rows) apart; the sidebar
    // starts at the scroll bar's column.
    constexpr int kClick = 52, kSidebar = 598, kBar = 16;
    const int w = first.width(), h = first.height();
    // The page as both frames show it, and a frame `top` rows down it with
    // the thumb `lift` rows higher than in the second frame.
    QImage page(w, h + kClick, QImage::Format_RGB32);
    for (int y = 0; y < page.height(); ++y)
        std::memcpy(page.scanLine(y), y < kClick ? first.constScanLine(y) : then.constScanLine(y - kClick),
                    std::size_t(w) * 4);
    const auto frame = [&](int top, int lift) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            const QRgb *content = reinterpret_cast<const QRgb *>(page.constScanLine(top + y));
            const QRgb *side = reinterpret_cast<const QRgb *>(then.constScanLine(y));
            const QRgb *bar = reinterpret_cast<const QRgb *>(then.constScanLine(std::min(h - 1, y + lift)));
            for (int x = 0; x < w; ++x) row[x] = x < kSidebar ? content[x] : x < kSidebar + kBar ? bar[x] : side[x];
        }
        return image;
    };
    for (const int from : {0, 8, 16})
        for (const int move : {12, 24, 32, 36, 44, 48, 52})
            for (const int lift : {0, 1, 2}) {
                if (from + move > kClick) continue;
                SCOPED_TRACE("from " + std::to_string(from) + ", move " + std::to_string(move) + ", thumb " +
                             std::to_string(lift));
                const QImage a = frame(from, lift), b = frame(from + move, 0);
                ScrollStitcher stitcher(64'000'000, 48'000);
                ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting);
                ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined);
                ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged);
                stitcher.expectShift(move, 8);
                ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
                if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, 0.5);
                // Refused, the capture steps back and stops where the step
                // after it is refused the same way.
                EXPECT_EQ(result.kind, Kind::joined);
                EXPECT_EQ(stitcher.totalHeight(), h + move);
                if (result.kind != Kind::joined || stitcher.totalHeight() != h + move) continue;
                const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                ASSERT_EQ(image.size(), QSize(w, h + move));
                // Each row of the content either frame's; the sidebar taken once.
                int wrong = 0;
                for (int y = 0; y < image.height(); ++y) {
                    const auto fits = [&](const QImage &f, int fy) {
                        return fy >= 0 && fy < h &&
                               std::memcmp(image.constScanLine(y), f.constScanLine(fy), std::size_t(kSidebar) * 4) == 0;
                    };
                    wrong += !fits(a, y) && !fits(b, y - move);
                }
                EXPECT_EQ(wrong, 0);
            }
}

} // namespace
} // namespace tessaron
