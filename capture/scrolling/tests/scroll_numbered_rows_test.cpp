// A sheet scrolled past its data into blank numbered rows: below the data
// every row is the grid's own repeat, and only the column of row numbers
// changes from frame to frame, by whole numbers. A tip with the top row's
// number stands in every frame with other words. The numbers tell how far
// the sheet moved; the grid must agree; every row is then in the image once,
// in its order, and the capture goes on.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "capture/scrolling/tests/stitched_in_steps.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

constexpr int kWidth = 600, kRow = 17, kNumbers = 36, kColumn = 80, kLetters = 18, kBar = 14, kStatus = 20;
constexpr int kDataRows = 30, kTravelRows = 72;

// Where the frames take the sheet: a region on its cells only, one with the
// column letters and the scroll bar, a window with a status bar too.
struct Region {
    const char *name;
    int height;
    bool letters, bar, status;
};

// A tip with the top row's number where the pointer rests, from the first
// step on; none, over the cells, or over the row numbers themselves.
struct Tip {
    const char *name;
    int x = -1, y = 0; // in the grid; x < 0: none
};

struct Sheet {
    Region region;
    Tip tip;
    // From this sheet row on the header is a pixel wider and pushes the
    // cells right, its numbers standing where they were (centred, they
    // round to the same place); -1: never.
    int widensAt = -1;
    // Our panel over the region, in its pixels (none where empty): the
    // frames hold it, its words new each time.
    QRect panel;

    int gridTop() const { return region.letters ? kLetters : 0; }
    int gridRight() const { return region.bar ? kWidth - kBar : kWidth; }
    int gridHeight(int height) const { return height - gridTop() - (region.status ? kStatus : 0); }

    // The window `height` tall with the sheet's pixel row `top` at the grid's top.
    QImage drawn(int top, int height, bool withTip) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(sans(11));
        const int grid = gridHeight(height), right = gridRight();
        const int header = kNumbers + (widensAt >= 0 && top >= widensAt * kRow);
        painter.setClipRect(QRect(0, gridTop(), right, grid));
        for (int r = top / kRow; r * kRow < top + grid; ++r) {
            const int y = gridTop() + r * kRow - top;
            painter.fillRect(QRect(0, y, header, kRow), QColor(0xe8, 0xe8, 0xe8));
            painter.setPen(QColor(0xb0, 0xb0, 0xb0));
            painter.drawLine(0, y + kRow - 1, right, y + kRow - 1);
            painter.setPen(Qt::black);
            painter.drawText(QRect(0, y, kNumbers, kRow), Qt::AlignCenter, QString::number(r + 1));
            if (r >= kDataRows) continue;
            painter.drawText(QRect(header + 4, y, kColumn - 8, kRow), Qt::AlignVCenter,
                             QStringLiteral("L%1").arg(r + 1, 4, 10, QLatin1Char('0')));
            painter.drawText(QRect(header + kColumn + 4, y, kColumn - 8, kRow), Qt::AlignVCenter | Qt::AlignRight,
                             QString::number((r + 1) * 37 % 1000));
            painter.drawText(QRect(header + 2 * kColumn + 4, y, 2 * kColumn, kRow), Qt::AlignVCenter,
                             QString::fromLatin1(kWords[r % 16]));
        }
        painter.setPen(QColor(0xb0, 0xb0, 0xb0));
        for (int x = header; x < right; x += kColumn) painter.drawLine(x, gridTop(), x, gridTop() + grid);
        painter.setClipping(false);
        if (region.letters) {
            painter.fillRect(QRect(0, 0, right, kLetters), QColor(0xe8, 0xe8, 0xe8));
            painter.setPen(Qt::black);
            for (int c = 0; header + c * kColumn < right; ++c)
                painter.drawText(QRect(header + c * kColumn, 0, kColumn, kLetters), Qt::AlignCenter,
                                 QString(QChar(u'A' + c)));
        }
        if (region.bar) {
            painter.fillRect(QRect(right, 0, kBar, gridTop() + grid), QColor(0xe4, 0xe4, 0xe4));
            // The thumb of a sheet a million rows long barely moves.
            painter.fillRect(QRect(right + 2, gridTop() + 2 + top / 60, kBar - 4, 24), QColor(0x8a, 0x8a, 0x8a));
        }
        if (region.status) {
            painter.fillRect(QRect(0, height - kStatus, kWidth, kStatus), QColor(0xdc, 0xda, 0xd5));
            painter.setPen(Qt::black);
            painter.drawText(QRect(8, height - kStatus, 300, kStatus), Qt::AlignVCenter,
                             QStringLiteral("Sheet 1 of 1"));
        }
        if (withTip && tip.x >= 0 && top > 0) {
            const QString words = QStringLiteral("Row %1").arg(top / kRow + 1);
            const QRect box(tip.x, gridTop() + tip.y, painter.fontMetrics().horizontalAdvance(words) + 10,
                            painter.fontMetrics().height() + 6);
            painter.fillRect(box, QColor(0xff, 0xff, 0xe0));
            painter.setPen(Qt::black);
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            painter.drawText(box, Qt::AlignCenter, words);
        }
        return image;
    }
    QImage frame(int top) const {
        QImage image = drawn(top, region.height, true);
        drawOurPanel(image, panel, top / kRow);
        return image;
    }
    int lastTop() const { return kTravelRows * kRow; }
};

struct Steps {
    const char *name;
    std::vector<int> rows; // taken in turn
};

TEST(ScrollNumberedRows, BlankRowsPastTheDataJoinByTheirNumbers) {
    const Region regions[] = {
        {"220 px on the cells", 220, false, false, false},
        {"300 px with the letters and the scroll bar", 300, true, true, false},
        {"600 px window with a status bar", 600, true, true, true},
    };
    const Tip tips[] = {{"no tip"}, {"a tip over the cells", 300, 40}, {"a tip over the row numbers", 2, 30}};
    const Steps steps[] = {
        {"1 row", {1}}, {"2 rows", {2}}, {"3 rows, a wheel click", {3}}, {"4 rows", {4}}, {"mixed", {1, 4, 2, 3, 3}}};
    const auto check = [](const Region &region, const Tip &tip, const Steps &step) {
        const Sheet sheet{region, tip};
        std::vector<int> tops;
        for (int top = 0, k = 0; top < sheet.lastTop(); top += step.rows[k++ % step.rows.size()] * kRow)
            tops.push_back(top);
        tops.push_back(sheet.lastTop());
        const QImage image = stitchedAt(sheet, tops);
        ASSERT_FALSE(image.isNull());
        // The sheet drawn that tall, no tip; the scroll bar's column is its own.
        const QImage truth = sheet.drawn(0, region.height + sheet.lastTop(), false);
        ASSERT_EQ(image.height(), truth.height()) << "rows doubled or lost";
        std::vector<int> wrong;
        for (int y = 0; y < truth.height(); ++y) {
            const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const QRgb *want = reinterpret_cast<const QRgb *>(truth.constScanLine(y));
            if (!std::equal(want, want + sheet.gridRight(), got)) wrong.push_back(y);
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows unlike the sheet's, the first at image row "
                                   << (wrong.empty() ? 0 : wrong.front());
    };
    for (const Region &region : regions)
        for (const Tip &tip : tips)
            for (const Steps &step : steps) {
                SCOPED_TRACE(std::string(region.name) + ", " + tip.name + ", steps of " + step.name);
                check(region, tip, step);
            }
}

// The header a pixel wider in the blank rows: every cell a pixel right,
// the numbers where they were. Rows that repeat down the frame tell no
// vertical shift to find that move by; they stand row for row. Put back,
// the frames join by their numbers, and the image is the sheet in its first
// layout but for the columns beside the scroll bar the move leaves unseen.
TEST(ScrollNumberedRows, AHeaderWidenedInTheBlankRowsJoinsInItsFirstLayout) {
    const Region regions[] = {
        {"220 px on the cells", 220, false, false, false},
        {"600 px window with a status bar", 600, true, true, true},
    };
    const Tip tips[] = {{"no tip"}, {"a tip over the cells", 300, 40}};
    for (const Region &region : regions)
        for (const Tip &tip : tips)
            for (const int step : {2, 3}) {
                SCOPED_TRACE(std::string(region.name) + ", " + tip.name + ", steps of " + std::to_string(step));
                const Sheet sheet{region, tip, 50};
                std::vector<int> tops;
                for (int top = 0; top < sheet.lastTop(); top += step * kRow) tops.push_back(top);
                tops.push_back(sheet.lastTop());
                const QImage image = stitchedAt(sheet, tops);
                if (image.isNull()) continue;
                const QImage truth = Sheet{region, tip}.drawn(0, region.height + sheet.lastTop(), false);
                ASSERT_EQ(image.height(), truth.height()) << "rows doubled or lost";
                std::vector<int> wrong;
                for (int y = 0; y < truth.height(); ++y) {
                    const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                    const QRgb *want = reinterpret_cast<const QRgb *>(truth.constScanLine(y));
                    if (!std::equal(want, want + sheet.gridRight() - 3, got)) wrong.push_back(y);
                }
                EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows unlike the sheet's, the first at image row "
                                           << (wrong.empty() ? 0 : wrong.front());
            }
}

// The same under our panel where the screen's pixels hold it, in the
// region's upper half as the capture places it: over the row numbers and
// the corner above them, over the cells alone, over the scroll bar's top
// and the cells beside it (the thumb of a long sheet stays under it). Each
// frame holds its own filled-in guess there, which tells nothing; the
// numbers below it place the frames, the bar beside it over the sheet is
// still fixed, and every row is the sheet's but for what the first frame
// showed under the panel, never seen.
TEST(ScrollNumberedRows, BlankRowsPastTheDataJoinByTheirNumbersUnderOurPanel) {
    const Region regions[] = {
        {"300 px with the letters and the scroll bar", 300, true, true, false},
        {"600 px window with a status bar", 600, true, true, true},
    };
    const struct {
        const char *name;
        int left, width;
    } places[] = {
        {"over the row numbers", 0, 220},
        {"over the cells only", 200, 240},
        {"over the scroll bar's top and the cells beside it", kWidth - 260, 260},
    };
    const auto check = [](const Sheet &sheet) {
        std::vector<int> tops;
        for (int top = 0; top <= sheet.lastTop(); top += kRow) tops.push_back(top);
        const QImage image = stitchedAt(sheet, tops, sheet.panel);
        ASSERT_FALSE(image.isNull());
        const QImage truth = Sheet{sheet.region, sheet.tip}.drawn(0, sheet.region.height + sheet.lastTop(), false);
        ASSERT_EQ(image.height(), truth.height()) << "rows doubled or lost";
        std::vector<int> wrong;
        for (int y = 0; y < truth.height(); ++y) {
            const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const QRgb *want = reinterpret_cast<const QRgb *>(truth.constScanLine(y));
            for (int x = 0; x < sheet.gridRight(); ++x)
                if (!sheet.panel.contains(x, y) && got[x] != want[x]) {
                    wrong.push_back(y);
                    break;
                }
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows unlike the sheet's, the first at image row "
                                   << (wrong.empty() ? 0 : wrong.front());
    };
    for (const Region &region : regions)
        for (const auto &place : places)
            for (const int foot : {60, region.height / 2 - 1}) {
                SCOPED_TRACE(std::string(region.name) + ", our panel " + place.name + " down to row " +
                             std::to_string(foot) + ", steps of a row");
                Sheet sheet{region, Tip{"no tip"}};
                sheet.panel = QRect(place.left, 0, place.width, foot + 1);
                check(sheet);
            }
}

// A step past what the frame shows: its numbers are none of the last
// frame's, and the grid fits any move of whole rows. No move is taken, with
// or without a tip over the numbers.
TEST(ScrollNumberedRows, BlankRowsPastTheOverlapAreNotJoined) {
    const Region regions[] = {
        {"220 px on the cells", 220, false, false, false},
        {"600 px window with a status bar", 600, true, true, true},
    };
    const Tip tips[] = {{"no tip"}, {"a tip over the row numbers", 2, 30}, {"a tip over the cells", 300, 40}};
    for (const Region &region : regions)
        for (const Tip &tip : tips) {
            SCOPED_TRACE(std::string(region.name) + ", " + tip.name);
            const Sheet sheet{region, tip};
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            const auto take = [&](int top) {
                const QImage frame = sheet.frame(top);
                const ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
                return result.kind == ScrollStitchResult::Kind::waiting ? stitcher.addFrame(frame, false, time += 0.1)
                                                                        : result;
            };
            const int start = (kDataRows + 4) * kRow;
            ASSERT_EQ(take(start).kind, ScrollStitchResult::Kind::joined);
            ASSERT_EQ(take(start + 3 * kRow).kind, ScrollStitchResult::Kind::joined);
            const int height = stitcher.totalHeight();
            const int past = start + 3 * kRow + sheet.gridHeight(region.height) + 2 * kRow;
            EXPECT_NE(take(past).kind, ScrollStitchResult::Kind::joined);
            EXPECT_EQ(stitcher.totalHeight(), height);
        }
}

} // namespace
} // namespace tessaron
