// A process monitor in a terminal: meters and column titles that stand
// still over a list of rows alike but for their numbers, its top row drawn
// as the selection bar, which the wheel moves along with the list. A step
// that takes the list past the frame shares no row with the last one: it is
// refused, never taken as rows that loaded in place, and what was kept
// stays as it was. A step that leaves an overlap joins, the selection bar
// that differs there notwithstanding; every row of the image is checked.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 616, kMeterLines = 9, kRows = 400;
constexpr QRgb kBack = 0xff000000, kBar = 0xff00aaaa;

struct Monitor {
    int pitch = 13;      // a text line's rows
    int height = 220;    // the region's rows
    bool footer = false; // the region holds the window's key bar at its foot
    bool selection = true;
    // Rows a PID apart, most of their times alike, a row of another
    // priority every ten: at a step of ten rows each row stands beside one
    // that differs in a digit or two, the odd one beside the odd one.
    bool consecutive = false;
    int meters = 0; // the meters' readings: another number, as a refresh draws them

    int header() const { return (kMeterLines + 1) * pitch; }
    int listRows() const { return height - header() - (footer ? pitch : 0); }

    // The list `top` rows down, the row at `selected` (a list row) drawn as
    // the bar; `changed`: that row's time reads otherwise too.
    QImage frame(int top, int rows = -1, bool changed = false) const {
        if (rows < 0) rows = height;
        QImage image(kWidth, rows, QImage::Format_RGB32);
        image.fill(kBack);
        QPainter painter(&image);
        painter.setFont(mono(pitch - 2));
        for (int line = 0; line < kMeterLines; ++line) {
            painter.setPen(QColor(0x00, 0xaa, 0xaa));
            painter.drawText(QRect(4, line * pitch, 40, pitch), Qt::AlignVCenter, QString::number(line));
            painter.setPen(QColor(0x00, 0xcc, 0x00));
            painter.drawText(QRect(30, line * pitch, 300, pitch), Qt::AlignVCenter,
                             QStringLiteral("[") + QString((line * 3 + meters * 7) % 20 + 1, QLatin1Char('|')));
            painter.setPen(Qt::white);
            painter.drawText(QRect(250, line * pitch, 80, pitch), Qt::AlignVCenter,
                             QStringLiteral("%1.0%]").arg((line * 11 + meters * 13) % 100));
        }
        const int titles = kMeterLines * pitch;
        painter.fillRect(QRect(0, titles, kWidth, pitch), QColor(0x00, 0xaa, 0x00));
        painter.setPen(Qt::black);
        painter.drawText(QRect(4, titles, kWidth, pitch), Qt::AlignVCenter,
                         QStringLiteral("  PID USER      PRI  NI  VIRT   RES   SHR S CPU% MEM%   TIME+  Command"));
        const int listEnd = rows - (footer ? pitch : 0);
        for (int row = top; row < kRows && header() + (row - top) * pitch < listEnd; ++row) {
            const int y = header() + (row - top) * pitch;
            const bool bar = selection && row == top;
            const QRect line(0, y, kWidth, pitch);
            if (bar) painter.fillRect(line, QColor::fromRgb(kBar));
            const int pid = consecutive ? 327 + row : 301 + row * 3;
            const int time = bar && changed ? 9999 : consecutive ? (row * 7 % 11 < 6 ? 0 : row % 5) : row * 787 % 6000;
            painter.setPen(bar ? QColor(Qt::black) : QColor(Qt::white));
            painter.drawText(
                line.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                QStringLiteral("%1 root       %2 ")
                    .arg(pid, 5)
                    .arg(consecutive && row % 10 != 8 ? QStringLiteral("10 -10") : QStringLiteral("20   0")));
            painter.setPen(bar ? QColor(Qt::black) : QColor(0x00, 0xaa, 0xaa));
            painter.drawText(line.adjusted(200, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("99144 19876  9796 S  0.0  0.1  %1:%2.%3 /process --init")
                                 .arg(time / 100 / 60)
                                 .arg(time / 100 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(time % 100, 2, 10, QLatin1Char('0')));
        }
        if (footer) {
            painter.fillRect(QRect(0, rows - pitch, kWidth, pitch), QColor(0x00, 0xaa, 0xaa));
            painter.setPen(Qt::black);
            painter.drawText(QRect(4, rows - pitch, kWidth, pitch), Qt::AlignVCenter,
                             QStringLiteral("F1Help  F2Setup F3Search F4Filter F5Tree  F6SortBy F10Quit"));
        }
        return image;
    }
};

// The image as the window would show it were it `rows` tall, the list from
// its row `from`: meters once, each list row once, the key bar once at the foot.
void expectWhole(const QImage &stitched, const Monitor &monitor, int rows, int from = 0) {
    ASSERT_EQ(stitched.width(), kWidth);
    ASSERT_EQ(stitched.height(), rows);
    const QImage image = stitched.convertToFormat(QImage::Format_RGB32);
    const QImage want = monitor.frame(from, rows);
    int wrong = 0, first = -1;
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(image.constScanLine(y), want.constScanLine(y), std::size_t(kWidth) * 4) != 0) {
            if (first < 0) first = y;
            ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "first at row " << first;
}

// Regions x line pitches x steps, with the selection bar and without it: a
// step past the list's part of the frame is refused whether or not a join
// measured the meters before; a step within it, after it, joins, even where
// the meters leave the list a few lines only. There, with the selection bar
// on the list's first line, the few rows left beside it are too few to join
// by, and every step past the list is still refused.
TEST(ScrollMetersList, AStepPastTheListIsRefusedAndAStepWithinItJoins) {
    const struct {
        int pitch, height;
        bool footer, joins, joinsWithBar;
    } regions[] = {{13, 200, false, true, true}, {13, 220, false, true, true}, {17, 300, false, true, true},
                   {13, 260, false, true, true}, {17, 220, false, true, true}, {13, 300, false, true, true},
                   {13, 394, true, true, true},  {13, 520, true, true, true},  {17, 600, true, true, true}};
    for (const auto &region : regions)
        for (const bool selection : {true, false}) {
            Monitor monitor;
            monitor.pitch = region.pitch;
            monitor.height = region.height;
            monitor.footer = region.footer;
            monitor.selection = selection;
            const int pitch = region.pitch, height = region.height, shown = monitor.listRows();
            // Steps of half the list's rows, and steps that pass them by a
            // row or more.
            const int fits = std::max(1, shown / pitch / 2);
            const int past = shown / pitch + 1;
            for (const int step : {past, past + 3, 2 * past}) {
                SCOPED_TRACE(std::to_string(height) + "-row region, " + std::to_string(pitch) + "-row lines, " +
                             (selection ? "a selection bar, " : "") + "a step of " + std::to_string(step) +
                             " rows past one of " + std::to_string(fits));
                ScrollStitcher stitcher(64'000'000, 48'000);
                double time = 0;
                int top = 0;
                // Each frame again while it may still be moving, as the frames come.
                const auto add = [&](int at) {
                    ScrollStitchResult result = stitcher.addFrame(monitor.frame(at), true, time += 0.1);
                    if (result.kind == Kind::waiting) result = stitcher.addFrame(monitor.frame(at), true, time += 0.1);
                    if (result.kind == Kind::joined) top = at;
                    return result.kind;
                };
                ASSERT_EQ(add(0), Kind::joined);
                // Past the list at once: nothing measured the meters yet.
                EXPECT_EQ(add(step), Kind::noJoin);
                EXPECT_EQ(stitcher.totalHeight(), height);
                if (selection ? region.joinsWithBar : region.joins) {
                    // Stepped back to fewer rows: it joins, and so do the next.
                    EXPECT_EQ(add(fits), Kind::joined);
                    EXPECT_EQ(add(2 * fits), Kind::joined);
                    // Past it again, the meters known by now: not joined,
                    // the image as it was.
                    EXPECT_NE(add(2 * fits + step), Kind::joined);
                    EXPECT_EQ(stitcher.totalHeight(), height + 2 * fits * pitch);
                    EXPECT_EQ(add(3 * fits), Kind::joined);
                } else {
                    EXPECT_NE(add(fits), Kind::joined);
                    EXPECT_EQ(add(2 * step), Kind::noJoin);
                }
                expectWhole(stitcher.makeImage(), monitor, height + top * pitch);
            }
        }
}

// The selection bar on the list's top row comes back in each frame a row
// that differs from the last frame's: the rest of the overlap fits, so the
// frame joins, the bar kept where the first frame drew it. A bar row whose
// text changed as well joins, if at all, at the step and nowhere else.
TEST(ScrollMetersList, ASelectionBarThatMovedWithTheListJoinsAndChangedTextDoesNot) {
    for (const auto &[pitch, height] : std::vector<std::pair<int, int>>{{13, 394}, {13, 520}, {13, 700}, {17, 600}}) {
        Monitor monitor;
        monitor.pitch = pitch;
        monitor.height = height;
        monitor.footer = true;
        const int shown = monitor.listRows();
        for (const int step : {1, 4, (shown - 48 - pitch) / pitch}) {
            SCOPED_TRACE(std::to_string(height) + "-row window, " + std::to_string(pitch) + "-row lines, " +
                         std::to_string(step) + " rows a step");
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            const auto add = [&](const QImage &frame) {
                ScrollStitchResult result = stitcher.addFrame(frame, true, time += 0.1);
                if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, true, time += 0.1);
                return result.kind;
            };
            int top = 0;
            ASSERT_EQ(add(monitor.frame(0)), Kind::joined);
            for (int k = 1; k <= 4; ++k) {
                SCOPED_TRACE(k);
                ASSERT_EQ(add(monitor.frame(k * step)), Kind::joined);
                top = k * step;
            }
            expectWhole(stitcher.makeImage(), monitor, height + top * pitch);
            // The bar's row reads another time as well: joined, if at all,
            // at the step and nowhere else.
            if (add(monitor.frame(top + step, -1, true)) == Kind::joined) {
                EXPECT_EQ(stitcher.totalHeight(), height + (top + step) * pitch);
            } else {
                EXPECT_EQ(stitcher.totalHeight(), height + top * pitch);
            }
        }
    }
}

// A process monitor's whole window: meters and titles over about eighteen
// list rows, each a PID on from the last, the selection bar standing on the
// list's first row, the key bar at the foot, and a wheel click moving the
// list ten rows (steps around it too). The rows where they stood differ in
// a digit or so, as icons of a grid do, yet the rows a step shares join by
// what they hold: every step joins, every row once, and a step past the
// list is still refused.
TEST(ScrollMetersList, RowsAPidApartJoinByWhatTheyHoldAtEveryStep) {
    for (const int height : {394, 420, 600})
        for (const int step : {6, 8, 9, 10, 11})
            for (const bool selection : {true, false}) {
                Monitor monitor;
                monitor.height = height;
                monitor.footer = true;
                monitor.selection = selection;
                monitor.consecutive = true;
                const int shown = monitor.listRows() / monitor.pitch;
                if (shown - step < 4) continue;
                SCOPED_TRACE(std::to_string(height) + "-row window, " + std::to_string(shown) + " list rows, " +
                             std::to_string(step) + " rows a step" + (selection ? ", a selection bar" : ""));
                ScrollStitcher stitcher(64'000'000, 48'000);
                double time = 0;
                const auto add = [&](int at) {
                    ScrollStitchResult result = stitcher.addFrame(monitor.frame(at), true, time += 0.1);
                    if (result.kind == Kind::waiting) result = stitcher.addFrame(monitor.frame(at), true, time += 0.1);
                    return result.kind;
                };
                ASSERT_EQ(add(0), Kind::joined);
                int top = 0;
                for (int k = 1; k <= 6; ++k) {
                    const Kind kind = add(k * step);
                    EXPECT_EQ(kind, Kind::joined) << "step " << k;
                    if (kind != Kind::joined) break;
                    top = k * step;
                    EXPECT_EQ(stitcher.totalHeight(), height + top * monitor.pitch) << "step " << k;
                }
                // A step past every list row shares none: not joined, the
                // image as it was.
                EXPECT_NE(add(top + shown + 3), Kind::joined);
                EXPECT_EQ(stitcher.totalHeight(), height + top * monitor.pitch);
                expectWhole(stitcher.makeImage(), monitor, height + top * monitor.pitch);
            }
}

// The meters drawn anew (a refresh of the monitor) as the list steps on,
// and again once it stands at its end: the step joins by the rows under
// them, and at the end nothing came, so nothing is added and nothing is
// refused; the image keeps the meters as the first frame showed them.
TEST(ScrollMetersList, MetersDrawnAnewNeitherStopTheListNorAddRows) {
    for (const int height : {394, 600})
        for (const bool selection : {true, false}) {
            Monitor monitor;
            monitor.height = height;
            monitor.footer = true;
            monitor.selection = selection;
            monitor.consecutive = true;
            const int shown = monitor.listRows() / monitor.pitch, last = kRows - shown, from = last - 30;
            SCOPED_TRACE(std::to_string(height) + "-row window" + (selection ? ", a selection bar" : ""));
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            const auto add = [&](int at, int meters) {
                Monitor drawn = monitor;
                drawn.meters = meters;
                ScrollStitchResult result = stitcher.addFrame(drawn.frame(at), true, time += 0.1);
                if (result.kind == Kind::waiting) result = stitcher.addFrame(drawn.frame(at), true, time += 0.1);
                return result.kind;
            };
            ASSERT_EQ(add(from, 0), Kind::joined);
            EXPECT_EQ(add(from + 10, 0), Kind::joined);
            EXPECT_EQ(add(from + 20, 1), Kind::joined);
            EXPECT_EQ(add(last, 1), Kind::joined);
            const int whole = height + 30 * monitor.pitch;
            EXPECT_EQ(stitcher.totalHeight(), whole);
            for (const int meters : {2, 2, 3}) EXPECT_EQ(add(last, meters), Kind::unchanged) << meters;
            EXPECT_EQ(stitcher.totalHeight(), whole);
            expectWhole(stitcher.makeImage(), monitor, whole, from);
        }
}

} // namespace
} // namespace tessaron
