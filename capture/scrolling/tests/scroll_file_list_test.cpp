// A file manager's list view in a short area: a menu bar, a toolbar and the
// list's column titles stand over its striped rows (names alike but for a
// number), a fixed sidebar beside them and a scroll bar whose thumb moves.
// The fixed rows take nearly half of the area, so a click of three rows
// leaves little more than one row of the list in both frames: still each
// step joins, and every list row is in the image once.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 760, kFiles = 120, kSidebar = 152, kBar = 16;

struct FileList {
    int pitch = 28;  // a list row's pixels
    int header = 98; // menus, toolbar and column titles
    int height = 220;

    // The window with its list `top` pixels down, `rows` tall.
    QImage frame(int top, int rows = -1) const {
        if (rows < 0) rows = height;
        QImage image(kWidth, rows, QImage::Format_RGB32);
        image.fill(QColor(0xf6, 0xf5, 0xf4));
        QPainter painter(&image);
        painter.setFont(sans(13));
        const int list = kWidth - kSidebar - kBar;
        for (int row = 0; row < kFiles; ++row) {
            const int y = header + row * pitch - top;
            if (y + pitch <= header || y >= rows) continue;
            const QRect line(kSidebar, y, list, pitch);
            painter.fillRect(line, row % 2 ? QColor(0xe4, 0xe4, 0xe4) : QColor(0xf2, 0xf2, 0xf2));
            painter.setPen(QColor(0x60, 0x60, 0x60));
            painter.drawRect(QRect(kSidebar + 8, y + 6, 12, pitch - 12));
            painter.setPen(Qt::black);
            painter.drawText(line.adjusted(32, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("file-%1.txt").arg(row + 1, 3, 10, QLatin1Char('0')));
            painter.drawText(line.adjusted(290, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral("plain text document   5 bytes   01/03/27 12:30"));
        }
        // The fixed parts over and beside the list.
        painter.fillRect(QRect(0, 0, kWidth, header), QColor(0xf6, 0xf5, 0xf4));
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, 0, kWidth, 28), Qt::AlignVCenter,
                         QStringLiteral("File   Edit   View   Bookmarks   Go   Tools   Help"));
        painter.drawRect(QRect(220, 34, 500, 26));
        painter.drawText(QRect(228, 34, 500, 26), Qt::AlignVCenter, QStringLiteral("/tmp/files"));
        const int titles = header - 30;
        painter.drawLine(0, header - 1, kWidth, header - 1);
        painter.drawText(QRect(8, titles, kSidebar, 30), Qt::AlignVCenter, QStringLiteral("Places"));
        for (const auto &[x, title] : {std::pair{kSidebar + 8, "Name"},
                                       {kSidebar + 290, "Description"},
                                       {kSidebar + 430, "Size"},
                                       {kSidebar + 490, "Modified"}}) {
            painter.drawText(QRect(x, titles, 120, 30), Qt::AlignVCenter, QString::fromLatin1(title));
            painter.drawLine(x - 6, titles + 4, x - 6, header - 4);
        }
        painter.drawText(QRect(30, header, kSidebar - 30, 28), Qt::AlignVCenter, QStringLiteral("Home Folder"));
        painter.drawLine(kSidebar - 2, header, kSidebar - 2, rows);
        const int total = kFiles * pitch, shown = height - header;
        painter.fillRect(QRect(kWidth - kBar, header, kBar, rows - header), QColor(0xdd, 0xdd, 0xdd));
        painter.fillRect(QRect(kWidth - kBar + 3, header + top * shown / total, kBar - 6, shown * shown / total),
                         QColor(0x88, 0x88, 0x88));
        return image;
    }
};

// Areas x headers x pitches, headers about a third of the area tall among
// them: a header's plain band past that third, down to the rule at its foot,
// is still the header.
TEST(ScrollFileList, AShortListUnderTallFixedRowsJoinsEveryStepOfThreeRows) {
    const struct {
        int pitch, header, height;
    } cases[] = {
        {28, 98, 220}, {28, 98, 240}, {26, 98, 220}, {24, 90, 220},  {28, 110, 240}, {24, 84, 200},  {28, 70, 220},
        {28, 72, 220}, {28, 73, 220}, {28, 74, 220}, {28, 76, 220},  {28, 80, 220},  {28, 76, 240},  {28, 80, 240},
        {28, 81, 240}, {28, 87, 240}, {36, 95, 300}, {36, 100, 300}, {36, 101, 300}, {36, 109, 300},
    };
    for (const auto &c : cases) {
        const FileList list{c.pitch, c.header, c.height};
        const int step = 3 * c.pitch;
        // Fewer rows of the list in both frames than a step's worth.
        ASSERT_LT(c.height - c.header - step, step);
        SCOPED_TRACE(std::to_string(c.height) + "-row area, " + std::to_string(c.header) + " fixed rows, " +
                     std::to_string(c.pitch) + "-row lines");
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        const auto add = [&](int top) {
            ScrollStitchResult result = stitcher.addFrame(list.frame(top), true, time += 0.1);
            if (result.kind == Kind::waiting) result = stitcher.addFrame(list.frame(top), true, time += 0.1);
            return result.kind;
        };
        ASSERT_EQ(add(0), Kind::joined);
        constexpr int kSteps = 8;
        for (int k = 1; k <= kSteps; ++k) ASSERT_EQ(add(k * step), Kind::joined) << "step " << k;
        const int rows = c.height + kSteps * step;
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.height(), rows);
        // The list's columns, row for row, as the window drawn that tall shows them.
        const QImage want = list.frame(0, rows);
        int wrong = 0, first = -1;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(image.constScanLine(y) + 4 * kSidebar, want.constScanLine(y) + 4 * kSidebar,
                            std::size_t(kWidth - kSidebar - kBar) * 4) != 0) {
                if (first < 0) first = y;
                ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "first at row " << first;
    }
}

} // namespace
} // namespace tessaron
