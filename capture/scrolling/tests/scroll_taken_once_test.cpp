// Parts of a window that stand still while its list scrolls, drawn where
// the rows two frames share do not reach them: a pane's grip halfway down
// the line between a sidebar and the list, a scroll bar's thumb that moves.
// Their columns fit any shift over the shared rows (blank there), yet the
// frames' other rows show them in the same place. The image takes them once,
// with the first frame, and their columns' background below it; every row
// of the list stays as the list shows it.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "capture/scrolling/tests/stitched_in_steps.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr QRgb kWindow = 0xffdcdad5, kSidebar = 0xfff6f5f4, kDivider = 0xffd5d3cf, kTrough = 0xffe4e4e4,
               kThumb = 0xff8a8a8a;
constexpr int kFootRows = 8;

// Rows of 26 pixels, each with its own words, on alternating backgrounds.
QImage listRows(int width, int height) {
    return stripedRows(width, height, 26, [](int row) {
        return QStringLiteral("%1-%2.txt   %3 kB")
            .arg(kWords[row % 16], kWords[(row * 5 + 3) % 16])
            .arg(row * 37 % 1000);
    });
}

// A file manager's window: menu and toolbar above, status bar below, a
// sidebar of places with a grip halfway down its edge, a scroll bar at the
// far side of the list. Mirrored, the bar is at the left and the sidebar at
// the right.
struct Window {
    static constexpr int kWidth = 640, kHeight = 480, kToolbar = 68, kStatus = 24, kBar = 14, kGrip = 36;
    int sidebar = 0; // its width, the divider's 4 columns with it; 0: none
    int thumb = 24;
    bool barLeft = false;
    int pageHeight = 2600;

    int contentHeight() const { return kHeight - kToolbar - kStatus; }
    int listLeft() const { return sidebar; }
    int listWidth() const { return kWidth - sidebar - kBar; }
    int lastTop() const { return pageHeight - contentHeight(); }
    QImage page() const { return listRows(listWidth(), pageHeight); }
    int gripTop() const { return kToolbar + (contentHeight() - kGrip) / 2; }
    // The frame as it is drawn before mirroring.
    QImage unmirrored(int top) const {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(kWindow));
        QPainter painter(&image);
        painter.setFont(sans(12));
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, 4, kWidth - 16, 24), Qt::AlignVCenter, QStringLiteral("File  Edit  View  Go  Help"));
        for (int x = 8; x + 28 < kWidth; x += 36) painter.fillRect(QRect(x, 36, 24, 24), QColor(0xa7, 0x8d, 0x1b));
        painter.drawImage(QPoint(listLeft(), kToolbar), page(), QRect(0, top, listWidth(), contentHeight()));
        if (sidebar > 0) {
            painter.fillRect(QRect(0, kToolbar, sidebar - 4, contentHeight()), QColor::fromRgb(kSidebar));
            painter.drawText(QRect(8, kToolbar + 4, sidebar - 16, 22), Qt::AlignVCenter, QStringLiteral("Places"));
            painter.drawText(QRect(8, kToolbar + 30, sidebar - 16, 22), Qt::AlignVCenter,
                             QStringLiteral("Home Folder"));
            painter.fillRect(QRect(sidebar - 4, kToolbar, 4, contentHeight()), QColor::fromRgb(kDivider));
            for (int y = gripTop(); y < gripTop() + kGrip; y += 5) {
                image.setPixel(sidebar - 3, y, 0xffffffff);
                image.setPixel(sidebar - 2, y + 2, 0xff000000);
            }
        }
        const int bar = kWidth - kBar;
        painter.fillRect(QRect(bar, kToolbar, kBar, contentHeight()), QColor::fromRgb(kTrough));
        painter.fillRect(QRect(bar + 3, kToolbar + top * (contentHeight() - thumb) / lastTop(), kBar - 6, thumb),
                         QColor::fromRgb(kThumb));
        painter.drawText(QRect(4, kHeight - kStatus, kWidth - 8, kStatus), Qt::AlignVCenter,
                         QStringLiteral("100 items"));
        return image;
    }
    QImage frame(int top) const { return barLeft ? unmirrored(top).mirrored(true, false) : unmirrored(top); }
    // What a column beside the list shows below the first frame.
    QRgb background(int x) const { return x < sidebar - 4 ? kSidebar : x < sidebar ? kDivider : kTrough; }
};

// Thumb sizes x bar at the left or the right x with a sidebar or none x
// steps that leave the grip below the shared rows or within them: every
// frame joins, the list's rows each once and exactly, the menu and the
// toolbar once at the top, the status bar once at the end, the sidebar,
// its grip and the scroll bar as the first frame shows them and their
// background below.
TEST(ScrollTakenOnce, FixedPartsBesideAListAreTakenOnceAndTheRowsStayExact) {
    for (const int sidebar : {0, 150})
        for (const bool barLeft : {false, true})
            for (const int thumb : {24, 70, 160})
                for (const double share : {0.3, 0.6}) {
                    Window window;
                    window.sidebar = sidebar;
                    window.barLeft = barLeft;
                    window.thumb = thumb;
                    const int step = int(share * window.contentHeight());
                    SCOPED_TRACE(std::string(sidebar ? "a sidebar with a grip" : "no sidebar") + ", bar at the " +
                                 (barLeft ? "left" : "right") + ", " + std::to_string(thumb) + "-pixel thumb, " +
                                 std::to_string(step) + "-pixel steps");
                    [&] {
                        QImage image = stitchedInSteps(window, step);
                        ASSERT_FALSE(image.isNull());
                        ASSERT_EQ(image.height(), Window::kHeight + window.lastTop());
                        if (barLeft) image = image.mirrored(true, false);
                        const QImage first = window.unmirrored(0), last = window.unmirrored(window.lastTop());
                        const QImage page = window.page();
                        const int listLeft = window.listLeft(), listRight = listLeft + window.listWidth();
                        int wrongList = 0, wrongFixed = 0, wrongBeside = 0, firstWrong = -1;
                        for (int y = 0; y < image.height(); ++y) {
                            const int row = y - Window::kToolbar; // of the list
                            const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                            if (row < 0 || row >= window.pageHeight) {
                                const QImage &fixed = row < 0 ? first : last;
                                const int at = row < 0 ? y : y - (image.height() - Window::kHeight);
                                wrongFixed +=
                                    std::memcmp(got, fixed.constScanLine(at), std::size_t(Window::kWidth) * 4) != 0;
                                continue;
                            }
                            if (std::memcmp(got + listLeft, page.constScanLine(row),
                                            std::size_t(window.listWidth()) * 4) != 0) {
                                ++wrongList;
                                if (firstWrong < 0) firstWrong = row;
                            }
                            for (int x = 0; x < Window::kWidth; ++x) {
                                if (x >= listLeft && x < listRight) continue;
                                const QRgb expected =
                                    row < window.contentHeight() ? first.pixel(x, y) : window.background(x);
                                // Rows alike at the foot of the last two frames come with the
                                // status bar, as the last frame shows them.
                                const int lastRow = y - (image.height() - Window::kHeight);
                                const QRgb pixel = got[x] | 0xff000000;
                                wrongBeside += pixel != expected && !(row >= window.pageHeight - kFootRows &&
                                                                      pixel == last.pixel(x, lastRow));
                            }
                        }
                        EXPECT_EQ(wrongList, 0) << "first at list row " << firstWrong;
                        EXPECT_EQ(wrongFixed, 0);
                        EXPECT_EQ(wrongBeside, 0);
                    }();
                }
}

// Two frames of a file manager's icons, the whole window: the newer one
// 266 rows on, the rows both show above the grip halfway down the edge of
// the sidebar. The grip is in the image once, with the older frame, and the
// sidebar's edge below it is its own grey; the icons' rows are the newer
// frame's, row for row.
TEST(ScrollTakenOnce, RecordedGripBelowTheSharedRowsIsTakenOnce) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first = QImage(data + QStringLiteral("file-manager-grip-1.png")).convertToFormat(QImage::Format_RGB32);
    const QImage second =
        QImage(data + QStringLiteral("file-manager-grip-2.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    constexpr int kShift = 266, kFooter = 24; // the status bar
    constexpr int kEdge = 150, kIcons = 154;  // the sidebar's edge, the icons' first column
    constexpr int kBar = 624;                 // the scroll bar's first column
    ScrollStitcher stitcher(64'000'000, 48'000);
    ASSERT_EQ(stitcher.addFrame(first, true, 0.1).kind, Kind::joined);
    ScrollStitchResult result = stitcher.addFrame(second, true, 0.2);
    if (result.kind == Kind::waiting) result = stitcher.addFrame(second, true, 0.3);
    ASSERT_EQ(result.kind, Kind::joined);
    ASSERT_EQ(result.height, first.height() + kShift);
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    const int h = first.height();
    int wrongIcons = 0, wrongEdge = 0;
    for (int y = h - kFooter; y < h + kShift - kFooter; ++y) {
        // Below the older frame: the newer frame's icons, and the sidebar's edge as its own grey.
        for (int x = kIcons; x < kBar; ++x) wrongIcons += image.pixel(x, y) != second.pixel(x, y - kShift);
        for (int x = kEdge; x < kIcons; ++x) wrongEdge += image.pixel(x, y) != second.pixel(x, h - kFooter - 1);
    }
    EXPECT_EQ(wrongIcons, 0);
    EXPECT_EQ(wrongEdge, 0);
}

} // namespace
} // namespace tessaron
