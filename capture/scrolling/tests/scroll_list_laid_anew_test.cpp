// A process monitor lays its list out anew every few seconds while it is
// scrolled: the rows of processes that ended go, above the view and among
// its rows, and the view keeps its place in the list, so its rows move up by
// as many as went above it, and no shift fits the last frame whole. Where
// the rows the last frame ended with are still shown, higher up, the frame
// joins there: every row after them comes once, none doubled or lost. Where
// they are gone, or changed, or the rows repeat, nothing is joined.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// The frame given as the session gives it, again while it stands still.
Kind give(ScrollStitcher &stitcher, const QImage &frame, double &time) {
    const Kind first = stitcher.addFrame(frame, false, time += 0.1).kind;
    if (first == Kind::joined) return first;
    return stitcher.addFrame(frame, false, time += 0.1).kind;
}

bool sameRows(const QImage &a, int ya, const QImage &b, int yb, int rows) {
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(a.constScanLine(ya + y), b.constScanLine(yb + y), std::size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

// A terminal's process list: meters over a column header, rows alike but for
// their numbers (sleeping processes, a PID each) with a few busy ones whose
// times run on, the selection bar on the first row shown, and a bar of keys
// at the foot.
struct Monitor {
    static constexpr int kWidth = 480, kMeters = 4;
    int pitch = 13;
    int rows = 24; // list rows shown
    std::vector<int> pids;
    std::set<int> busy;

    int top() const { return (kMeters + 1) * pitch; }
    int height() const { return top() + rows * pitch + pitch; }

    QString line(int pid, int tick) const {
        const bool working = busy.count(pid) > 0;
        return QStringLiteral("%1 root  20  0  2920  1800  1692 %2 %3  0.0 0:%4 %5")
            .arg(pid, 6)
            .arg(working ? QLatin1Char('R') : QLatin1Char('S'))
            .arg(working ? QStringLiteral("%1").arg(40 + tick % 50, 4) : QStringLiteral(" 0.0"))
            .arg(working ? 10 + tick % 40 : 0, 2, 10, QLatin1Char('0'))
            .arg(working ? QStringLiteral("cc1plus") : QStringLiteral("sleep %1").arg(pid % 97));
    }

    // The view from list row `first`, its meters and busy rows as refresh `tick` draws them.
    QImage frame(int first, int tick) const {
        QImage image(kWidth, height(), QImage::Format_RGB32);
        image.fill(QColor(0x10, 0x10, 0x14));
        QPainter painter(&image);
        painter.setFont(drawn::mono(pitch - 3));
        for (int m = 0; m < kMeters; ++m) {
            painter.setPen(QColor(0x30, 0xd0, 0x30));
            painter.drawText(QRect(4, m * pitch, kWidth, pitch), Qt::AlignVCenter,
                             QStringLiteral("%1[").arg(m) + QString((m * 7 + tick * 3) % 30 + 1, QLatin1Char('|')) +
                                 QStringLiteral(" %1.0%]").arg((m * 13 + tick * 17) % 100));
        }
        const QRect head(0, kMeters * pitch, kWidth, pitch);
        painter.fillRect(head, QColor(0x30, 0xc0, 0x30));
        painter.setPen(Qt::black);
        painter.drawText(head.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                         QStringLiteral("   PID USER PRI NI VIRT   RES   SHR S CPU%  TIME Command"));
        for (int r = 0; r < rows && first + r < int(pids.size()); ++r) {
            const QRect at(0, top() + r * pitch, kWidth, pitch);
            if (r == 0) painter.fillRect(at, QColor(0x20, 0xb0, 0xc0));
            painter.setPen(r == 0 ? QColor(Qt::black) : QColor(0xe0, 0xe0, 0xe0));
            painter.drawText(at.adjusted(4, 0, 0, 0), Qt::AlignVCenter, line(pids[std::size_t(first + r)], tick));
        }
        const QRect keys(0, height() - pitch, kWidth, pitch);
        painter.fillRect(keys, QColor(0x20, 0xb0, 0xc0));
        painter.setPen(Qt::black);
        painter.drawText(keys.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                         QStringLiteral("F1Help F2Setup F3Search F4Filter F5Tree F6SortBy F10Quit"));
        return image;
    }
};

TEST(ScrollListLaidAnew, RecordedRefreshJoinsWhereTheLastFramesFootWent) {
    // A terminal's process monitor, 30 lines: the last frame joined, the
    // step after it drawn as the list was laid out anew (rows of ended
    // processes gone), and the view turned back there.
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage joined(data + QStringLiteral("process-list-refreshed-1.png"));
    const QImage stepped(data + QStringLiteral("process-list-refreshed-2.png"));
    const QImage back(data + QStringLiteral("process-list-refreshed-3.png"));
    ASSERT_FALSE(joined.isNull());
    ASSERT_EQ(stepped.size(), joined.size());
    ASSERT_EQ(back.size(), joined.size());
    const QImage a = joined.convertToFormat(QImage::Format_RGB32), b = back.convertToFormat(QImage::Format_RGB32);
    const int h = a.height(), line = 13;
    // The bar of keys at the foot, as it stands in both.
    int foot = 0;
    while (foot < h / 3 && sameRows(a, h - 1 - foot, b, h - 1 - foot, 1)) ++foot;
    ScrollStitcher stitcher(64'000'000, 48'000);
    double time = 0;
    ASSERT_EQ(give(stitcher, joined, time), Kind::joined);
    // The step's rows hold none of the last frame's: refused.
    EXPECT_NE(give(stitcher, stepped, time), Kind::joined);
    ASSERT_EQ(stitcher.totalHeight(), h);
    // Turned back: the last frame's nine lines above its foot are shown
    // nine lines higher, and the lines after them come.
    ASSERT_EQ(give(stitcher, back, time), Kind::joined);
    const int added = 9 * line;
    ASSERT_EQ(stitcher.totalHeight(), h + added);
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(sameRows(image, 0, a, 0, h - foot)) << "the last frame's rows changed";
    EXPECT_TRUE(sameRows(image, h - foot, b, h - foot - added, added + foot)) << "not the rows after its last";
}

// Refreshes that take rows out above the view and among its rows, with busy
// rows whose numbers run on, across line pitches and view heights: joined
// exactly where the rows the last frame ended with are still shown, as the
// list laid out anew continues from there; refused, the image as it was,
// where they are not.
TEST(ScrollListLaidAnew, ARefreshJoinsAfterTheLastRowsShownOrIsRefused) {
    struct Refresh {
        const char *name;
        int above;                // rows of ended processes above the view
        std::vector<int> within;  // and among the rows shown (from the view's first)
        std::vector<int> working; // busy rows among those shown, their numbers run on
        bool joins;
    };
    const auto endRow = [](int rows, int back) { return rows - back; };
    int joinedCases = 0, refusedCases = 0;
    for (const int pitch : {13, 16})
        for (const int rows : {24, 36}) {
            const Refresh refreshes[] = {
                {"rows gone above", 3, {}, {}, true},
                {"many gone above", 9, {}, {}, true},
                {"one gone among the top rows", 0, {2}, {}, true},
                {"gone above and among them", 4, {1, 5, rows / 2}, {}, true},
                {"gone above, busy rows above the last ones", 2, {3}, {4, rows / 2}, true},
                {"the last row gone", 2, {endRow(rows, 1)}, {}, false},
                {"a busy row among the last ones", 3, {}, {endRow(rows, 2)}, false},
                {"more gone above than the view shows", rows + 2, {}, {}, false},
            };
            for (const Refresh &refresh : refreshes) {
                SCOPED_TRACE(std::string(refresh.name) + ", " + std::to_string(pitch) + "-row lines, " +
                             std::to_string(rows) + " rows shown");
                Monitor before;
                before.pitch = pitch;
                before.rows = rows;
                for (int i = 0; i < 320; ++i) before.pids.push_back(3000 + i * 7 + i % 3);
                const int first = 120;
                for (const int r : refresh.working) before.busy.insert(before.pids[std::size_t(first + r)]);
                Monitor after = before;
                std::set<int> gone;
                for (int k = 0; k < refresh.above; ++k) gone.insert(before.pids[std::size_t(first - 1 - 2 * k)]);
                for (const int r : refresh.within) gone.insert(before.pids[std::size_t(first + r)]);
                after.pids.erase(
                    std::remove_if(after.pids.begin(), after.pids.end(), [&](int pid) { return gone.count(pid) > 0; }),
                    after.pids.end());
                const QImage a = before.frame(first, 1), b = after.frame(first, 2);
                const int h = a.height();
                ScrollStitcher stitcher(64'000'000, 48'000);
                double time = 0;
                ASSERT_EQ(give(stitcher, a, time), Kind::joined);
                const Kind kind = give(stitcher, b, time);
                if (!refresh.joins) {
                    EXPECT_NE(kind, Kind::joined);
                    EXPECT_EQ(stitcher.totalHeight(), h);
                    ++refusedCases;
                    continue;
                }
                ASSERT_EQ(kind, Kind::joined);
                ++joinedCases;
                // Where the last row shown went, and the rows after it.
                const int last = before.pids[std::size_t(first + rows - 1)];
                const auto at = std::find(after.pids.begin(), after.pids.end(), last) - after.pids.begin();
                const int moved = int(first + rows - 1 - at) * pitch;
                ASSERT_EQ(stitcher.totalHeight(), h + moved);
                const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                EXPECT_TRUE(sameRows(image, 0, a, 0, h - pitch)) << "the last frame's rows changed";
                EXPECT_TRUE(sameRows(image, h - pitch, b, h - pitch - moved, moved + pitch))
                    << "not the rows after the last one shown";
            }
        }
    // Joining none, or all, would pass half of it.
    EXPECT_GT(joinedCases, 0);
    EXPECT_GT(refusedCases, 0);
}

} // namespace
} // namespace tessaron
