// A list under fixed rows of any height (none, a toolbar, a process
// monitor's meters taller than a third of the area), its rows alike but for
// their numbers and times, in areas from a short region to a whole window
// with a key bar at its foot, moved a line or several at a step: each list
// row is in the image once, where the part of the list the area shows keeps
// an overlap to join by; else the step is refused, the image left as it was,
// and the click measured over the refused pair is one the area is too short
// for.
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

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 616, kRows = 600;

struct Monitor {
    int pitch = 13;      // a text line's rows
    int meters = 9;      // meter lines above the column titles
    int height = 220;    // the area's rows
    bool footer = false; // the area holds the window's key bar at its foot

    int header() const { return meters == 0 ? 0 : (meters + 1) * pitch; }
    int listRows() const { return height - header() - (footer ? pitch : 0); }

    // The list `top` lines down, the area `rows` tall.
    QImage frame(int top, int rows = -1) const {
        if (rows < 0) rows = height;
        QImage image(kWidth, rows, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setFont(mono(pitch - 2));
        for (int line = 0; line < meters; ++line) {
            const QRect at(0, line * pitch, kWidth, pitch);
            painter.setPen(QColor(0x00, 0xaa, 0xaa));
            painter.drawText(at.adjusted(4, 0, 0, 0), Qt::AlignVCenter, QString::number(line));
            painter.setPen(QColor(0x00, 0xcc, 0x00));
            painter.drawText(at.adjusted(30, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("[") + QString(line * 7 % 23 + 1, QLatin1Char('|')));
            painter.setPen(Qt::white);
            painter.drawText(at.adjusted(250, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("%1.0%] %2").arg(line * 11 % 100).arg(QLatin1String(kWords[line % 16])));
        }
        if (meters > 0) {
            const QRect titles(0, meters * pitch, kWidth, pitch);
            painter.fillRect(titles, QColor(0x00, 0xaa, 0x00));
            painter.setPen(Qt::black);
            painter.drawText(titles.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("  PID USER      PRI  NI  VIRT   RES   SHR S CPU% MEM%   TIME+  Command"));
        }
        const int listEnd = rows - (footer ? pitch : 0);
        for (int row = top; row < kRows && header() + (row - top) * pitch < listEnd; ++row) {
            const QRect line(0, header() + (row - top) * pitch, kWidth, pitch);
            const int time = row * 787 % 6000;
            painter.setPen(Qt::white);
            painter.drawText(line.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("%1 root       20   0 ").arg(301 + row * 3, 5));
            painter.setPen(QColor(0x00, 0xaa, 0xaa));
            painter.drawText(line.adjusted(200, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("99144 19876  9796 S  0.0  0.1  %1:%2.%3 /process --init")
                                 .arg(time / 6000)
                                 .arg(time / 100 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(time % 100, 2, 10, QLatin1Char('0')));
        }
        if (footer) {
            const QRect keys(0, rows - pitch, kWidth, pitch);
            painter.fillRect(keys, QColor(0x00, 0xaa, 0xaa));
            painter.setPen(Qt::black);
            painter.drawText(keys.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("F1Help  F2Setup F3Search F4Filter F5Tree  F6SortBy F10Quit"));
        }
        return image;
    }
};

// Rows of the image other than the window drawn that tall would show them.
int wrongRows(const QImage &stitched, const Monitor &monitor, int rows, int *first) {
    if (stitched.width() != kWidth || stitched.height() != rows) return rows;
    const QImage image = stitched.convertToFormat(QImage::Format_RGB32);
    const QImage want = monitor.frame(0, rows);
    int wrong = 0;
    *first = -1;
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(image.constScanLine(y), want.constScanLine(y), std::size_t(kWidth) * 4) != 0) {
            if (*first < 0) *first = y;
            ++wrong;
        }
    return wrong;
}

// Line pitches x fixed rows from none to far past 160 x areas x steps. Where
// the list's part of the area keeps the overlap and a line, four steps join
// and every row of the image is the window's own; a step past the list after
// them is refused (never taken as nothing moved) and the next step joins
// again. Where it keeps no overlap, the first step is refused, and one click
// of that step, measured over the two frames with the rows that stood still,
// is one the area is too short for.
TEST(ScrollTallHeader, AListUnderFixedRowsOfAnyHeightJoinsWhereItShowsAnOverlapElseTheClickIsTooFar) {
    const struct {
        int height;
        bool footer;
    } areas[] = {{220, false}, {300, false}, {394, true}, {480, false}, {600, true}, {760, true}};
    for (const int pitch : {13, 17, 20})
        for (const int meters : {0, 4, 9, 12, 16})
            for (const auto &area : areas) {
                Monitor monitor;
                monitor.pitch = pitch;
                monitor.meters = meters;
                monitor.height = area.height;
                monitor.footer = area.footer;
                const int shown = monitor.listRows();
                if (shown < 4 * pitch) continue; // lines enough to tell they all changed
                const int window = area.height >= 576 ? area.height / 12 : 48;
                // The longest step that keeps the overlap and a line to spare.
                const int longest = (shown - window - pitch) / pitch;
                for (const int step : {1, 4, longest, shown / pitch + 1}) {
                    // Steps that keep the overlap must join; steps that keep
                    // no list row must be refused.
                    const bool joins = step >= 1 && step <= longest;
                    const bool passes = step * pitch >= shown;
                    if (step < 1 || (!joins && !passes)) continue;
                    SCOPED_TRACE(std::to_string(area.height) + "-row area, " + std::to_string(monitor.header()) +
                                 " fixed rows, " + std::to_string(pitch) + "-row lines, " + std::to_string(step) +
                                 " lines a step");
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    double time = 0;
                    int top = 0;
                    const auto add = [&](int at) {
                        ScrollStitchResult result = stitcher.addFrame(monitor.frame(at), true, time += 0.1);
                        if (result.kind == Kind::waiting)
                            result = stitcher.addFrame(monitor.frame(at), true, time += 0.1);
                        if (result.kind == Kind::joined) top = at;
                        return result.kind;
                    };
                    ASSERT_EQ(add(0), Kind::joined);
                    if (joins) {
                        for (int k = 1; k <= 4; ++k) EXPECT_EQ(add(k * step), Kind::joined) << "step " << k;
                        // Past the list's part of the area: refused, the image as it was.
                        const int height = stitcher.totalHeight();
                        EXPECT_EQ(add(top + shown / pitch + 1), Kind::noJoin);
                        EXPECT_EQ(stitcher.totalHeight(), height);
                        EXPECT_EQ(add(top + step), Kind::joined);
                    } else {
                        EXPECT_EQ(add(step), Kind::noJoin);
                        EXPECT_EQ(stitcher.totalHeight(), area.height);
                        // What the session measures of the refused click.
                        const QImage before = monitor.frame(0), after = monitor.frame(step);
                        const std::optional<int> moved = regionClickMove(before, after);
                        EXPECT_TRUE(moved.has_value());
                        WindowlessWheel wheel;
                        AutomaticScrollDriver driver(wheel, 0, QRect(100, 50, kWidth, area.height), std::nullopt);
                        driver.seesWindows = false;
                        driver.noteProgress(area.height, area.height);
                        ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                        driver.noteProgress(area.height, area.height);
                        driver.noteClickMoved(moved.value_or(0), standingRows(before, after));
                        EXPECT_TRUE(driver.clickMayPassTheOverlap()) << "measured " << *moved;
                    }
                    int first = -1;
                    EXPECT_EQ(wrongRows(stitcher.makeImage(), monitor, area.height + top * pitch, &first), 0)
                        << "first at row " << first;
                }
            }
}

} // namespace
} // namespace tessaron
