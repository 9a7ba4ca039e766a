// A list that shows only two to four lines under tall fixed rows: a process
// monitor's meters and column titles over its list in a short region, a file
// manager's toolbar and column titles over a few striped rows beside a fixed
// sidebar. The rows alike but for a number leave few rows to join by, yet the
// list moves: each step joins, its rows in the image once, or is refused so
// that a shorter one may be taken; never taken as a window that did not move.
// The first line may be drawn as a selection bar: the bar that stays on the
// view's first line comes back recoloured over a line the last frame drew
// plain, the one on a row of the list goes with it.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "capture/scrolling/tests/windowless_wheel.h"
#include "platform/screen_source.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kRows = 300;

// Where the selection bar is drawn: nowhere, on the list's first row (it
// goes up with the list), or on whichever row the view shows first.
enum class Bar { none, moving, standing };

struct ShortList {
    bool files = false; // a file manager's list, else a terminal's process monitor
    int header = 130;   // fixed rows over the list
    int pitch = 16;     // a list line's rows
    int height = 162;   // the area's rows
    Bar bar = Bar::none;
    bool barReadsOtherwise = false; // the selected line's words changed too

    int width() const { return files ? 760 : 616; }
    // Columns of the list itself: the sidebar and the scroll bar left out.
    int listFrom() const { return files ? 152 : 0; }
    int listTo() const { return files ? width() - 16 : width(); }

    // The window with its list `top` lines down, `rows` tall.
    QImage frame(int top, int rows = -1) const {
        if (rows < 0) rows = height;
        QImage image(width(), rows, QImage::Format_RGB32);
        image.fill(files ? QColor(0xf6, 0xf5, 0xf4) : QColor(Qt::black));
        QPainter painter(&image);
        const int from = listFrom(), to = listTo();
        painter.setFont(files ? sans(std::min(13, pitch - 4)) : mono(pitch - 3));
        for (int row = top; row < kRows; ++row) {
            const int y = header + (row - top) * pitch;
            if (y >= rows) break;
            const QRect line(from, y, to - from, pitch);
            const bool selected = (bar == Bar::moving && row == 0) || (bar == Bar::standing && row == top);
            if (files) {
                painter.fillRect(line, selected  ? QColor(0x35, 0x84, 0xe4)
                                       : row % 2 ? QColor(0xe4, 0xe4, 0xe4)
                                                 : QColor(0xf2, 0xf2, 0xf2));
                painter.setPen(selected ? QColor(Qt::white) : QColor(0x60, 0x60, 0x60));
                painter.drawRect(QRect(from + 8, y + 4, 10, pitch - 8));
                painter.setPen(selected ? QColor(Qt::white) : QColor(Qt::black));
                painter.drawText(line.adjusted(28, 0, 0, 0), Qt::AlignVCenter,
                                 QStringLiteral("file-%1.txt").arg(row + 1, 3, 10, QLatin1Char('0')) +
                                     (selected && barReadsOtherwise ? QStringLiteral(" (renamed)") : QString()));
                painter.drawText(line.adjusted(260, 0, 0, 0), Qt::AlignVCenter,
                                 QStringLiteral("plain text document   5 bytes   01/03/27 12:30"));
            } else {
                if (selected) painter.fillRect(line, QColor(0x00, 0xaa, 0xaa));
                painter.setPen(selected ? QColor(Qt::black) : QColor(Qt::white));
                painter.drawText(
                    line.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                    QStringLiteral("%1 root       20   0 ").arg(301 + row * 3 + (selected && barReadsOtherwise), 5));
                painter.setPen(selected ? QColor(Qt::black) : QColor(0x00, 0xaa, 0xaa));
                painter.drawText(line.adjusted(200, 0, 0, 0), Qt::AlignVCenter,
                                 QStringLiteral("99144 19876  9796 S  0.0  0.1  0:%1.%2 /process --init")
                                     .arg(row * 7 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(row * 31 % 100, 2, 10, QLatin1Char('0')));
            }
        }
        // The fixed rows over the list, the titles at their foot.
        const int titles = files ? 28 : pitch;
        painter.fillRect(QRect(0, 0, width(), header), files ? QColor(0xf6, 0xf5, 0xf4) : QColor(Qt::black));
        if (files) {
            painter.setPen(Qt::black);
            painter.drawText(QRect(8, 0, width(), 26), Qt::AlignVCenter,
                             QStringLiteral("File   Edit   View   Bookmarks   Go   Tools   Help"));
            if (header - titles >= 62) {
                painter.drawRect(QRect(220, 32, 500, 24));
                painter.drawText(QRect(228, 32, 500, 24), Qt::AlignVCenter, QStringLiteral("/tmp/files"));
            }
            painter.drawLine(0, header - 1, width(), header - 1);
            painter.drawText(QRect(8, header - titles, from, titles), Qt::AlignVCenter, QStringLiteral("Places"));
            for (const auto &[x, title] : {std::pair{from + 8, "Name"},
                                           {from + 260, "Description"},
                                           {from + 400, "Size"},
                                           {from + 470, "Modified"}}) {
                painter.drawText(QRect(x, header - titles, 120, titles), Qt::AlignVCenter, QString::fromLatin1(title));
                painter.drawLine(x - 6, header - titles + 4, x - 6, header - 4);
            }
            painter.drawText(QRect(30, header, from - 30, 24), Qt::AlignVCenter, QStringLiteral("Home Folder"));
            painter.drawLine(from - 2, header, from - 2, rows);
            const int total = kRows * pitch, shown = height - header;
            painter.fillRect(QRect(to, header, width() - to, rows - header), QColor(0xdd, 0xdd, 0xdd));
            painter.fillRect(QRect(to + 3, header + top * pitch * shown / total, width() - to - 6,
                                   std::max(8, shown * shown / total)),
                             QColor(0x88, 0x88, 0x88));
        } else {
            painter.setFont(mono(pitch - 3));
            for (int line = 0; line < (header - titles) / pitch; ++line) {
                const QRect at(0, line * pitch, width(), pitch);
                painter.setPen(QColor(0x00, 0xaa, 0xaa));
                painter.drawText(at.adjusted(4, 0, 0, 0), Qt::AlignVCenter, QString::number(line));
                painter.setPen(QColor(0x00, 0xcc, 0x00));
                painter.drawText(at.adjusted(30, 0, 0, 0), Qt::AlignVCenter,
                                 QStringLiteral("[") + QString(line * 7 % 23 + 1, QLatin1Char('|')));
                painter.setPen(Qt::white);
                painter.drawText(
                    at.adjusted(250, 0, 0, 0), Qt::AlignVCenter,
                    QStringLiteral("%1.0%] %2").arg(line * 11 % 100).arg(QLatin1String(kWords[line % 16])));
            }
            const QRect bar(0, header - titles, width(), titles);
            painter.fillRect(bar, QColor(0x00, 0xaa, 0x00));
            painter.setPen(Qt::black);
            painter.drawText(bar.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("  PID USER      PRI  NI  VIRT   RES   SHR S CPU% MEM%   TIME+  Command"));
        }
        return image;
    }
};

// Rows of the image whose list columns differ from the window drawn that tall.
int wrongRows(const QImage &stitched, const ShortList &list, int rows, int *first) {
    *first = -1;
    if (stitched.width() != list.width() || stitched.height() != rows) return rows;
    const QImage image = stitched.convertToFormat(QImage::Format_RGB32);
    const QImage want = list.frame(0, rows);
    const std::size_t from = std::size_t(4 * list.listFrom()),
                      bytes = std::size_t(4 * (list.listTo() - list.listFrom()));
    int wrong = 0;
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(image.constScanLine(y) + from, want.constScanLine(y) + from, bytes) != 0) {
            if (*first < 0) *first = y;
            ++wrong;
        }
    return wrong;
}

// Both faces x lines the list shows x fixed rows x line pitches x steps of
// one to three lines. A step that keeps a line of the list in both frames
// joins, the image growing by the step and no more; a step past what the
// list shows is refused, and one line from the last joined frame then joins.
// Nothing is ever taken as unchanged, and the image is the window's own.
void expectEachStepJoinedOrRefused(bool files, Bar bar = Bar::none) {
    const std::vector<int> headers = files ? std::vector<int>{84, 98, 124} : std::vector<int>{96, 130, 170};
    for (const int lines : {2, 3, 4})
        for (const int header : headers)
            for (const int pitch : {16, 20, 24, 28})
                for (const int step : {1, 2, 3}) {
                    ShortList list{files, header, pitch, header + lines * pitch, bar};
                    if (!files) list.header = (header - pitch) / pitch * pitch + pitch; // whole meter lines
                    list.height = list.header + lines * pitch;
                    SCOPED_TRACE(std::string(files ? "file list, " : "process monitor, ") +
                                 (bar == Bar::moving     ? "a selection bar on its first row, "
                                  : bar == Bar::standing ? "a selection bar on the first line shown, "
                                                         : "") +
                                 std::to_string(lines) + " lines shown under " + std::to_string(list.header) +
                                 " fixed rows, " + std::to_string(pitch) + "-row lines, steps of " +
                                 std::to_string(step));
                    // Each case on its own: a failure ends only its case.
                    [&] {
                        ScrollStitcher stitcher(64'000'000, 48'000);
                        double time = 0;
                        const auto add = [&](int top) {
                            ScrollStitchResult result = stitcher.addFrame(list.frame(top), true, time += 0.1);
                            if (result.kind == Kind::waiting)
                                result = stitcher.addFrame(list.frame(top), true, time += 0.1);
                            return result.kind;
                        };
                        ASSERT_EQ(add(0), Kind::joined);
                        int top = 0;
                        for (int k = 0; k < 6; ++k) {
                            const int before = stitcher.totalHeight();
                            const Kind kind = add(top + step);
                            ASSERT_NE(kind, Kind::unchanged) << "step " << k;
                            if (step < lines) {
                                ASSERT_EQ(kind, Kind::joined) << "step " << k;
                            } else {
                                // Past the list: refused, and a line joins after it.
                                ASSERT_EQ(kind, Kind::noJoin) << "step " << k;
                                ASSERT_EQ(stitcher.totalHeight(), before);
                                ASSERT_EQ(add(top + 1), Kind::joined) << "a line after step " << k;
                                ++top;
                                ASSERT_EQ(stitcher.totalHeight(), before + pitch) << "step " << k;
                                continue;
                            }
                            top += step;
                            ASSERT_EQ(stitcher.totalHeight(), before + step * pitch) << "step " << k;
                        }
                        int first = -1;
                        EXPECT_EQ(wrongRows(stitcher.makeImage(), list, list.height + top * pitch, &first), 0)
                            << "first at row " << first;
                    }();
                }
}

TEST(ScrollShortList, AProcessMonitorsFewLinesJoinEachStepOrAreRefused) {
    expectEachStepJoinedOrRefused(false);
}

TEST(ScrollShortList, AFileListsFewRowsJoinEachStepOrAreRefused) {
    expectEachStepJoinedOrRefused(true);
}

TEST(ScrollShortList, AProcessMonitorsFewLinesUnderItsSelectionBarJoinEachStepOrAreRefused) {
    for (const Bar bar : {Bar::moving, Bar::standing}) expectEachStepJoinedOrRefused(false, bar);
}

TEST(ScrollShortList, AFileListsFewRowsUnderItsSelectionBarJoinEachStepOrAreRefused) {
    for (const Bar bar : {Bar::moving, Bar::standing}) expectEachStepJoinedOrRefused(true, bar);
}

// The selected line's words changed as well as its colours (a process's
// number, a file renamed): it tells nothing of where the rows stand. Where
// the rest of the overlap places the frame it joins there, a step on and
// nowhere else; where that line is all the overlap, it is refused.
TEST(ScrollShortList, ASelectedLineWhoseWordsChangedJoinsOnlyByTheOtherLines) {
    for (const bool files : {false, true})
        for (const int lines : {2, 3, 4})
            for (const int pitch : {16, 24}) {
                ShortList list{files, files ? 98 : 130, pitch, 0, Bar::standing};
                if (!files) list.header = (list.header - pitch) / pitch * pitch + pitch;
                list.height = list.header + lines * pitch;
                SCOPED_TRACE(std::string(files ? "file list, " : "process monitor, ") + std::to_string(lines) +
                             " lines shown, " + std::to_string(pitch) + "-row lines");
                ScrollStitcher stitcher(64'000'000, 48'000);
                double time = 0;
                const auto add = [&](const QImage &frame) {
                    ScrollStitchResult result = stitcher.addFrame(frame, true, time += 0.1);
                    if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, true, time += 0.1);
                    return result.kind;
                };
                ASSERT_EQ(add(list.frame(0)), Kind::joined);
                ASSERT_EQ(add(list.frame(1)), Kind::joined);
                ShortList changed = list;
                changed.barReadsOtherwise = true;
                const Kind kind = add(changed.frame(2));
                EXPECT_NE(kind, Kind::unchanged);
                if (lines == 2) {
                    EXPECT_EQ(kind, Kind::noJoin);
                }
                EXPECT_EQ(stitcher.totalHeight(), list.height + (kind == Kind::joined ? 2 : 1) * pitch);
                // The image holds the list's own rows, the changed line's
                // words nowhere.
                int first = -1;
                EXPECT_EQ(wrongRows(stitcher.makeImage(), list, stitcher.totalHeight(), &first), 0)
                    << "first at row " << first;
            }
}

// The driver's steps and its "one click goes too far" follow the overlap the
// stitcher said it needs for the frame at hand: a click of a line or two
// over a list of three or four lines under tall fixed rows is no click too
// far, and the steps keep a line of the list; a click past every line the
// list shows still is one.
TEST(ScrollShortList, TheDriverStepsByTheOverlapTheStitcherNeeds) {
    for (const bool files : {false, true})
        for (const int lines : {3, 4})
            for (const int pitch : {16, 20, 24}) {
                ShortList list{files, files ? 98 : 130, pitch, 0};
                if (!files) list.header = (list.header - pitch) / pitch * pitch + pitch;
                list.height = list.header + lines * pitch;
                SCOPED_TRACE(std::string(files ? "file list, " : "process monitor, ") + std::to_string(lines) +
                             " lines shown under " + std::to_string(list.header) + " fixed rows, " +
                             std::to_string(pitch) + "-row lines");
                ScrollStitcher stitcher(64'000'000, 48'000);
                ASSERT_EQ(stitcher.addFrame(list.frame(0), true, 0.1).kind, Kind::joined);
                ASSERT_EQ(stitcher.addFrame(list.frame(1), true, 0.2).kind, Kind::joined);
                // Less than the usual overlap: a line, or what the join under
                // the tall header needs.
                const int overlap = stitcher.leastOverlap();
                EXPECT_LT(overlap, ScrollStitcher::overlapRows(list.height));
                for (const int click : {1, lines - 2, lines, lines + 3}) {
                    if (click < 1) continue;
                    SCOPED_TRACE("one click moves " + std::to_string(click) + " lines");
                    WindowlessWheel wheel;
                    AutomaticScrollDriver driver(wheel, 0, QRect(100, 50, list.width(), list.height), std::nullopt);
                    driver.seesWindows = false;
                    driver.noteProgress(stitcher.totalHeight(), list.height, stitcher.fixedRows(), overlap);
                    ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                    driver.noteProgress(stitcher.totalHeight(), list.height, stitcher.fixedRows(), overlap);
                    driver.noteClickMoved(click * pitch, stitcher.fixedRows());
                    // Too far only where the click leaves less than the
                    // stitcher's overlap of the list.
                    const bool tooFar = click * pitch + overlap > lines * pitch;
                    EXPECT_EQ(driver.clickMayPassTheOverlap(), tooFar);
                    // The next step leaves that overlap at least.
                    if (!tooFar) {
                        EXPECT_LE(driver.clicks() * click * pitch + overlap, lines * pitch);
                    }
                }
            }
}

} // namespace
} // namespace tessaron
