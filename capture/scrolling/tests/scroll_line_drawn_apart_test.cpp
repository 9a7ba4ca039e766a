// A word processor's step where the top of the overlap (a page's top
// margin, its corner marks and first line) is drawn a row apart from the
// lines under it. The rows under it follow the move: the frame joins at the
// move, row for row, never a row off with the lines under it taken for rows
// that loaded.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// White pages on a grey desk, each with a shadow under it, corner marks
// over its text and numbered lines of words, as a word processor shows them.
struct Pages {
    static constexpr int kWidth = 1280, kLeft = 194, kRight = 1022, kPage = 1123, kGap = 17, kMargin = 80;
    static constexpr int kPitch = 16, kPages = 3, kText = 275;
    QImage document;

    Pages() {
        document = QImage(kWidth, kPages * (kPage + kGap), QImage::Format_RGB32);
        document.fill(QColor(0xdf, 0xdf, 0xde));
        QPainter painter(&document);
        painter.setFont(drawn::mono(12));
        int line = 0;
        for (int p = 0; p < kPages; ++p)
            drawn::wordProcessorPage(painter, {kLeft, kRight, kPage, kMargin, kText, kPitch}, pageTop(p), 0, line);
    }
    static int pageTop(int p) { return kGap + p * (kPage + kGap); }
    // The region `height` rows tall with the document `scroll` rows down;
    // its rows above `apart` (`band`: the `band` rows from `apart` on)
    // drawn `by` rows further down the document.
    QImage frame(int scroll, int height, int apart = 0, int by = 0, int band = 0) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            const bool moved = band > 0 ? y >= apart && y < apart + band : y < apart;
            const int from = scroll + y + (moved ? by : 0);
            std::memcpy(image.scanLine(y), document.constScanLine(from), std::size_t(kWidth) * 4);
        }
        return image;
    }
};

struct Case {
    int height = 0, move = 0, edge = 0, apart = 0, by = 0;
    bool panel = false;
    std::string name() const {
        return std::to_string(height) + " px, move " + std::to_string(move) + ", page top at " + std::to_string(edge) +
               ", rows to " + std::to_string(apart) + " drawn " + std::to_string(by) + " apart" +
               (panel ? ", under our panel" : "");
    }
};

// Our panel over the region's top right, as a screen grabbed without a
// compositing manager shows it: no row there fits whole.
const QRect kPanel(728, 0, 542, 98);

// Regions of 500-700 rows, steps of two clicks told 416 within 8, the next
// page's top edge from above the frame to inside the overlap, and the rows
// down to the blank rows under its first or second line drawn a row higher
// or lower; with our panel over the region and without. The rows under them are the most of the overlap: where those
// drawn apart are, nothing in the pixels tells which part moved as told.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (const int height : {500, 600, 700})
        for (const int move : {408, 416, 424})
            for (int edge = -64; edge <= 24; edge += 8)
                for (const int lines : {1, 2})
                    for (const int below : {0, 1})
                        for (const int by : {-1, 1})
                            for (const bool panel : {false, true}) {
                                const int apart = edge + Pages::kMargin + lines * Pages::kPitch + below;
                                if (apart < 8 || 2 * apart >= height - move) continue;
                                out.push_back({height, move, edge, apart, by, panel});
                            }
    return out;
}

TEST(ScrollLineDrawnApart, TheRowsUnderALineDrawnARowApartPlaceTheFrame) {
    const Pages pages;
    const std::vector<Case> table = cases();
    ASSERT_GT(table.size(), 400u);
    int off = 0, refused = 0, joined = 0;
    std::vector<std::string> first;
    for (const Case &c : table) {
        // The next page's top edge `edge` rows into the new frame.
        const int scrollB = Pages::pageTop(1) - c.edge, scrollA = scrollB - c.move;
        QImage a = pages.frame(scrollA, c.height), b = pages.frame(scrollB, c.height, c.apart, c.by);
        ScrollStitcher stitcher(64'000'000, 48'000);
        if (c.panel) {
            drawn::drawOurPanel(a, kPanel, 1);
            drawn::drawOurPanel(b, kPanel, 1);
            stitcher.leaveOut(kPanel);
        }
        ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting) << c.name();
        ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined) << c.name();
        ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged) << c.name();
        stitcher.expectShift(416, 8);
        const ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
        if (result.kind != Kind::joined) {
            // Refused: the session steps back and takes the frame again.
            ++refused;
            EXPECT_EQ(result.kind, Kind::noJoin) << c.name();
            continue;
        }
        const int grown = stitcher.totalHeight() - c.height;
        if (grown != c.move) {
            if (++off <= 8) first.push_back(c.name() + ": joined " + std::to_string(grown));
            continue;
        }
        ++joined;
        // Row for row the document (left of our panel's columns); the rows
        // drawn apart may be either frame's, as each showed them.
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.height(), c.height + c.move) << c.name();
        const std::size_t bytes = std::size_t(c.panel ? kPanel.left() : Pages::kWidth) * 4;
        int differ = 0;
        for (int y = 0; y < image.height(); ++y)
            differ += std::memcmp(image.constScanLine(y), pages.document.constScanLine(scrollA + y), bytes) != 0 &&
                      !(y >= c.move && y < c.move + c.apart &&
                        std::memcmp(image.constScanLine(y), b.constScanLine(y - c.move), bytes) == 0);
        EXPECT_EQ(differ, 0) << c.name();
    }
    std::string shown;
    for (const std::string &line : first) shown += "\n  " + line;
    EXPECT_EQ(off, 0) << "joined a row or more off the move: " << off << " of " << table.size() << " cases" << shown;
    // A refusal costs a step back; most such steps join at once.
    EXPECT_GT(joined, int(table.size()) * 3 / 4) << "refused " << refused << " of " << table.size();
}

// Over bare margins (a page's foot, the gap, the next page's top) only the
// page edges tell anything: a band of them drawn a row apart under rows that
// fit the move holds no line to follow, and the step joins at its move or is
// refused, never a row off. A 220 px region, two clicks told 104 within 8.
TEST(ScrollLineDrawnApart, PageEdgesDrawnARowApartUnderBareMarginsLeaveTheJoinAtItsMove) {
    const Pages pages;
    constexpr int kHeight = 220;
    int cases = 0, off = 0;
    std::vector<std::string> first;
    const int blankFrom = Pages::pageTop(0) + Pages::kPage - Pages::kMargin,
              blankTo = Pages::pageTop(1) + Pages::kMargin;
    for (const int move : {96, 104, 112})
        for (int scrollB = blankFrom; scrollB + kHeight - move <= blankTo; scrollB += 4)
            // The band and a line's rows under it inside the overlap.
            for (int apart = 48; apart + 12 + Pages::kPitch <= kHeight - move; apart += 6)
                for (const int by : {-1, 1}) {
                    ++cases;
                    const QImage a = pages.frame(scrollB - move, kHeight),
                                 b = pages.frame(scrollB, kHeight, apart, by, 12);
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting);
                    ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined);
                    ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged);
                    stitcher.expectShift(104, 8);
                    const ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
                    const int grown = stitcher.totalHeight() - kHeight;
                    if (result.kind == Kind::joined && grown != move && ++off <= 8)
                        first.push_back("move " + std::to_string(move) + " from " + std::to_string(scrollB) +
                                        ", rows from " + std::to_string(apart) + " drawn " + std::to_string(by) +
                                        " apart: joined " + std::to_string(grown));
                }
    ASSERT_GT(cases, 100);
    std::string shown;
    for (const std::string &line : first) shown += "\n  " + line;
    EXPECT_EQ(off, 0) << "joined off the move: " << off << " of " << cases << " cases" << shown;
}

} // namespace
} // namespace tessaron
