// Steps of a word processor's wheel over its page gaps, where the page
// edges each frame draws are a few rows from where the last frame drew
// them: a step joins at its own move, row for row, or is refused, and a
// refused step turned back joins again with a smaller one. Never a join a
// few rows off the move, whatever the move the wheel's steps so far told.
#include "capture/scrolling/scroll_stitcher.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// White pages on a grey desk, a few words at the left of each line. Each
// page's top edge is drawn up to `topDrift` rows below its place, and its
// foot up to `footDrift` rows above it, by how the view's rounding falls at
// each scroll; its lines stand where they belong.
struct DriftedPages {
    int width = 1280, left = 194, right = 1022, page = 1123, gap = 17, margin = 96, pitch = 16;
    int topDrift = 0, footDrift = 0;
    // A caret's place in the frame, if any.
    std::optional<QPoint> caret;
    // Drawn again where it stands: the edges fall as the rounding of
    // another pass falls.
    quint32 pass = 0;
    // A row of the grey desk to the left of the pages tells nothing: the
    // columns that change are the pages'.
    static int drift(int page, int scroll, int most, quint32 salt) {
        return most == 0 ? 0 : int((quint32(page) * 7919u + quint32(scroll) * 31u + salt) % quint32(most + 1));
    }
    QImage frame(int scroll, int height, bool drifted = true) const {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(0xdf, 0xdf, 0xde));
        QPainter painter(&image);
        for (int p = 0; p < 8; ++p) {
            const int top = p * (page + gap) - scroll;
            if (top > height || top + page < 0) continue;
            const int lower = drifted ? drift(p, scroll, topDrift, pass * 101u) : 0;
            const int higher = drifted ? drift(p, scroll, footDrift, 13 + pass * 101u) : 0;
            const QRect sheet(left, top + lower, right - left + 1, page - lower - higher);
            painter.fillRect(sheet, QColor(0x95, 0x95, 0x95));
            painter.fillRect(sheet.adjusted(1, 1, -1, -1), Qt::white);
            for (int k = 0; margin + (k + 1) * pitch <= page - margin; ++k) {
                const int y = top + margin + k * pitch;
                const int line = p * 100 + k;
                for (int word = 0; word < 2 + line % 4; ++word)
                    painter.fillRect(QRect(left + 81 + word * 60, y + 3, 40 + (line * 13 + word * 7) % 17, 10),
                                     QColor(0x20, 0x20, 0x20));
            }
        }
        if (caret) painter.fillRect(QRect(*caret, QSize(2, 18)), Qt::black);
        return image;
    }
};

// Rows of `got` unlike the pages drawn where they belong, from row 0 at `scroll`.
int rowsUnlike(const QImage &stitched, const DriftedPages &pages, int scroll) {
    const QImage got = stitched.convertToFormat(QImage::Format_RGB32);
    const QImage want = pages.frame(scroll, got.height(), false);
    int wrong = 0;
    for (int y = 0; y < got.height(); ++y)
        wrong += std::memcmp(got.constScanLine(y), want.constScanLine(y), std::size_t(got.width()) * 4) != 0;
    return wrong;
}

// A step from a frame that joined: its move, what the driver told of it
// (none, or the move it expects and the rows either way), the drift of the
// page edges, the region and where the step began, around a page gap.
// Joined: at the move exactly, the pages row for row but for the edges
// drawn apart. Refused: never taken for a step that showed nothing; the
// wheel turned back shows the frame that joined again (nothing new), and a
// click of 48 rows from there joins at its move. Where the overlap holds
// no line, only margins, the gap and edges drawn apart, the pixels tell the
// move no closer than the edges drifted: such a step joins only at its
// move too, or is refused and taken again.
class ScrollDriftedGaps : public ::testing::TestWithParam<int> {};

TEST_P(ScrollDriftedGaps, AStepOverDriftedPageEdgesJoinsAtItsMoveOrIsRefusedAndTakenAgain) {
    const int height = GetParam();
    struct Told {
        std::optional<int> move;
        int slack = 0;
    };
    const std::vector<Told> told = {{}, {96, 8}, {104, 8}, {112, 8}, {104, 1}};
    const struct { int top, foot; } drifts[] = {{0, 0}, {2, 0}, {5, 0}, {0, 4}, {5, 4}};
    int exact = 0, refused = 0;
    // Each fault once, with the first case that shows it.
    std::map<std::string, std::pair<int, std::string>> faults;
    const auto fault = [&](const std::string &what, const std::string &where) {
        auto &seen = faults[what];
        if (seen.first++ == 0) seen.second = where;
    };
    for (const auto &drift : drifts)
        for (int move = 88; move <= 120; move += 8)
            for (const Told &wheel : told) {
                DriftedPages pages;
                pages.topDrift = drift.top;
                pages.footDrift = drift.foot;
                for (int start = pages.page - height + 40; start <= pages.page + pages.gap; start += 17) {
                    const std::string where =
                        "region " + std::to_string(height) + ", top edges up to " + std::to_string(drift.top) +
                        " rows apart, feet " + std::to_string(drift.foot) + ", moved " + std::to_string(move) +
                        (wheel.move ? ", told " + std::to_string(*wheel.move) + "~" + std::to_string(wheel.slack)
                                    : ", no move told") +
                        ", from row " + std::to_string(start);
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    stitcher.expectShift(wheel.move, wheel.slack);
                    const QImage before = pages.frame(start, height);
                    ASSERT_EQ(stitcher.addFrame(before, false, 0.1).kind, Kind::waiting) << where;
                    ASSERT_EQ(stitcher.addFrame(before, false, 0.2).kind, Kind::joined) << where;
                    const ScrollStitchResult result = stitcher.addFrame(pages.frame(start + move, height), false, 0.3);
                    // Whether the overlap holds a row of a line's words, in the
                    // document's rows, or margins, the gap and edges alone.
                    bool line = false;
                    for (int y = start + move; y < start + height && !line; ++y) {
                        const int in = y % (pages.page + pages.gap) - pages.margin;
                        line = in >= 0 && in + pages.pitch <= pages.page - 2 * pages.margin && in % pages.pitch >= 3 &&
                               in % pages.pitch < 13;
                    }
                    const std::string kindOf = line ? " (a line in the overlap)" : " (margins only)";
                    if (result.kind == Kind::joined) {
                        const int off = result.height - height - move;
                        if (off != 0) {
                            fault("joined " + std::to_string(off) + " rows off" + kindOf, where);
                        } else if (rowsUnlike(stitcher.makeImage(), pages, start) > 2 * (drift.top + drift.foot)) {
                            fault("joined at the move, rows unlike the pages", where);
                        } else {
                            ++exact;
                        }
                        continue;
                    }
                    ++refused;
                    if (result.kind == Kind::unchanged) fault("taken for a step that showed nothing" + kindOf, where);
                    stitcher.resetMotionTracking();
                    stitcher.expectShift(std::nullopt);
                    const ScrollStitchResult back = stitcher.addFrame(before, false, 0.4);
                    if (back.kind != Kind::unchanged && back.kind != Kind::waiting)
                        fault("the frame turned back to is not the one joined", where);
                    stitcher.expectShift(48, 1);
                    ScrollStitchResult again = stitcher.addFrame(pages.frame(start + 48, height), false, 0.5);
                    if (again.kind == Kind::waiting)
                        again = stitcher.addFrame(pages.frame(start + 48, height), false, 0.6);
                    if (again.kind != Kind::joined || again.height != height + 48)
                        fault("the smaller step after it not joined at its move" + kindOf, where);
                }
            }
    // The table holds both kinds.
    EXPECT_GT(exact, 0);
    EXPECT_GT(refused, 0);
    std::printf("region %d: %d joined at the move, %d refused and taken again\n", height, exact, refused);
    for (const auto &[what, seen] : faults)
        ADD_FAILURE() << what << ": " << seen.first << " cases, the first " << seen.second;
}

// The view stands where the frame that joined stood, around a page gap
// whose edges are drawn apart, and only a caret blinked (in a margin, in
// the gap or over a line): nothing moved, so the frame is unchanged, never
// refused as a step over plain rows that went unplaced.
TEST(ScrollDriftedGapsInPlace, AFrameWhereOnlyACaretBlinkedIsUnchanged) {
    const struct { int top, foot; } drifts[] = {{0, 0}, {5, 0}, {0, 4}, {5, 4}};
    for (const int height : {220, 300})
        for (const auto &drift : drifts)
            for (int start = 1123 - height + 40; start <= 1123 + 17; start += 23)
                for (const int caretRow : {10, 60, 110, 160, 190}) {
                    SCOPED_TRACE("region " + std::to_string(height) + ", top edges up to " + std::to_string(drift.top) +
                                 " rows apart, feet " + std::to_string(drift.foot) + ", at row " +
                                 std::to_string(start) + ", a caret at row " + std::to_string(caretRow));
                    DriftedPages pages;
                    pages.topDrift = drift.top;
                    pages.footDrift = drift.foot;
                    const QImage before = pages.frame(start, height);
                    pages.caret = QPoint(pages.left + 300, caretRow);
                    const QImage blinked = pages.frame(start, height);
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    ASSERT_EQ(stitcher.addFrame(before, false, 0.1).kind, Kind::waiting);
                    ASSERT_EQ(stitcher.addFrame(before, false, 0.2).kind, Kind::joined);
                    ScrollStitchResult result = stitcher.addFrame(blinked, false, 0.3);
                    if (result.kind == Kind::waiting) result = stitcher.addFrame(blinked, false, 0.4);
                    EXPECT_EQ(result.kind, Kind::unchanged);
                }
}

// The view stands where the frame that joined stood, and the program drew
// it again, its page edges a few rows from where the last pass drew them
// (a word processor lays its pages out anew): nothing moved, the frame is
// unchanged, never refused as a step.
TEST(ScrollDriftedGapsInPlace, PageEdgesDrawnAgainAFewRowsApartAreUnchanged) {
    const struct { int top, foot; } drifts[] = {{2, 0}, {5, 0}, {0, 4}, {5, 4}};
    int cases = 0, wrong = 0;
    std::string first;
    for (const int height : {220, 300})
        for (const auto &drift : drifts)
            for (int start = 1123 - height + 40; start <= 1123 + 17; start += 7)
                for (const quint32 pass : {1u, 2u, 3u}) {
                    DriftedPages pages;
                    pages.topDrift = drift.top;
                    pages.footDrift = drift.foot;
                    const QImage before = pages.frame(start, height);
                    pages.pass = pass;
                    const QImage again = pages.frame(start, height);
                    if (again == before) continue;
                    ++cases;
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    ASSERT_EQ(stitcher.addFrame(before, false, 0.1).kind, Kind::waiting);
                    ASSERT_EQ(stitcher.addFrame(before, false, 0.2).kind, Kind::joined);
                    ScrollStitchResult result = stitcher.addFrame(again, false, 0.3);
                    if (result.kind == Kind::waiting) result = stitcher.addFrame(again, false, 0.4);
                    if (result.kind != Kind::unchanged && wrong++ == 0)
                        first = "region " + std::to_string(height) + ", top edges up to " + std::to_string(drift.top) +
                                " rows apart, feet " + std::to_string(drift.foot) + ", at row " +
                                std::to_string(start) + ", pass " + std::to_string(pass) + ": kind " +
                                std::to_string(int(result.kind));
                }
    EXPECT_GT(cases, 0);
    EXPECT_EQ(wrong, 0) << "of " << cases << ", the first " << first;
}

INSTANTIATE_TEST_SUITE_P(Regions, ScrollDriftedGaps, ::testing::Values(220, 300),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "px"; });

} // namespace
} // namespace tessaron
